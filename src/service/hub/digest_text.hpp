#pragma once
// The texts of file verification: the digest as lowercase hex, and the reply
// to a file that is not the allowed program.

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace hub {

std::string lowercase_hex(std::span<const std::uint8_t> bytes);

// `computed` is empty when the file could not be read to its end.
std::string mismatch_message(std::string_view computed, std::string_view allowed);

}  // namespace hub
