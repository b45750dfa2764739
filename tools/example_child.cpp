// The example child program: does what its one argument asks, so that the
// demo and the tests can watch start, stop, logs and the command-line rules
// from the child's side.
//
// The argument is a list of commands separated by ';' (a backslash makes the
// next character literal, so "\;" does not separate). If any part is not a
// known command, the argument is taken as plain data and nothing is run.
//
//   stderr:<text>   write text to standard error; escapes \n \r \t \\ \; \0 \xNN
//   stdout:<text>   the same to standard output
//   out:<path>      from now on write reports to this file (appending)
//   argv            report: pid, argc, argv (as CommandLineToArgvW splits the
//                   command line), the raw command line, the standard handles
//   pid             report: {"pid":N}
//   inherit         report: the handle values this process holds, which of them
//                   are sockets, and which are pipes other than the standard
//                   handles (where a socket of the service that leaked in shows)
//   wait:<pid>      wait for that process to end, report its exit code
//   alive:<pid>     report whether that process is still running
//   sleep:<ms>      sleep; sleep:inf sleeps until terminated
//   exit:<code>     end now with that exit code
//
// Reports are JSON objects, one per line, written to the out: file or else to
// standard output. Non-ASCII text is \u-escaped so every report is ASCII.
//
// Whatever the argument, a child whose own path plus ".runs" names an existing
// file first appends its "argv" report there: a test copies the program into
// a scratch folder (its digest is unchanged), creates the .runs file and can
// then pass any argument at all and read back what arrived.

#include <winsock2.h>
#include <windows.h>
#include <shellapi.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

std::wstring g_out_path;  // empty: reports go to standard output

std::string json_string(const std::wstring& s) {
    std::string out = "\"";
    for (wchar_t c : s) {
        if (c == L'"' || c == L'\\') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c >= 0x20 && c < 0x7F) {
            out += static_cast<char>(c);
        } else {
            char buf[8];
            std::snprintf(buf, sizeof buf, "\\u%04x", static_cast<unsigned>(c));
            out += buf;
        }
    }
    return out + "\"";
}

std::string utf16_hex(const std::wstring& s) {
    std::string out;
    char buf[8];
    for (wchar_t c : s) {
        std::snprintf(buf, sizeof buf, "%04x", static_cast<unsigned>(c));
        out += buf;
    }
    return out;
}

void write_all(HANDLE h, const std::string& bytes) {
    DWORD done = 0;
    for (std::size_t at = 0; at < bytes.size(); at += done) {
        if (!WriteFile(h, bytes.data() + at, static_cast<DWORD>(bytes.size() - at), &done, nullptr)) return;
    }
}

