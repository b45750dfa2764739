/*
 * Writes the service's own UTF-8 text to standard error and can end the process on a fatal error.
 * fatal_exit appends a line feed, writes the line through write_stderr and then exits with status
 * 1.
 */
#include "stderr_line.hpp"

#include <windows.h>

#include <string>

#include "utf16.hpp"
#include "win_text.hpp"

namespace hub {

void write_stderr(std::string_view text) {
    HANDLE err = GetStdHandle(STD_ERROR_HANDLE);
    if (err == nullptr || err == INVALID_HANDLE_VALUE || text.empty()) return;
    DWORD mode = 0;
    if (GetConsoleMode(err, &mode)) {
        // The service's own lines are always valid UTF-8.
        std::wstring w = to_wide(utf8_to_utf16(text).value_or(u"?"));
        DWORD written = 0;
        WriteConsoleW(err, w.data(), static_cast<DWORD>(w.size()), &written, nullptr);
        return;
    }
    // WriteFile may write fewer bytes than asked, so the loop resumes after the written ones. It
    // stops on failure or on a zero-byte write so it cannot spin.
    while (!text.empty()) {
        DWORD written = 0;
        if (!WriteFile(err, text.data(), static_cast<DWORD>(text.size()), &written, nullptr) || written == 0) return;
        text.remove_prefix(written);
    }
}

void fatal_exit(std::string_view line) {
    std::string text(line);
    text.push_back('\n');
    write_stderr(text);
    ExitProcess(1);
}

}  // namespace hub
