#pragma once
// char16_t <-> wchar_t: the portable code works on std::u16string, Win32 on
// wchar_t, which is the same 16-bit unit on Windows.

#include <string>
#include <string_view>

namespace hub {

static_assert(sizeof(wchar_t) == sizeof(char16_t), "Win32 wide text is UTF-16");

inline std::wstring to_wide(std::u16string_view s) { return std::wstring(s.begin(), s.end()); }
inline std::u16string from_wide(std::wstring_view s) { return std::u16string(s.begin(), s.end()); }

}  // namespace hub
