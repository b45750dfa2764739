#pragma once
// Creation of the child process: one CreateProcessW call with the command
// line of the launch rules, the service's environment and directory, and a
// fresh pipe for the child's standard error.

#include <mutex>
#include <string_view>

#include "command_line.hpp"
#include "handle.hpp"
#include "process_lock.hpp"

namespace hub {

struct StartedChild {
    unique_handle process;
    unique_handle thread;
    unique_handle stderr_read;  // overlapped, not inheritable
};

// Returns the running child or the launch error; on error nothing it made is
// left open.
Launch<StartedChild> start_program(std::string_view path, std::string_view arg);

}  // namespace hub
