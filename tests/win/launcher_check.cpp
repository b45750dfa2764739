// Exercises verification, process creation and the child slot directly,
// outside the service control manager, with copies of the example child in a
// scratch folder beside this program. Prints one line per check and exits
// non-zero when any failed.
//
//   launcher_check [cycles]   cycles: start/stop rounds of the leak check (1000)

#include <winsock2.h>
#include <windows.h>
#include <tlhelp32.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "activity_log.hpp"
#include "child.hpp"
#include "handle.hpp"
#include "process.hpp"
#include "utf16.hpp"
#include "verify.hpp"
#include "win_text.hpp"

namespace {

// Number of failed checks, raised only by check. The final summary line and main's exit code both
// depend on it.
int g_failures = 0;

// Prints one "ok" or "FAIL" line with the source line, plus ": detail" only when a detail is
// given. It flushes after each line so that output already printed survives if the process ends
// abruptly.
void check(bool ok, const char* what, int line, const std::string& detail = {}) {
    std::printf("%s %s (line %d)%s%s\n", ok ? "ok  " : "FAIL", what, line, detail.empty() ? "" : ": ", detail.c_str());
    std::fflush(stdout);
    if (!ok) ++g_failures;
}
// The condition text itself serves as the description.
#define CHECK(cond) check((cond), #cond, __LINE__)
// Both operands are also converted to std::string for the detail text, so this macro only accepts
// values that convert to std::string.
#define CHECK_EQ(a, b) check((a) == (b), #a " == " #b, __LINE__, "got [" + std::string(a) + "] want [" + std::string(b) + "]")

// Conversions go through hub's UTF-16 helpers. widen relies on .value(), so it expects input that
// the UTF-8 decoder accepts.
std::string narrow(const std::wstring& s) { return hub::utf16_to_utf8(hub::from_wide(s)); }
std::wstring widen(const std::string& s) {
    const std::u16string u = hub::utf8_to_utf16(s).value();
    return hub::to_wide(u);
}

// Opens with every share mode so that it can read a report the child may still hold open. An
// unopenable file yields "", which callers treat as "not written yet".
std::string read_file(const std::string& path) {
    hub::unique_handle f(CreateFileW(widen(path).c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                     nullptr, OPEN_EXISTING, 0, nullptr));
    std::string out;
    if (!f) return out;
    char buf[4096];
    DWORD n = 0;
    while (ReadFile(f.get(), buf, sizeof buf, &n, nullptr) && n > 0) out.append(buf, n);
    return out;
}

// CREATE_ALWAYS truncates the file. Writing "" before a start therefore empties the report, so the
// wait that follows sees only the new run's output.
void write_file(const std::string& path, const std::string& bytes) {
    hub::unique_handle f(CreateFileW(widen(path).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr));
    DWORD n = 0;
    WriteFile(f.get(), bytes.data(), static_cast<DWORD>(bytes.size()), &n, nullptr);
}

// Polls every 10 ms for at most 3000 rounds (about 30 s). The final call reports the condition as
// it stands at the deadline.
bool wait_until(const std::function<bool()>& done) {
    for (int i = 0; i < 3000; ++i) {  // a generous ceiling; the checks normally pass at once
        if (done()) return true;
        Sleep(10);
    }
    return done();
}

std::string log_text() { return hub::ActivityLog::instance().text(); }

// Log entries evidently end in "\n" and are separated by a blank line. For example, "a\n\nb\n"
// loses its last byte, giving "a\n\nb", and the text after the last "\n\n" is "b".
std::string newest_log_line() {
    std::string t = log_text();
    if (t.empty()) return {};
    t.pop_back();
    const auto at = t.rfind("\n\n");
    return at == std::string::npos ? t : t.substr(at + 2);
}

bool ends_with(const std::string& s, const std::string& tail) {
    return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

// The value of "key":<value> in a one-line JSON report (numbers and strings
// without escapes are all the checks need).
std::string json_field(const std::string& json, const std::string& key) {
    // i skips the two quotes and the colon around the key. For {"argc":2,...} and key argc, i
    // lands on "2", and the scan stops at the next comma or brace, giving "2".
    const auto at = json.find("\"" + key + "\":");
    if (at == std::string::npos) return {};
    std::size_t i = at + key.size() + 3;
    if (i < json.size() && json[i] == '"') {
        const auto end = json.find('"', i + 1);
        return json.substr(i + 1, end - i - 1);
    }
    const auto end = json.find_first_of(",}", i);
    return json.substr(i, end - i);
}

// Each UTF-16 code unit becomes four lowercase hex digits; for example, "A" gives "0041". This is
// the form the child reports in arg1_hex.
std::string utf16_hex(const std::string& utf8) {
    std::string out;
    char buf[8];
    const std::u16string u = hub::utf8_to_utf16(utf8).value();
    for (char16_t c : u) {
        std::snprintf(buf, sizeof buf, "%04x", static_cast<unsigned>(c));
        out += buf;
    }
    return out;
}

// Values of the handles this process holds. GetProcessHandleCount is 0 under
// Wine, so the table is probed instead.
int count_handles() {
    int n = 0;
    DWORD flags = 0;
    // Counts the values from 4 to 0xFFFC, in steps of 4, that GetHandleInformation accepts.
    for (ULONG_PTR v = 4; v < 0x10000; v += 4) n += GetHandleInformation(reinterpret_cast<HANDLE>(v), &flags) ? 1 : 0;
    return n;
}

// Counts snapshot entries whose executable name matches, ignoring case.
int count_processes(const std::wstring& exe_name) {
    hub::unique_handle snap(CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0));
    PROCESSENTRY32W e{};
    e.dwSize = sizeof e;
    int n = 0;
    for (BOOL more = Process32FirstW(snap.get(), &e); more; more = Process32NextW(snap.get(), &e)) {
        n += _wcsicmp(e.szExeFile, exe_name.c_str()) == 0 ? 1 : 0;
    }
    return n;
}

// Shared fixture: the scratch folder, the copied child and that child's digest. Every copy made
// with copy_child has the same bytes, so the same digest verifies it, while its distinct file name
// lets count_processes tell its processes apart.
struct Scratch {
    std::string dir;
    std::string child;  // copy of the example child with its .runs file
    std::string digest;

