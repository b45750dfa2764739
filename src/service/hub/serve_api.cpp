/*
 * Opens the loopback listener and runs the accept loop. Each connection socket is created
 * non-inheritable, filled by AcceptEx through the listener's completion port, then assigned to the
 * connections context and served by its own detached task. Failures while opening the listener end
 * the process. Accept failures are retried at once or after a one-second pause.
 */
#include "serve_api.hpp"

#include <winsock2.h>
#include <ws2tcpip.h>
#include <mswsock.h>
#include <windows.h>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/experimental/as_tuple.hpp>
#include <asio/steady_timer.hpp>
#include <asio/use_awaitable.hpp>
#include <asio/windows/overlapped_ptr.hpp>

#include <chrono>
#include <mutex>
#include <string>

#include "os_error.hpp"
#include "process_lock.hpp"
#include "stderr_line.hpp"

namespace hub {

namespace {

using tcp = asio::ip::tcp;

// Owns a SOCKET until it is handed to Asio.
class OwnedSocket {
public:
    OwnedSocket() = default;
    explicit OwnedSocket(SOCKET s) : s_(s) {}
    // A move leaves the source holding INVALID_SOCKET, so only one owner ever closes the socket.
    OwnedSocket(OwnedSocket&& o) noexcept : s_(std::exchange(o.s_, INVALID_SOCKET)) {}
    OwnedSocket& operator=(OwnedSocket&& o) noexcept {
        // Closes any socket already held before taking the other's.
        reset();
        s_ = std::exchange(o.s_, INVALID_SOCKET);
        return *this;
    }
    ~OwnedSocket() { reset(); }
    SOCKET get() const { return s_; }
    SOCKET release() { return std::exchange(s_, INVALID_SOCKET); }
    explicit operator bool() const { return s_ != INVALID_SOCKET; }
    void reset() {
        if (s_ != INVALID_SOCKET) closesocket(s_);
        s_ = INVALID_SOCKET;
    }

private:
    SOCKET s_ = INVALID_SOCKET;
};

void start_winsock() {
    // WSAStartup runs once per process, on the first call. A failure ends the process with exit
    // code 1.
    static const bool started = [] {
        WSADATA data;
        if (WSAStartup(MAKEWORD(2, 2), &data) != 0) ExitProcess(1);
        return true;
    }();
    (void)started;
}

// A TCP socket nobody can inherit, from the moment it exists: a launched
// program holding a copy of a connection would keep its client from ever
// seeing it close. Systems that do not know WSA_FLAG_NO_HANDLE_INHERIT get a
// plain socket whose inherit flag is cleared while no process can be created.
struct SocketResult {
    OwnedSocket socket;
    DWORD error = 0;
};

SocketResult non_inheritable_socket() {
    SOCKET s = WSASocketW(AF_INET, SOCK_STREAM, 0, nullptr, 0, WSA_FLAG_OVERLAPPED | WSA_FLAG_NO_HANDLE_INHERIT);
    if (s != INVALID_SOCKET) return {OwnedSocket(s), 0};
    int error = WSAGetLastError();
    // Only these two errors are taken to mean the flag is unknown. Any other error is returned as
    // is.
    if (error != WSAEPROTOTYPE && error != WSAEINVAL) return {{}, static_cast<DWORD>(error)};

    // Held across creation and flag clearing, so no child can be created while the socket is still
    // inheritable.
    std::lock_guard lock(process_creation_lock());
    OwnedSocket plain(WSASocketW(AF_INET, SOCK_STREAM, 0, nullptr, 0, WSA_FLAG_OVERLAPPED));
    if (!plain) return {{}, static_cast<DWORD>(WSAGetLastError())};
    if (!SetHandleInformation(reinterpret_cast<HANDLE>(plain.get()), HANDLE_FLAG_INHERIT, 0))
        return {{}, GetLastError()};
    return {std::move(plain), 0};
}

[[noreturn]] void listener_failed(const std::string& cause) {
    fatal_exit(std::string("error binding to ") + listen_address + ":" + std::to_string(listen_port) +
               ": error creating server listener: " + cause);
}

// Accept failures that say nothing about the listener: try again at once.
bool transient_accept_error(DWORD code) {
    switch (code) {
        case WSAECONNABORTED:
        case WSAECONNRESET:
        case WSAECONNREFUSED:
        case ERROR_NETNAME_DELETED:       // a reset, as completion ports report it
        case ERROR_CONNECTION_ABORTED:
        case ERROR_CONNECTION_REFUSED:
            return true;
        default:
            return false;
    }
}

// One AcceptEx into `into`, completed through the listener's completion port.
asio::awaitable<DWORD> accept_into(tcp::acceptor& listener, SOCKET into) {
    // AcceptEx needs each address slot to be at least 16 bytes larger than the address. The two
    // slots hold the local and remote addresses, and a receive length of 0 means no data is
    // awaited.
    constexpr DWORD address_space = sizeof(sockaddr_in6) + 16;
    char addresses[2 * address_space];
    SOCKET listen_socket = listener.native_handle();
    auto token = asio::experimental::as_tuple(asio::use_awaitable);
    auto [ec, bytes] = co_await asio::async_initiate<decltype(token), void(asio::error_code, std::size_t)>(
        [&](auto handler) {
            // overlapped_ptr ties the OVERLAPPED to the handler. It is released when the port will
            // deliver the completion, and completed directly when AcceptEx failed outright.
            asio::windows::overlapped_ptr op(listener.get_executor(), std::move(handler));
            DWORD received = 0;
            BOOL ok = AcceptEx(listen_socket, into, addresses, 0, address_space, address_space, &received, op.get());
            DWORD error = ok ? 0 : static_cast<DWORD>(WSAGetLastError());
            if (!ok && error != ERROR_IO_PENDING) {
                op.complete(asio::error_code(static_cast<int>(error), asio::system_category()), 0);
            } else {
                op.release();
            }
        },
        token);
    (void)bytes;
    if (ec) co_return static_cast<DWORD>(ec.value());
    // Gives the accepted socket the listener's context. Without it, calls such as getsockname on
    // the socket fail.
    if (setsockopt(into, SOL_SOCKET, SO_UPDATE_ACCEPT_CONTEXT, reinterpret_cast<const char*>(&listen_socket),
                   sizeof listen_socket) != 0)
        co_return static_cast<DWORD>(WSAGetLastError());
    co_return 0;
}

}  // namespace

tcp::acceptor open_listener_or_exit(asio::io_context& io) {
    start_winsock();
    SocketResult created = non_inheritable_socket();
    if (!created.socket) listener_failed(os_error_text(created.error));
    OwnedSocket s = std::move(created.socket);

    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(listen_port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Bound to the loopback address, so only local clients can connect.
    if (bind(s.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0)
        listener_failed(os_error_text(static_cast<DWORD>(WSAGetLastError())));
    if (listen(s.get(), listen_backlog) != 0) listener_failed(os_error_text(static_cast<DWORD>(WSAGetLastError())));
    u_long non_blocking = 1;
    if (ioctlsocket(s.get(), FIONBIO, &non_blocking) != 0)
        listener_failed(os_error_text(static_cast<DWORD>(WSAGetLastError())));

    tcp::acceptor acceptor(io);
    asio::error_code ec;
    // Ownership passes to the acceptor only after assign succeeds. From then on, the raw handle is
    // used for the check.
    acceptor.assign(tcp::v4(), s.get(), ec);
    if (ec) listener_failed(os_error_text(static_cast<DWORD>(ec.value())));
    SOCKET registered = s.release();

    char bound[128];
    int length = sizeof bound;
    if (getsockname(registered, reinterpret_cast<sockaddr*>(bound), &length) != 0)
        listener_failed(os_error_text(static_cast<DWORD>(WSAGetLastError())));
    auto family = reinterpret_cast<const sockaddr*>(bound)->sa_family;
    if (family != AF_INET && family != AF_INET6) listener_failed("invalid argument");
    return acceptor;
}

asio::awaitable<void> serve_api(tcp::acceptor listener, asio::io_context& connections, const ServeContext& context) {
    asio::steady_timer pause(listener.get_executor());
    for (;;) {
        SocketResult created = non_inheritable_socket();
        DWORD error = created.error;
        // A socket-creation error goes through the same retry handling as an accept error.
        if (created.socket) error = co_await accept_into(listener, created.socket.get());
        if (error == 0) {
            // Hand the socket to the workers' completion port.
            tcp::socket connection(connections);
            asio::error_code ec;
            // Assigning the socket to the connections context makes its later I/O complete on that
            // context's threads.
            connection.assign(tcp::v4(), created.socket.get(), ec);
            if (!ec) {
                // Released only after assign succeeds. Otherwise created.socket closes it when
                // this iteration ends.
                created.socket.release();
                connection.set_option(tcp::no_delay(true), ec);  // a failure is harmless
                // Called only to see whether the socket can report its address. A failure stops
                // the loop and closes the listener.
                connection.local_endpoint(ec);
                if (ec) {
                    // The server cannot describe its own connections: stop serving.
                    connection.close(ec);
                    listener.close(ec);
                    co_return;
                }
                // Each connection runs as its own detached task, so a slow client does not hold up
                // the accept loop.
                asio::co_spawn(connections, serve_connection(std::move(connection), context), asio::detached);
                continue;
            }
            error = static_cast<DWORD>(ec.value());
        }
        // Errors such as a client resetting before acceptance concern only that client, so the
        // loop retries at once.
        if (transient_accept_error(error)) continue;
        // Anything else (out of sockets, out of buffers): wait a second so a
        // resource shortage does not become a busy loop.
        pause.expires_after(std::chrono::seconds(1));
        co_await pause.async_wait(asio::use_awaitable);
    }
}

}  // namespace hub
