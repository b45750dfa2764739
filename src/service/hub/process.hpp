#pragma once
// Creation of the child process: one CreateProcessW call with the command
// line of the launch rules, the service's environment and directory, and a
// fresh pipe for the child's standard error.

#include <mutex>
#include <string_view>

#include "command_line.hpp"
#include "handle.hpp"

namespace hub {

struct StartedChild {
    unique_handle process;
    unique_handle thread;
    unique_handle stderr_read;  // overlapped, not inheritable
};

// Returns the running child or the launch error; on error nothing it made is
// left open.
Launch<StartedChild> start_program(std::string_view path, std::string_view arg);

// Held from the first inheritable handle made for a child until
// CreateProcessW has returned and those handles are closed again, so that no
// other child inherits them. Anything else in the process that creates
// inheritable handles or processes takes it too.
std::mutex& process_creation_lock();

}  // namespace hub
