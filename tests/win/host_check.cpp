// Calls the service host's and the listener's code paths directly, outside
// the service control manager, for the cases the SCM hides: a service's
// standard error goes nowhere, and Wine's SCM does not pass every handler
// answer back to ControlService.
// Usage:
//   host_check controls        prints "CODE RESULT" for control codes other than Stop
//   host_check bind            opens the listener (ends with the bind line if taken)
//   host_check spawn-fatal     builds a runtime whose threads cannot be created
//   host_check inherit         serves one connection, then lists every socket
//                              handle of the process with its inherit flag
#include <winsock2.h>
#include <windows.h>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>

#include <cstdio>
#include <cwchar>
#include <thread>

#include "runtime.hpp"
#include "serve_api.hpp"
#include "service/windows/service_host.hpp"

namespace {

class NoHandlers final : public hub::Handlers {
public:
    std::string start(hub::StartParams) override { return ""; }
    std::string stop() override { return ""; }
    std::string logs() override { return ""; }
};

// Serves 127.0.0.1:47890 through the real listener and accept loop, holds one
// answered connection open, then reports every socket handle in the process.
int check_inheritance() {
    asio::io_context accept_io;
    asio::io_context workers;
    auto guard = asio::make_work_guard(workers);
    hub::RouteTable routes("0000000000000000000000000000000000000000000000000000000000000000");
    NoHandlers handlers;
    hub::ServeContext context{routes, handlers, workers.get_executor()};
    asio::co_spawn(accept_io, hub::serve_api(hub::open_listener_or_exit(accept_io), workers, context),
                   asio::detached);
    std::thread accept_thread([&] { accept_io.run(); });
    std::thread worker_thread([&] { workers.run(); });

    SOCKET client = WSASocketW(AF_INET, SOCK_STREAM, 0, nullptr, 0, WSA_FLAG_NO_HANDLE_INHERIT);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(hub::listen_port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (connect(client, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) return 1;
    const char request[] = "GET /ping HTTP/1.1\r\n\r\n";
    send(client, request, sizeof request - 1, 0);
    char reply[512];
    if (recv(client, reply, sizeof reply, 0) <= 0) return 1;

    for (std::uintptr_t value = 4; value < 0x10000; value += 4) {
        SOCKET s = static_cast<SOCKET>(value);
        if (s == client) continue;
        int type = 0;
        int length = sizeof type;
        if (getsockopt(s, SOL_SOCKET, SO_TYPE, reinterpret_cast<char*>(&type), &length) != 0) continue;
        DWORD flags = 0;
        if (!GetHandleInformation(reinterpret_cast<HANDLE>(value), &flags)) continue;
        std::printf("socket %llu inherit %d\n", static_cast<unsigned long long>(value),
                    (flags & HANDLE_FLAG_INHERIT) ? 1 : 0);
    }
    std::fflush(stdout);
    ExitProcess(0);  // the accept loop never ends by itself
}

}  // namespace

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
    if (std::wcscmp(argv[1], L"inherit") == 0) return check_inheritance();
    return 2;
}
