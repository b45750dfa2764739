#pragma once
// Serving one accepted connection: HTTP/1.x first, HTTP/2 when the client
// opens with the connection preface. Portable: the listener hands over a
// socket that is already connected, non-inheritable and registered with Asio.

#include <asio/any_io_executor.hpp>
#include <asio/awaitable.hpp>
#include <asio/ip/tcp.hpp>

#include "routes.hpp"

namespace hub {

struct ServeContext {
    const RouteTable& routes;
    Handlers& handlers;
    // Where handlers that may block (start, stop) run, so that a connection
    // keeps reading (HTTP/1 end of input, other HTTP/2 streams) meanwhile and
    // the runtime's workers never stall on a file hash or a process wait.
    asio::any_io_executor blocking;
};

asio::awaitable<void> serve_connection(asio::ip::tcp::socket socket, const ServeContext& context);

}  // namespace hub
