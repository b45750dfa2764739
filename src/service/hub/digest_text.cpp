/*
 * Renders digest bytes as lowercase hex, two characters per byte with the high nibble first, and
 * builds the mismatch reply quoting both digests.
 */
#include "digest_text.hpp"

namespace hub {

std::string lowercase_hex(std::span<const std::uint8_t> bytes) {
    static constexpr char digits[] = "0123456789abcdef";
    std::string out;
    out.reserve(bytes.size() * 2);
    for (std::uint8_t b : bytes) {
        // E.g. byte 0x3f gives '3' here and 'f' on the next line.
        out.push_back(digits[b >> 4]);
        out.push_back(digits[b & 0x0F]);
    }
    return out;
}

std::string mismatch_message(std::string_view computed, std::string_view allowed) {
    std::string text = "The SHA256 hash of the program requesting execution is: ";
    text += computed;
    text += ". The helper program only allows execution of applications with the SHA256 hash: ";
    text += allowed;
    text += ".";
    return text;
}

}  // namespace hub
