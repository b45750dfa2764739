#pragma once
// The start route's content-type test.

#include <optional>
#include <string_view>

namespace hub {

// value: the first Content-Type field's value, or nullopt when the request has none.
bool content_type_accepted(std::optional<std::string_view> value);

}  // namespace hub
