#include "service_host.hpp"

#include <asio/co_spawn.hpp>
#include <asio/io_context.hpp>
#include <asio/use_awaitable.hpp>

#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "connection.hpp"
#include "os_error.hpp"
#include "runtime.hpp"
#include "serve_api.hpp"
#include "service_handlers.hpp"
#include "stderr_line.hpp"

namespace windows {

namespace {

// The service name as Windows takes it. A name with a NUL inside could not be
// handed over; with the constant this cannot happen, but the check is cheap.
std::optional<std::wstring> wide_service_name() {
    std::string_view name(service_name);
    if (name.find('\0') != std::string_view::npos) return std::nullopt;
    return std::wstring(name.begin(), name.end());  // ASCII
}

// Registers the handler, reports RUNNING once, then serves until the server
// stops. Errors are returned as a Win32 code (0: success).
asio::awaitable<DWORD> run_service(hub::Runtime& runtime,
                                   const hub::ServeContext& context, asio::io_context& service_io) {
    auto name = wide_service_name();
    if (!name) co_return ERROR_INVALID_NAME;
    SERVICE_STATUS_HANDLE handle = RegisterServiceCtrlHandlerExW(name->c_str(), control_handler, nullptr);
    if (handle == nullptr) co_return GetLastError();

    SERVICE_STATUS status{};
    status.dwServiceType = SERVICE_WIN32_OWN_PROCESS;
    status.dwCurrentState = SERVICE_RUNNING;
    status.dwControlsAccepted = SERVICE_ACCEPT_STOP;
    status.dwWin32ExitCode = NO_ERROR;
    if (!SetServiceStatus(handle, &status)) co_return GetLastError();

    // Reported running before the bind: a bind failure ends the process.
    co_await hub::serve_api(hub::open_listener_or_exit(service_io), runtime.workers(), context);
    co_return 0;
}

}  // namespace

void WINAPI service_main(DWORD argc, LPWSTR* argv) {
    // The arguments are accepted and ignored.
    std::vector<std::wstring> arguments;
    for (DWORD i = 0; i < argc; ++i) arguments.emplace_back(argv[i]);

    hub::RouteTable routes(hub::allowed_digest_text());
    std::optional<hub::Runtime> runtime;
    try {
        runtime.emplace();
    } catch (...) {
        return;  // the runtime could not be built: give up silently
    }
    hub::ServeContext context{routes, hub::service_handlers(), runtime->blocking().get_executor()};

    // The accept loop runs on this thread; connections on the workers.
    asio::io_context service_io(1);
    asio::co_spawn(service_io, run_service(*runtime, context, service_io),
                   [](std::exception_ptr, DWORD) {});
    service_io.run();
    // The server stopped, or registration failed: shut the runtime down and
    // return to the dispatcher. Nothing is reported.
    runtime.reset();
}

DWORD WINAPI control_handler(DWORD control, DWORD, LPVOID, LPVOID) {
    switch (control) {
        case SERVICE_CONTROL_STOP:
            // Ends every thread at once: open connections are cut, a launched
            // program keeps running on its own.
            std::fflush(stdout);
            ExitProcess(0);
        case SERVICE_CONTROL_INTERROGATE:
            return NO_ERROR;
        default:
            return ERROR_CALL_NOT_IMPLEMENTED;
    }
}

int run_dispatcher() {
    auto name = wide_service_name();
    if (!name) {
        hub::write_stderr("Error: invalid name \"service name\"\n");
        return 1;
    }
    SERVICE_TABLE_ENTRYW table[] = {{name->data(), service_main}, {nullptr, nullptr}};
    if (StartServiceCtrlDispatcherW(table)) return 0;
    DWORD code = GetLastError();
    hub::write_stderr("Error: system-call error " + std::to_string(code) + " \"" + hub::system_message(code) + "\"\n");
    return 1;
}

}  // namespace windows