// Appends one whole line with one write, so concurrent writers do not mix.
void append_line(const std::wstring& path, const std::string& line) {
    HANDLE f = CreateFileW(path.c_str(), FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                           nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (f == INVALID_HANDLE_VALUE) return;
    write_all(f, line + "\n");
    CloseHandle(f);
}

void report(const std::string& json) {
    if (!g_out_path.empty()) {
        append_line(g_out_path, json);
    } else {
        HANDLE h = GetStdHandle(STD_OUTPUT_HANDLE);
        if (h != nullptr && h != INVALID_HANDLE_VALUE) write_all(h, json + "\n");
    }
}

const char* handle_kind(DWORD which) {
    HANDLE h = GetStdHandle(which);
    if (h == nullptr || h == INVALID_HANDLE_VALUE) return "null";
    switch (GetFileType(h)) {
    case FILE_TYPE_PIPE: return "pipe";
    case FILE_TYPE_DISK: return "disk";
    case FILE_TYPE_CHAR: return "char";
    default: return "unknown";
    }
}

std::string argv_report(const std::vector<std::wstring>& args) {
    std::string json = "{\"pid\":" + std::to_string(GetCurrentProcessId()) + ",\"argc\":" + std::to_string(args.size());
    json += ",\"argv\":[";
    for (std::size_t i = 0; i < args.size(); ++i) {
        if (i) json += ',';
        json += json_string(args[i]);
    }
    json += "],\"arg1_hex\":\"";
    if (args.size() > 1) json += utf16_hex(args[1]);
    json += '"';
    json += ",\"cmdline\":" + json_string(GetCommandLineW());
    wchar_t cwd[MAX_PATH * 4];
    const DWORD n = GetCurrentDirectoryW(MAX_PATH * 4, cwd);
    json += ",\"cwd\":" + json_string(std::wstring(cwd, n < MAX_PATH * 4 ? n : 0));
    json += std::string(",\"stdin\":\"") + handle_kind(STD_INPUT_HANDLE) + "\",\"stdout\":\"" +
            handle_kind(STD_OUTPUT_HANDLE) + "\",\"stderr\":\"" + handle_kind(STD_ERROR_HANDLE) + "\"}";
    return json;
}

// Sockets show as pipes to GetFileType. Under Wine, getsockopt refuses a
// socket handle that was inherited, so every pipe other than the standard
// handles is listed as well: a leaked socket shows up there on both systems.
std::string inherit_report() {
    WSADATA wsa;
    const bool winsock = WSAStartup(MAKEWORD(2, 2), &wsa) == 0;
    const HANDLE std_handles[] = {GetStdHandle(STD_INPUT_HANDLE), GetStdHandle(STD_OUTPUT_HANDLE),
                                  GetStdHandle(STD_ERROR_HANDLE)};
    std::string handles, sockets, pipes;
    const auto add = [](std::string& list, ULONG_PTR value) {
        if (!list.empty()) list += ',';
        list += std::to_string(value);
    };
    for (ULONG_PTR value = 4; value < 0x10000; value += 4) {
        HANDLE h = reinterpret_cast<HANDLE>(value);
        DWORD flags = 0;
        if (!GetHandleInformation(h, &flags)) continue;
        add(handles, value);
        int type = 0;
        int len = sizeof type;
        if (winsock && getsockopt(static_cast<SOCKET>(value), SOL_SOCKET, SO_TYPE, reinterpret_cast<char*>(&type), &len) == 0) {
            add(sockets, value);
        }
        bool is_std = false;
        for (HANDLE s : std_handles) is_std = is_std || s == h;
        if (!is_std && GetFileType(h) == FILE_TYPE_PIPE) add(pipes, value);
    }
    if (winsock) WSACleanup();
    return "{\"handles\":[" + handles + "],\"sockets\":[" + sockets + "],\"pipes\":[" + pipes + "]}";
}

std::string wait_report(DWORD pid) {
    HANDLE p = OpenProcess(SYNCHRONIZE | PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid);
    if (p == nullptr) return "{\"pid\":" + std::to_string(pid) + ",\"error\":" + std::to_string(GetLastError()) + "}";
    WaitForSingleObject(p, INFINITE);
    DWORD code = 0;
    GetExitCodeProcess(p, &code);
    CloseHandle(p);
    return "{\"pid\":" + std::to_string(pid) + ",\"exit\":" + std::to_string(code) + "}";
}

std::string alive_report(DWORD pid) {
    HANDLE p = OpenProcess(SYNCHRONIZE, FALSE, pid);
    const bool alive = p != nullptr && WaitForSingleObject(p, 0) == WAIT_TIMEOUT;
    if (p) CloseHandle(p);
    return "{\"pid\":" + std::to_string(pid) + ",\"alive\":" + (alive ? "true" : "false") + "}";
}

std::string to_utf8(const std::wstring& s) {
    if (s.empty()) return {};
    const int n = WideCharToMultiByte(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), nullptr, 0, nullptr, nullptr);
    std::string out(static_cast<std::size_t>(n), '\0');
    WideCharToMultiByte(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), out.data(), n, nullptr, nullptr);
    return out;
}

