#include "serve_http2.hpp"

namespace hub {

// Placeholder until HTTP/2 lands: the connection is closed cleanly.
asio::awaitable<void> serve_http2(asio::ip::tcp::socket socket, std::string, const ServeContext&) {
    asio::error_code ignored;
    socket.shutdown(asio::ip::tcp::socket::shutdown_both, ignored);
    socket.close(ignored);
    co_return;
}

}  // namespace hub
