#include "process_lock.hpp"

namespace hub {

// A function-local static, so the one mutex exists before any caller can take it.
std::mutex& process_creation_lock() {
    static std::mutex lock;
    return lock;
}

}  // namespace hub