int hex_digit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// The bytes a stderr:/stdout: command asks for.
std::string unescape(const std::wstring& text) {
    const std::string s = to_utf8(text);
    std::string out;
    for (std::size_t i = 0; i < s.size(); ++i) {
        if (s[i] != '\\' || i + 1 == s.size()) {
            out += s[i];
            continue;
        }
        const char e = s[++i];
        if (e == 'n') out += '\n';
        else if (e == 'r') out += '\r';
        else if (e == 't') out += '\t';
        else if (e == '0') out += '\0';
        else if (e == 'x' && i + 2 < s.size() && hex_digit(s[i + 1]) >= 0 && hex_digit(s[i + 2]) >= 0) {
            out += static_cast<char>(hex_digit(s[i + 1]) * 16 + hex_digit(s[i + 2]));
            i += 2;
        } else out += e;  // \\ \; and anything else: the character itself
    }
    return out;
}

std::vector<std::wstring> split_commands(const std::wstring& arg) {
    std::vector<std::wstring> parts(1);
    for (std::size_t i = 0; i < arg.size(); ++i) {
        if (arg[i] == L'\\' && i + 1 < arg.size()) {
            parts.back() += arg[i];
            parts.back() += arg[++i];
        } else if (arg[i] == L';') {
            parts.emplace_back();
        } else {
            parts.back() += arg[i];
        }
    }
    return parts;
}

struct Command {
    std::wstring word;
    std::wstring value;
};

bool parse(const std::wstring& arg, std::vector<Command>& out) {
    static const wchar_t* const with_value[] = {L"stderr", L"stdout", L"out", L"wait", L"alive", L"sleep", L"exit"};
    static const wchar_t* const bare[] = {L"argv", L"pid", L"inherit"};
    for (const auto& part : split_commands(arg)) {
        const auto colon = part.find(L':');
        Command c{part.substr(0, colon), colon == std::wstring::npos ? L"" : part.substr(colon + 1)};
        bool known = false;
        if (colon == std::wstring::npos) {
            for (auto w : bare) known = known || c.word == w;
        } else {
            for (auto w : with_value) known = known || c.word == w;
        }
        if (!known) return false;
        out.push_back(std::move(c));
    }
    return true;
}

}  // namespace

int main() {
    int argc = 0;
    LPWSTR* raw = CommandLineToArgvW(GetCommandLineW(), &argc);
    std::vector<std::wstring> args(raw, raw + (raw ? argc : 0));
    if (raw) LocalFree(raw);

    wchar_t self[MAX_PATH * 4];
    const DWORD self_len = GetModuleFileNameW(nullptr, self, MAX_PATH * 4);
    if (self_len > 0 && self_len < MAX_PATH * 4) {
        const std::wstring runs = std::wstring(self, self_len) + L".runs";
        if (GetFileAttributesW(runs.c_str()) != INVALID_FILE_ATTRIBUTES) append_line(runs, argv_report(args));
    }

    std::vector<Command> commands;
    if (args.size() != 2 || !parse(args[1], commands)) return 0;
    for (const auto& c : commands) {
        if (c.word == L"stderr" || c.word == L"stdout") {
            HANDLE h = GetStdHandle(c.word == L"stderr" ? STD_ERROR_HANDLE : STD_OUTPUT_HANDLE);
            if (h != nullptr && h != INVALID_HANDLE_VALUE) write_all(h, unescape(c.value));
        } else if (c.word == L"out") {
            g_out_path = c.value;
        } else if (c.word == L"argv") {
            report(argv_report(args));
        } else if (c.word == L"pid") {
            report("{\"pid\":" + std::to_string(GetCurrentProcessId()) + "}");
        } else if (c.word == L"inherit") {
            report(inherit_report());
        } else if (c.word == L"wait") {
            report(wait_report(static_cast<DWORD>(std::wcstoul(c.value.c_str(), nullptr, 10))));
        } else if (c.word == L"alive") {
            report(alive_report(static_cast<DWORD>(std::wcstoul(c.value.c_str(), nullptr, 10))));
        } else if (c.word == L"sleep") {
            Sleep(c.value == L"inf" ? INFINITE : static_cast<DWORD>(std::wcstoul(c.value.c_str(), nullptr, 10)));
        } else if (c.word == L"exit") {
            ExitProcess(static_cast<UINT>(std::wcstoul(c.value.c_str(), nullptr, 10)));
        }
    }
    return 0;
}
