/*
 * Starts the two thread pools behind Runtime, each thread running its io_context until it is
 * stopped. Work guards keep run() from returning while a pool is idle.
 */
#include "runtime.hpp"

#include <windows.h>

#include "os_error.hpp"
#include "stderr_line.hpp"

namespace hub {

namespace {

DWORD WINAPI run_io(void* param) {
    // Thread names help in a debugger; SetThreadDescription is missing on
    // older systems, so it is looked up rather than linked.
    using SetDescription = HRESULT(WINAPI*)(HANDLE, PCWSTR);
    // Looked up once per process, by the first thread that starts.
    static const auto set_description = reinterpret_cast<SetDescription>(
        reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "SetThreadDescription")));
    if (set_description) set_description(GetCurrentThread(), L"qorHelperService-runtime");
    static_cast<asio::io_context*>(param)->run();
    return 0;
}

}  // namespace

unsigned worker_count() {
    SYSTEM_INFO info;
    GetSystemInfo(&info);
    // A reported count of zero still yields one worker.
    return info.dwNumberOfProcessors == 0 ? 1u : static_cast<unsigned>(info.dwNumberOfProcessors);
}

Runtime::Runtime(std::size_t stack_reservation)
    : workers_(static_cast<int>(worker_count())),
      workers_guard_(asio::make_work_guard(workers_)),
      blocking_guard_(asio::make_work_guard(blocking_)) {
    // The thread count matches the concurrency hint given to workers_.
    for (unsigned i = 0; i < worker_count(); ++i) spawn(workers_, stack_reservation);
    for (unsigned i = 0; i < blocking_threads; ++i) spawn(blocking_, stack_reservation);
}

void Runtime::spawn(asio::io_context& io, std::size_t stack_reservation) {
    HANDLE thread = CreateThread(nullptr, stack_reservation, run_io, &io, STACK_SIZE_PARAM_IS_A_RESERVATION, nullptr);
    if (thread == nullptr) fatal_exit("OS can't spawn worker thread: " + os_error_text(GetLastError()));
    threads_.push_back(thread);
}

// Guards are dropped and both contexts stopped before the join, so every run() returns. Without
// stop(), pending work would keep a thread running and the infinite wait would never end.
Runtime::~Runtime() {
    workers_guard_.reset();
    blocking_guard_.reset();
    workers_.stop();
    blocking_.stop();
    for (void* t : threads_) {
        WaitForSingleObject(t, INFINITE);
        CloseHandle(t);
    }
}

}  // namespace hub
