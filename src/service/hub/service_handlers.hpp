#pragma once
// The service's own handlers and its allowed digest.

#include <string_view>

#include "routes.hpp"

namespace hub {

// The SHA-256 digest (64 lowercase hex) fixed when the service was built.
std::string_view allowed_digest_text();

// The process-wide handlers: start verifies and launches, stop ends the
// child, logs returns the activity log.
Handlers& service_handlers();

}  // namespace hub
