#pragma once
// UTF-8 <-> UTF-16 for the texts the service hands to Windows and reads back.
// Kept free of Win32 so the launch rules built on it are testable anywhere.

#include <optional>
#include <string>
#include <string_view>

namespace hub {

// True when `bytes` is well-formed UTF-8: no overlong forms, no surrogates,
// nothing above U+10FFFF, no truncated sequence.
bool is_valid_utf8(std::string_view bytes);

// Strict conversion; nullopt for text that is not well-formed UTF-8.
std::optional<std::u16string> utf8_to_utf16(std::string_view text);

// Conversion back for texts that come from the system; an unpaired surrogate
// becomes U+FFFD.
std::string utf16_to_utf8(std::u16string_view text);

}  // namespace hub
