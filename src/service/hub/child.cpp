#include "child.hpp"

#include <windows.h>

#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "activity_log.hpp"
#include "digest_text.hpp"
#include "handle.hpp"
#include "os_error.hpp"
#include "process.hpp"
#include "stderr_lines.hpp"
#include "verify.hpp"

namespace hub {

namespace {

struct ChildRecord {
    unique_handle process;
    unique_handle thread;
};

struct ChildSlot {
    std::mutex lock;
    std::optional<ChildRecord> child;
};

ChildSlot& slot() {
    static ChildSlot s;
    return s;
}

// Ends the child and waits for it; the caller holds the slot lock.
void end_child(ChildSlot& s) {
    std::optional<ChildRecord> record = std::exchange(s.child, std::nullopt);
    if (!record) return;
    ::TerminateProcess(record->process.get(), 1);
    ::WaitForSingleObject(record->process.get(), INFINITE);
    DWORD exit_code = 0;
    ::GetExitCodeProcess(record->process.get(), &exit_code);
}

enum class ReadEnd { Data, EndOfData, Failure };

// One read of up to `size` bytes from the overlapped read end.
ReadEnd read_some(HANDLE pipe, HANDLE event, char* buffer, DWORD size, DWORD& got) {
    OVERLAPPED ov{};
    ov.hEvent = event;
    got = 0;
    const bool done = ::ReadFile(pipe, buffer, size, nullptr, &ov) || ::GetLastError() == ERROR_IO_PENDING;
    if (!done || !::GetOverlappedResult(pipe, &ov, &got, TRUE)) {
        const DWORD error = ::GetLastError();
        // The write end is closed: the child and everything that inherited it are gone.
        return error == ERROR_BROKEN_PIPE || error == ERROR_NO_DATA ? ReadEnd::EndOfData : ReadEnd::Failure;
    }
    return got == 0 ? ReadEnd::EndOfData : ReadEnd::Data;
}

struct Reader {
    unique_handle pipe;
    unique_handle event;
};

DWORD WINAPI read_stderr(void* context) {
    const std::unique_ptr<Reader> reader(static_cast<Reader*>(context));
    std::vector<char> buffer(8192);
    StderrLines lines([](std::string line) { ActivityLog::instance().append(std::move(line)); });
    for (;;) {
        DWORD got = 0;
        switch (read_some(reader->pipe.get(), reader->event.get(), buffer.data(), static_cast<DWORD>(buffer.size()), got)) {
        case ReadEnd::Data:
            if (!lines.feed(std::string_view(buffer.data(), got))) return 0;  // not UTF-8: capture ends
            break;
        case ReadEnd::EndOfData:
            lines.finish();
            return 0;
        case ReadEnd::Failure:
            return 0;  // the unfinished line is dropped
        }
    }
}

// Starts the detached reader; it owns the read end from here on. Returns the
// system error code when no thread could be made.
DWORD start_reader(unique_handle stderr_read) {
    auto reader = std::make_unique<Reader>();
    reader->pipe = std::move(stderr_read);
    reader->event.reset(::CreateEventW(nullptr, TRUE, FALSE, nullptr));
    if (!reader->event) return ::GetLastError();
    unique_handle thread(::CreateThread(nullptr, 0, read_stderr, reader.get(), 0, nullptr));
    if (!thread) return ::GetLastError();
    reader.release();  // the thread owns it now; closing the handle detaches the thread
    return ERROR_SUCCESS;
}

// The launch sequence. The slot lock is held from ending the previous child
// until the new one is stored, so overlapping starts cannot leave a running
// child outside the slot where no stop reaches it.
std::string launch(std::string_view path, std::string_view arg) {
    ChildSlot& s = slot();
    std::lock_guard guard(s.lock);
    end_child(s);

    auto started = start_program(path, arg);
    if (auto* e = std::get_if<LaunchError>(&started)) {
        ActivityLog::instance().append(e->text);
        return e->text;
    }
    StartedChild& child = std::get<StartedChild>(started);
    if (const DWORD error = start_reader(std::move(child.stderr_read)); error != ERROR_SUCCESS) {
        // Without a reader the child's standard error would go nowhere (or
        // block it once the pipe fills): report the launch as failed and
        // take the child down again.
        ::TerminateProcess(child.process.get(), 1);
        ::WaitForSingleObject(child.process.get(), INFINITE);
        std::string text = os_error_text(error);
        ActivityLog::instance().append(text);
        return text;
    }
    s.child = ChildRecord{std::move(child.process), std::move(child.thread)};
    return {};
}

}  // namespace

std::string start_child(const StartParams& params, std::string_view allowed_digest) {
    // The verified file stays open, deny-write, until the launch has returned.
    const VerifiedFile verified = hash_file(params.path);
    if (verified.digest != allowed_digest) return mismatch_message(verified.digest, allowed_digest);
    return launch(params.path, params.arg);
}

std::string stop_child() {
    ChildSlot& s = slot();
    std::lock_guard guard(s.lock);
    end_child(s);
    return {};
}

}  // namespace hub
