/*
 * Converts between UTF-8 and UTF-16 around one shared decoder. decode_one reads a single code
 * point and advances the index. is_valid_utf8 and utf8_to_utf16 loop over it and stop at the first
 * failure. utf16_to_utf8 encodes on its own and never fails.
 */
#include "utf16.hpp"

#include <cstdint>

namespace hub {

namespace {

// Decodes one code point at `i`; returns false for ill-formed input.
bool decode_one(std::string_view s, std::size_t& i, char32_t& out) {
    const auto byte = [&](std::size_t k) { return static_cast<std::uint8_t>(s[k]); };
    const std::uint8_t b0 = byte(i);
    std::size_t len;
    char32_t cp;
    char32_t min;
    if (b0 < 0x80) {
        out = b0;
        ++i;
        return true;
    } else if ((b0 & 0xE0) == 0xC0) {
        // The lead byte gives the sequence length, its payload bits and the smallest code point
        // that length may encode. For example, C0 80 decodes to 0, which is below 0x80, so it is
        // rejected as overlong.
        len = 2, cp = b0 & 0x1F, min = 0x80;
    } else if ((b0 & 0xF0) == 0xE0) {
        len = 3, cp = b0 & 0x0F, min = 0x800;
    } else if ((b0 & 0xF8) == 0xF0) {
        len = 4, cp = b0 & 0x07, min = 0x10000;
    } else {
        // Continuation bytes (10xxxxxx) and bytes F8 to FF cannot start a sequence.
        return false;
    }
    // Checks that enough bytes remain before reading continuation bytes, so truncated input fails
    // without reading past the end.
    if (s.size() - i < len) return false;
    for (std::size_t k = 1; k < len; ++k) {
        const std::uint8_t b = byte(i + k);
        if ((b & 0xC0) != 0x80) return false;
        cp = (cp << 6) | (b & 0x3F);
    }
    if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
    out = cp;
    i += len;
    return true;
}

}  // namespace

bool is_valid_utf8(std::string_view bytes) {
    std::size_t i = 0;
    char32_t cp;
    while (i < bytes.size()) {
        if (!decode_one(bytes, i, cp)) return false;
    }
    return true;
}

std::optional<std::u16string> utf8_to_utf16(std::string_view text) {
    std::u16string out;
    // Each UTF-16 unit needs at least one UTF-8 byte, so text.size() is an upper bound on the
    // output length.
    out.reserve(text.size());
    std::size_t i = 0;
    char32_t cp;
    while (i < text.size()) {
        if (!decode_one(text, i, cp)) return std::nullopt;
        if (cp < 0x10000) {
            out.push_back(static_cast<char16_t>(cp));
        } else {
            // For example, U+1F600 minus 0x10000 is 0xF600. The high unit is 0xD800+0x3D=0xD83D
            // and the low unit is 0xDC00+0x200=0xDE00.
            cp -= 0x10000;
            out.push_back(static_cast<char16_t>(0xD800 + (cp >> 10)));
            out.push_back(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
        }
    }
    return out;
}

std::string utf16_to_utf8(std::u16string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        char32_t cp = text[i];
        if (cp >= 0xD800 && cp <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 && text[i + 1] <= 0xDFFF) {
            cp = 0x10000 + ((cp - 0xD800) << 10) + (text[i + 1] - 0xDC00);
            ++i;
        } else if (cp >= 0xD800 && cp <= 0xDFFF) {
            // A lone or reversed surrogate is replaced instead of failing, so the result is always
            // well-formed UTF-8.
            cp = 0xFFFD;
        }
        if (cp < 0x80) {
            out.push_back(static_cast<char>(cp));
        } else if (cp < 0x800) {
            out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
            out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
        } else if (cp < 0x10000) {
            out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
            out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
        } else {
            out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
            out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
        }
    }
    return out;
}

}  // namespace hub
