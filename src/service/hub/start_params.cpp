#include "start_params.hpp"

namespace hub {

// Placeholder until the decoder lands.
std::variant<StartParams, DecodeError> decode_start_params(std::string_view) {
    return DecodeError{"EOF while parsing a value at line 1 column 0"};
}

}  // namespace hub
