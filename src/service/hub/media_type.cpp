#include "media_type.hpp"

namespace hub {

// Placeholder until the full media-type parser lands.
bool content_type_accepted(std::optional<std::string_view> value) {
    return !value || *value == "application/json";
}

}  // namespace hub
