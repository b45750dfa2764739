#pragma once
// The process-wide process-creation lock. Held from the first inheritable
// handle made for a child until CreateProcessW has returned and those handles
// are closed again, so that no other child inherits them. Anything else in
// the process that creates inheritable handles takes it too (the listener,
// when it must clear a socket's inherit flag after creating it).

#include <mutex>

namespace hub {

std::mutex& process_creation_lock();

}  // namespace hub
