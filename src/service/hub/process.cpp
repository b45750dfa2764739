#include "process.hpp"

#include <windows.h>

#include <atomic>
#include <random>
#include <string>
#include <vector>

#include "os_error.hpp"
#include "utf16.hpp"
#include "win_text.hpp"

namespace hub {

namespace {

LaunchError system_error(DWORD code) { return {LaunchError::Kind::System, os_error_text(code)}; }

Launch<std::u16string> full_path_name(std::u16string_view path) {
    const std::wstring in = to_wide(path);
    std::vector<wchar_t> buf(MAX_PATH);
    for (;;) {
        const DWORD n = ::GetFullPathNameW(in.c_str(), static_cast<DWORD>(buf.size()), buf.data(), nullptr);
        if (n == 0) return system_error(::GetLastError());
        if (n < buf.size()) return from_wide(std::wstring_view(buf.data(), n));
        buf.resize(n);  // n is the size needed, terminator included
    }
}

Launch<std::u16string> cmd_exe_path() {
    std::vector<wchar_t> buf(MAX_PATH);
    for (;;) {
        const UINT n = ::GetSystemDirectoryW(buf.data(), static_cast<UINT>(buf.size()));
        if (n == 0) return system_error(::GetLastError());
        if (n < buf.size()) return from_wide(std::wstring_view(buf.data(), n)) + u"\\cmd.exe";
        buf.resize(n);
    }
}

// An inheritable duplicate of one of the service's standard handles, or no
// handle when the service has none (the usual case for a service).
Launch<unique_handle> inheritable_std_handle(DWORD which) {
    const HANDLE own = ::GetStdHandle(which);
    if (!unique_handle::is_valid(own)) return unique_handle{};
    unique_handle dup;
    if (!::DuplicateHandle(::GetCurrentProcess(), own, ::GetCurrentProcess(), dup.put(), 0, TRUE,
                           DUPLICATE_SAME_ACCESS)) {
        return system_error(::GetLastError());
    }
    return dup;
}

struct StderrPipe {
    unique_handle read;   // the service's end
    unique_handle write;  // the child's end
};

// A single-instance byte pipe: the service reads it overlapped, the child
// writes it synchronously. A named pipe because anonymous pipes cannot be
// read overlapped; the name is unique and FIRST_PIPE_INSTANCE refuses a name
// someone else created first.
Launch<StderrPipe> make_stderr_pipe() {
    static std::atomic<unsigned long long> counter{0};
    static const unsigned long long salt = [] {
        std::random_device rd;
        return (static_cast<unsigned long long>(rd()) << 32) ^ rd();
    }();
    const std::wstring name = L"\\\\.\\pipe\\qorHelperService.stderr." + std::to_wstring(::GetCurrentProcessId()) +
                              L"." + std::to_wstring(salt) + L"." + std::to_wstring(counter.fetch_add(1));

    StderrPipe pipe;
    pipe.read.reset(::CreateNamedPipeW(name.c_str(), PIPE_ACCESS_INBOUND | FILE_FLAG_OVERLAPPED | FILE_FLAG_FIRST_PIPE_INSTANCE,
                                       PIPE_TYPE_BYTE | PIPE_READMODE_BYTE | PIPE_WAIT | PIPE_REJECT_REMOTE_CLIENTS, 1,
                                       65536, 65536, 0, nullptr));
    if (!pipe.read) return system_error(::GetLastError());

    SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    pipe.write.reset(::CreateFileW(name.c_str(), GENERIC_WRITE | FILE_READ_ATTRIBUTES | SYNCHRONIZE, 0, &inherit,
                                   OPEN_EXISTING, 0, nullptr));
    if (!pipe.write) return system_error(::GetLastError());
    return pipe;
}

struct Plan {
    std::u16string application;
    std::u16string command_line;
};

// Steps that need no handle: the application path, the batch test and the
// command line. Their errors come before anything is opened.
Launch<Plan> plan_launch(std::string_view path, std::string_view arg) {
    const auto wide_path = utf8_to_utf16(path);
    const auto wide_arg = utf8_to_utf16(arg);
    // Texts arrive as UTF-8 from the JSON decoder; a NUL cannot pass to Windows intact.
    if (!wide_path || !wide_arg) return LaunchError{LaunchError::Kind::InvalidInput, "invalid UTF-8 in provided data"};
    if (wide_path->find(u'\0') != std::u16string::npos) {
        return LaunchError{LaunchError::Kind::InvalidInput, std::string(nul_in_data_text)};
    }

    const FullPathFn full = full_path_name;
    auto app = user_form_path(*wide_path, full);
    if (auto* e = std::get_if<LaunchError>(&app)) return *e;
    auto batch = is_batch_script(std::get<std::u16string>(app), full);
    if (auto* e = std::get_if<LaunchError>(&batch)) return *e;

    if (!std::get<bool>(batch)) {
        auto line = program_command_line(*wide_path, *wide_arg);
        if (auto* e = std::get_if<LaunchError>(&line)) return *e;
        return Plan{std::get<std::u16string>(std::move(app)), std::get<std::u16string>(std::move(line))};
    }
    auto cmd = cmd_exe_path();
    if (auto* e = std::get_if<LaunchError>(&cmd)) return *e;
    auto line = batch_command_line(std::get<std::u16string>(app), *wide_arg);
    if (auto* e = std::get_if<LaunchError>(&line)) return *e;
    return Plan{std::get<std::u16string>(std::move(cmd)), std::get<std::u16string>(std::move(line))};
}

}  // namespace

Launch<StartedChild> start_program(std::string_view path, std::string_view arg) {
    auto planned = plan_launch(path, arg);
    if (auto* e = std::get_if<LaunchError>(&planned)) return *e;
    const Plan& plan = std::get<Plan>(planned);
    const std::wstring application = to_wide(plan.application);
    std::wstring command_line = to_wide(plan.command_line);  // writable: CreateProcessW may modify it

    std::lock_guard creation(process_creation_lock());

    // The child-side handles live only until CreateProcessW returns: the
    // unique_handles below close the service's copies whatever happens.
    auto in = inheritable_std_handle(STD_INPUT_HANDLE);
    if (auto* e = std::get_if<LaunchError>(&in)) return *e;
    auto out = inheritable_std_handle(STD_OUTPUT_HANDLE);
    if (auto* e = std::get_if<LaunchError>(&out)) return *e;
    auto pipe = make_stderr_pipe();
    if (auto* e = std::get_if<LaunchError>(&pipe)) return *e;
    StderrPipe& err = std::get<StderrPipe>(pipe);

    STARTUPINFOW si{};
    si.cb = sizeof si;
    si.dwFlags = STARTF_USESTDHANDLES;
    si.hStdInput = std::get<unique_handle>(in).get();
    si.hStdOutput = std::get<unique_handle>(out).get();
    si.hStdError = err.write.get();
    PROCESS_INFORMATION pi{};
    if (!::CreateProcessW(application.c_str(), command_line.data(), nullptr, nullptr, TRUE, CREATE_UNICODE_ENVIRONMENT,
                          nullptr, nullptr, &si, &pi)) {
        return system_error(::GetLastError());
    }
    return StartedChild{unique_handle(pi.hProcess), unique_handle(pi.hThread), std::move(err.read)};
}

}  // namespace hub