    std::string path(const std::string& name) const { return dir + "\\" + name; }
    // FALSE lets the copy overwrite an existing file, so reruns work.
    std::string copy_child(const std::string& name) const {
        CopyFileW(widen(child).c_str(), widen(path(name)).c_str(), FALSE);
        return path(name);
    }
};

// Starts a sleeping child that reports its pid, and opens it for waiting.
hub::unique_handle start_sleeper(const Scratch& s, const std::string& tag) {
    // The pid file is deleted first, so the wait below can only see this run's report.
    const std::string out = s.path(tag + ".pid");
    DeleteFileW(widen(out).c_str());
    const std::string reply = hub::start_child({s.child, "out:" + out + ";pid;sleep:inf"}, s.digest);
    check(reply.empty(), "sleeper started", __LINE__, reply);
    wait_until([&] { return !read_file(out).empty(); });
    // Reads the pid the child wrote and opens the process with only the rights that exit_code_now
    // needs.
    const DWORD pid = std::strtoul(json_field(read_file(out), "pid").c_str(), nullptr, 10);
    return hub::unique_handle(OpenProcess(SYNCHRONIZE | PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid));
}

// A zero-timeout wait: a running process gives STILL_ACTIVE, and an ended one gives its exit code.
DWORD exit_code_now(HANDLE process) {
    if (WaitForSingleObject(process, 0) != WAIT_OBJECT_0) return STILL_ACTIVE;
    DWORD code = 0;
    GetExitCodeProcess(process, &code);
    return code;
}

void check_verification(const Scratch& s) {
    // Sizes of 0, 4096 and 4097 bytes, which lie on and just past a 4096-byte multiple, each
    // paired with its expected digest.
    struct Case { const char* name; std::string bytes; const char* digest; } cases[] = {
        {"empty.bin", "", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
        {"4096.bin", std::string(4096, 'a'), "c93eee2d0db02f10acc7460d9576e122dcf8cd53c4bf8dfcae1b3e74ebcfff5a"},
        {"4097.bin", std::string(4097, 'a'), "4e369b5618643c3abddd027b650bfa54810be3b418028a7c9d82299a59d008e8"},
    };
    for (const auto& c : cases) {
        write_file(s.path(c.name), c.bytes);
        CHECK_EQ(hub::hash_file(s.path(c.name)).digest, c.digest);
    }
    // This changes the current directory for the whole process; check_arguments depends on it
    // again later.
    SetCurrentDirectoryW(widen(s.dir).c_str());
    CHECK_EQ(hub::hash_file("empty.bin").digest, cases[0].digest);  // relative to the current directory

    const std::string existing = s.path("empty.bin");
    // The folder, a missing file, an empty path, a path with an embedded NUL and a path with an
    // invalid UTF-8 byte must each give an empty digest and no file.
    for (const std::string& bad : {s.dir, s.path("missing.bin"), std::string(), existing + std::string(1, '\0') + "x",
                                   existing + "\xFF"}) {
        const auto v = hub::hash_file(bad);
        check(v.digest.empty() && !v.file, "unreadable path gives the empty digest", __LINE__, bad);
    }

    // While verified, the file can be neither rewritten, replaced nor deleted.
    {
        // v keeps its file open for the rest of this block; the three refusals below hold only
        // while it lives.
        const auto v = hub::hash_file(existing);
        hub::unique_handle w(CreateFileW(widen(existing).c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                         nullptr, OPEN_EXISTING, 0, nullptr));
        const DWORD write_error = GetLastError();
        check(!w && write_error == ERROR_SHARING_VIOLATION, "verified file refuses writers", __LINE__,
              std::to_string(write_error));
        CHECK(!DeleteFileW(widen(existing).c_str()));
        CHECK(!MoveFileW(widen(existing).c_str(), widen(s.path("moved.bin")).c_str()));
    }
    // A file somebody holds open for writing is not verified at all.
    {
        // This writer's share mode includes FILE_SHARE_READ, so the file can still be opened for
        // reading; the digest must come back empty anyway.
        hub::unique_handle w(CreateFileW(widen(existing).c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                         nullptr, OPEN_EXISTING, 0, nullptr));
        CHECK(static_cast<bool>(w));
        CHECK(hub::hash_file(existing).digest.empty());
    }
    // Once both handles are closed, the same file verifies again.
    CHECK(!hub::hash_file(existing).digest.empty());
}

void check_stderr_lines(const Scratch& s) {
    // The child writes "a", CR LF, "b" to standard error. CR LF ends a line, so the log gains two
    // entries and ends with "a\n\nb\n".
    CHECK_EQ(hub::start_child({s.child, "stderr:a\\r\\nb"}, s.digest), "");
    CHECK(wait_until([] { return ends_with(log_text(), "a\n\nb\n"); }));
    // Standard output is not captured, and the invalid byte ends the capture, so neither the "x"
    // line nor "after" ever reaches the log.
    CHECK_EQ(hub::start_child({s.child, "stdout:not logged\\n;stderr:x\\xff\\n;stderr:after"}, s.digest), "");
    Sleep(200);  // nothing to wait for: invalid UTF-8 ends the capture silently
    CHECK_EQ(newest_log_line(), "b");
}

void check_replacement_and_stop(const Scratch& s) {
    hub::unique_handle first = start_sleeper(s, "first");
    // The missing file hashes to an empty digest, which is why the reply's text shows an empty
    // hash before ". The helper".
    const std::string mismatch = hub::start_child({s.path("missing.exe"), "x"}, s.digest);
    CHECK(mismatch.rfind("The SHA256 hash of the program requesting execution is: . The helper", 0) == 0);
    CHECK(exit_code_now(first.get()) == STILL_ACTIVE);  // a mismatch leaves the child alone

    // Starting a second sleeper must end the first with exit code 1; stop_child ends a child with
    // the same code.
    hub::unique_handle second = start_sleeper(s, "second");
    check(exit_code_now(first.get()) == 1, "a new start terminated the first child with 1", __LINE__,
          std::to_string(exit_code_now(first.get())));
    CHECK_EQ(hub::stop_child(), "");
    CHECK(exit_code_now(second.get()) == 1);
    CHECK_EQ(hub::stop_child(), "");  // nothing to stop

    // The child exits by itself with 7, and a later stop_child still replies "".
    CHECK_EQ(hub::start_child({s.child, "exit:7"}, s.digest), "");
    Sleep(300);
    CHECK_EQ(hub::stop_child(), "");  // a child that already ended
}

void check_arguments(const Scratch& s) {
    const std::string runs = s.child + ".runs";
    // The arguments cover the empty string, quotes, backslashes before a quote and at the end,
    // spaces, a tab, non-ASCII text, percent signs and shell metacharacters.
    const char* args[] = {"", "run", "--port 9000", "a\"b", "x\\\"y", "C:\\dir\\", "C:\\my dir\\", "tab\there",
                          "say \"hi\" \\\\", "\xC3\xA9t\xC3\xA9 \xE2\x82\xAC", "50%", "&|<>^"};
    for (const char* arg : args) {
        // The child writes its report beside itself as <exe>.runs, so the file is emptied before
        // each start.
        write_file(runs, "");
        CHECK_EQ(hub::start_child({s.child, arg}, s.digest), "");
        CHECK(wait_until([&] { return !read_file(runs).empty(); }));
        const std::string report = read_file(runs);
        // argc must be 2 and arg1's UTF-16 units must match exactly, so any change made by quoting
        // shows up here.
        check(json_field(report, "argc") == "2" && json_field(report, "arg1_hex") == utf16_hex(arg),
              "child receives the argument unchanged", __LINE__, arg);
    }

    // A relative path names the file in the current directory and is the first word as given.
    SetCurrentDirectoryW(widen(s.dir).c_str());
    write_file(runs, "");
    // This relies on the current directory set in check_verification and again just above.
    CHECK_EQ(hub::start_child({"child.exe", "rel"}, s.digest), "");
    CHECK(wait_until([&] { return !read_file(runs).empty(); }));
    check(read_file(runs).find("\"cmdline\":\"\\\"child.exe\\\" rel\"") != std::string::npos, "relative path", __LINE__,
          read_file(runs));

    // A drive path of 247 to 255 characters is started through the long-path prefix.
    std::string deep = s.dir;
    // Each level adds an 11-character folder name until the path reaches at least 230 characters.
    while (deep.size() < 230) {
        deep += "\\dddddddddd";
        CreateDirectoryW(widen(deep).c_str(), nullptr);
    }
    // The L padding makes the total exactly 250: the backslash and ".exe" add 5. For example, a
    // deep path of 235 gets 10 L's, and 235 + 1 + 10 + 4 = 250.
    std::string long_exe = deep + "\\" + std::string(250 - deep.size() - 5, 'L') + ".exe";
    CopyFileW(widen(s.child).c_str(), widen(long_exe).c_str(), FALSE);
    write_file(long_exe + ".runs", "");
    CHECK_EQ(hub::start_child({long_exe, "long"}, s.digest), "");
    check(wait_until([&] { return !read_file(long_exe + ".runs").empty(); }), "250-character path started", __LINE__,
          std::to_string(long_exe.size()));

    // With no standard input and output, the child gets null ones; standard error is the pipe.
    const HANDLE in = GetStdHandle(STD_INPUT_HANDLE), out = GetStdHandle(STD_OUTPUT_HANDLE);
    // The null handles apply only for this one start and are restored right after it, so later
    // output and starts are unaffected.
    SetStdHandle(STD_INPUT_HANDLE, nullptr);
    SetStdHandle(STD_OUTPUT_HANDLE, nullptr);
    write_file(runs, "");
    CHECK_EQ(hub::start_child({s.child, "std"}, s.digest), "");
    SetStdHandle(STD_INPUT_HANDLE, in);
    SetStdHandle(STD_OUTPUT_HANDLE, out);
    CHECK(wait_until([&] { return !read_file(runs).empty(); }));
    const std::string report = read_file(runs);
    check(json_field(report, "stdin") == "null" && json_field(report, "stdout") == "null" &&
              json_field(report, "stderr") == "pipe",
          "standard handles", __LINE__, report);
    // Removes the report so that later runs start without it.
    DeleteFileW(widen(runs).c_str());
}

// The example child's socket detector, fed a socket this process leaves
// inheritable on purpose, so that an empty list from the service means something.
void check_socket_detector(const Scratch& s) {
    WSADATA wsa;
    WSAStartup(MAKEWORD(2, 2), &wsa);
    // Without WSA_FLAG_NO_HANDLE_INHERIT this socket is inheritable, unlike the client socket in
    // the service host check.
    const SOCKET sock = WSASocketW(AF_INET, SOCK_STREAM, IPPROTO_TCP, nullptr, 0, WSA_FLAG_OVERLAPPED);
    const std::string out = s.path("inherit.json");
    DeleteFileW(widen(out).c_str());
    CHECK_EQ(hub::start_child({s.child, "out:" + out + ";inherit"}, s.digest), "");
    // Closed only after start_child returns, so the socket exists while the child is created.
    closesocket(sock);
    CHECK(wait_until([&] { return !read_file(out).empty(); }));
    const std::string report = read_file(out);
    // The child lists the value under "pipes", and the check looks for exactly this socket's
    // value.
    check(report.find("\"pipes\":[" + std::to_string(sock) + "]") != std::string::npos, "inherited socket detected",
          __LINE__, "socket " + std::to_string(sock) + " " + report);
    // Ends whatever child is still in the slot before the next group of checks.
    hub::stop_child();
}

void check_failures(const Scratch& s) {
    // An embedded NUL is rejected with fixed text, and the same text is logged.
    const std::string nul_reply = hub::start_child({s.child, std::string("a\0b", 3)}, s.digest);
    CHECK_EQ(nul_reply, "nul byte found in provided data");
    CHECK_EQ(newest_log_line(), nul_reply);

    // A verified file that is no program: the system's error, both as reply and in the log.
    write_file(s.path("bad.exe"), "this is not a program\r\n");
    // The non-program is hashed with its own digest, so verification passes and only process
    // creation can fail.
    const std::string bad_digest = hub::hash_file(s.path("bad.exe")).digest;
    hub::unique_handle running = start_sleeper(s, "before_bad");
    const std::string reply = hub::start_child({s.path("bad.exe"), "x"}, bad_digest);
    // The system's error text is accepted in either of two shapes.
    check(reply.find(" (os error ") != std::string::npos || reply.rfind("OS Error ", 0) == 0, "OS error text", __LINE__,
          reply);
    CHECK_EQ(newest_log_line(), reply);
    // The running sleeper must already have been ended with code 1, even though the new start then
    // failed.
    CHECK(exit_code_now(running.get()) == 1);  // the earlier child was ended first
    std::printf("     non-program reply: %s\n", reply.c_str());
}

void check_batch(const Scratch& s) {
    // The script echoes its first argument, with surrounding quotes stripped by %~1, to standard
    // error, where the log captures it. Both files hold the same bytes, so one digest verifies the
    // .bat and the upper-case .CMD alike.
    const std::string script = "@echo off\r\n>&2 echo batch [%~1]\r\n";
    write_file(s.path("job.bat"), script);
    write_file(s.path("JOB2.CMD"), script);
    const std::string digest = hub::hash_file(s.path("job.bat")).digest;
    CHECK_EQ(hub::start_child({s.path("job.bat"), "x-y.txt"}, digest), "");
    CHECK(wait_until([] { return log_text().find("batch [x-y.txt]\n") != std::string::npos; }));
    CHECK_EQ(hub::start_child({s.path("JOB2.CMD"), "second one"}, digest), "");
    CHECK(wait_until([] { return log_text().find("batch [second one]\n") != std::string::npos; }));

    // A line feed in a batch argument is refused before anything starts.
    const std::string reply = hub::start_child({s.path("job.bat"), "a\nb"}, digest);
    CHECK_EQ(reply, "batch file arguments are invalid");
    CHECK_EQ(newest_log_line(), reply);
}

void check_concurrent_starts(const Scratch& s) {
    // A separate copy named conc.exe, so that the process count sees only this check's children.
    const std::string conc = s.copy_child("conc.exe");
    std::atomic<bool> go{false};
    std::vector<std::thread> threads;
    for (int t = 0; t < 6; ++t) {
        threads.emplace_back([&, t] {
            while (!go) std::this_thread::yield();
            for (int i = 0; i < 5; ++i) {
                hub::start_child({conc, "sleep:inf"}, s.digest);
                // Stops are mixed in: for example, thread 0 stops after i = 0 and i = 4. Every
                // thread still ends with a start, so exactly one child must survive.
                if ((t + i) % 4 == 0) hub::stop_child();
            }
            hub::start_child({conc, "sleep:inf"}, s.digest);
        });
    }
    go = true;
    for (auto& t : threads) t.join();
    check(count_processes(L"conc.exe") == 1, "concurrent starts leave exactly one child", __LINE__,
          std::to_string(count_processes(L"conc.exe")));
    hub::stop_child();
    check(wait_until([] { return count_processes(L"conc.exe") == 0; }), "stop reaches it", __LINE__,
          std::to_string(count_processes(L"conc.exe")));
}

void check_handle_leaks(const Scratch& s, int cycles) {
    // A separate copy named quiet.exe keeps these children apart from the other checks.
    const std::string quiet = s.copy_child("quiet.exe");
    // One warm-up cycle goes first, so one-time resources are already part of the baseline count.
    hub::start_child({quiet, "stderr:warm-up\\n;sleep:inf"}, s.digest);
    hub::stop_child();
    Sleep(500);  // let the warm-up reader finish before taking the baseline
    const int before = count_handles();
    for (int i = 0; i < cycles; ++i) {
        hub::start_child({quiet, "stderr:x\\n;sleep:inf"}, s.digest);
        hub::stop_child();
    }
    // The readers close their pipe ends on their own threads once the children are gone.
    const bool settled = wait_until([&] { return count_handles() <= before; });
    check(settled, "no handle left after the start/stop cycles", __LINE__,
          std::to_string(cycles) + " cycles, handles before " + std::to_string(before) + " after " +
              std::to_string(count_handles()));
}

}  // namespace

int main(int argc, char** argv) {
    // atoi yields 0 for a non-numeric argument, which runs no leak cycles.
    const int cycles = argc > 1 ? std::atoi(argv[1]) : 1000;
    wchar_t self[MAX_PATH];
    const DWORD n = GetModuleFileNameW(nullptr, self, MAX_PATH);
    std::wstring dir(self, n);
    // Cuts the module path at its last backslash, leaving this program's folder.
    dir.resize(dir.rfind(L'\\'));

    Scratch s;
    s.dir = narrow(dir) + "\\launcher_check.tmp";
    CreateDirectoryW(widen(s.dir).c_str(), nullptr);
    s.child = s.path("child.exe");
    // The child is copied from example_child.exe beside this program; the scratch copy and its
    // digest are what every check uses.
    CopyFileW((dir + L"\\example_child.exe").c_str(), widen(s.child).c_str(), FALSE);
    s.digest = hub::hash_file(s.child).digest;
    // A hex digest of 64 characters shows that both the copy and the hash worked.
    check(s.digest.size() == 64, "example child copied and hashed", __LINE__, s.child);

    // Order matters: some checks change the current directory, and every start replaces the child
    // left by the one before.
    check_verification(s);
    check_stderr_lines(s);
    check_replacement_and_stop(s);
    check_arguments(s);
    check_socket_detector(s);
    check_failures(s);
    check_batch(s);
    check_concurrent_starts(s);
    check_handle_leaks(s, cycles);
    // Ends any child still running before the summary is printed.
    hub::stop_child();

    // The summary line, followed by exit code 1 when any check failed.
    std::printf("%s: %d failed\n", g_failures ? "FAILED" : "PASSED", g_failures);
    return g_failures ? 1 : 0;
}
