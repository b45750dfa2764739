#pragma once
// The one child the service runs at a time: the start and stop handlers and
// the thread that copies the child's standard error into the activity log.
//
// Lock order: child slot, then process creation, then activity log.

#include <string>
#include <string_view>

#include "start_params.hpp"

namespace hub {

// The start handler: verifies the file at params.path against
// `allowed_digest` and, on a match, replaces any running child with the new
// one. Returns the reply text: empty on success, the mismatch message, or the
// launch error's text (which also goes to the activity log).
std::string start_child(const StartParams& params, std::string_view allowed_digest);

// The stop handler: terminates the child (exit code 1), waits for it to end
// and empties the slot. Always returns the empty text.
std::string stop_child();

}  // namespace hub
