#pragma once
// The start request's JSON body and its decoder. The decoder's messages and
// error positions are part of the API that clients see.

#include <string>
#include <string_view>
#include <variant>

namespace hub {

struct StartParams {
    std::string path;
    std::string arg;
};

// The full error text: message, " at line ", line, " column ", column.
struct DecodeError {
    std::string text;
};

std::variant<StartParams, DecodeError> decode_start_params(std::string_view body);

}  // namespace hub
