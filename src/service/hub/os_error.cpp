/*
 * Turns a Windows error code into the system's message text through FormatMessageW, trims trailing
 * whitespace and converts it to UTF-8; os_error_text appends the code, while a failed lookup
 * yields a fallback line naming both codes.
 */
#include "os_error.hpp"

#include <windows.h>

#include <string_view>

#include "utf16.hpp"
#include "win_text.hpp"

namespace hub {

namespace {

struct Message {
    bool found;
    std::string text;
};

Message lookup(unsigned long code) {
    wchar_t buffer[2048];
    DWORD n = FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, code, 0, buffer,
                             static_cast<DWORD>(std::size(buffer)), nullptr);
    if (n == 0) {
        DWORD why = GetLastError();
        return {false, "OS Error " + std::to_string(code) + " (FormatMessageW() returned error " + std::to_string(why) +
                           ")"};
    }
    // System messages may end in a line break, so trailing whitespace is stripped to keep " (os
    // error N)" on the same line as the text.
    std::wstring_view text(buffer, n);
    while (!text.empty() && (text.back() == L' ' || text.back() == L'\t' || text.back() == L'\r' ||
                             text.back() == L'\n' || text.back() == L'\v' || text.back() == L'\f'))
        text.remove_suffix(1);
    return {true, utf16_to_utf8(from_wide(text))};
}

}  // namespace

std::string system_message(unsigned long code) { return lookup(code).text; }

std::string os_error_text(unsigned long code) {
    Message m = lookup(code);
    if (!m.found) return m.text;
    return m.text + " (os error " + std::to_string(code) + ")";
}

}  // namespace hub
