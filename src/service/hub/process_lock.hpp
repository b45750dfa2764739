#pragma once
// The process-wide process-creation lock. Held while inheritable handles are
// made and a process is created, so that no other thread's inheritable
// handle can leak into that child; the listener takes it too when it must
// clear a socket's inherit flag after creating it.

#include <mutex>

namespace hub {

std::mutex& process_creation_lock();

}  // namespace hub
