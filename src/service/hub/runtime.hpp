#pragma once
// The asynchronous runtime: one worker thread per processor for connection
// tasks, and a small pool for handlers that block (file hashing, process
// waits). Every thread is created with CreateThread so its stack reservation
// and name are ours.

#include <asio/io_context.hpp>

#include <cstddef>
#include <optional>
#include <vector>

namespace hub {

class Runtime {
public:
    static constexpr std::size_t default_stack = 2 * 1024 * 1024;
    static constexpr unsigned blocking_threads = 8;

    // Starts every thread at once. A thread that cannot be created ends the
    // process with the "OS can't spawn worker thread: " line.
    explicit Runtime(std::size_t stack_reservation = default_stack);
    ~Runtime();  // stops both pools and waits for their threads
    Runtime(const Runtime&) = delete;
    Runtime& operator=(const Runtime&) = delete;

    asio::io_context& workers() { return workers_; }
    asio::io_context& blocking() { return blocking_; }

private:
    void spawn(asio::io_context& io, std::size_t stack_reservation);

    asio::io_context workers_;
    asio::io_context blocking_;
    std::optional<asio::executor_work_guard<asio::io_context::executor_type>> workers_guard_, blocking_guard_;
    std::vector<void*> threads_;  // HANDLEs, joined and closed by the destructor
};

// Number of runtime workers: the processor count, or 1 when it reads 0.
unsigned worker_count();

}  // namespace hub
