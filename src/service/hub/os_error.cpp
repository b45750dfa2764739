#include "os_error.hpp"

#include <windows.h>

#include "utf16.hpp"
#include "win_text.hpp"

namespace hub {

std::string os_error_text(unsigned long code) {
    wchar_t buf[2048];
    DWORD n = ::FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, code, 0, buf,
                               static_cast<DWORD>(std::size(buf)), nullptr);
    if (n == 0) {
        const DWORD fm_error = ::GetLastError();
        std::string text = "OS Error ";
        text += std::to_string(code);
        text += " (FormatMessageW() returned error ";
        text += std::to_string(fm_error);
        text += ")";
        return text;
    }
    while (n > 0 && (buf[n - 1] == L' ' || buf[n - 1] == L'\t' || buf[n - 1] == L'\r' || buf[n - 1] == L'\n')) --n;
    std::string text = utf16_to_utf8(from_wide(std::wstring_view(buf, n)));
    text += " (os error ";
    text += std::to_string(code);
    text += ")";
    return text;
}

}  // namespace hub
