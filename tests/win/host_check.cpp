// Calls the service host's and the listener's code paths directly, outside
// the service control manager, for the cases the SCM hides: a service's
// standard error goes nowhere, and Wine's SCM does not pass every handler
// answer back to ControlService.
// Usage:
//   host_check controls        prints "CODE RESULT" for control codes other than Stop
//   host_check bind            opens the listener (ends with the bind line if taken)
//   host_check spawn-fatal     builds a runtime whose threads cannot be created
#include <windows.h>

#include <cstdio>
#include <cwchar>

#include "runtime.hpp"
#include "serve_api.hpp"
#include "service/windows/service_host.hpp"

int wmain(int argc, wchar_t** argv) {
    if (argc < 2) return 2;
    if (std::wcscmp(argv[1], L"controls") == 0) {
        DWORD codes[] = {2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 32, 64, 127, 128, 200, 255, 256, 999};
        for (DWORD c : codes) std::printf("%lu %lu\n", c, windows::control_handler(c, 0, nullptr, nullptr));
        return 0;
    }
    if (std::wcscmp(argv[1], L"bind") == 0) {
        asio::io_context io;
        auto listener = hub::open_listener_or_exit(io);
        std::printf("listening\n");
        return 0;
    }
    if (std::wcscmp(argv[1], L"spawn-fatal") == 0) {
        // No address space can hold this stack reservation.
        hub::Runtime runtime(static_cast<std::size_t>(1) << 62);
        std::printf("runtime built\n");
        return 0;
    }
    return 2;
}
