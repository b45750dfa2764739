#pragma once
// The service's handlers for the route table: start and stop run the child
// slot, logs reads the activity log.

#include "routes.hpp"

namespace hub {

// Process-wide, created on first use.
Handlers& service_handlers();

}  // namespace hub
