#include "connection.hpp"

namespace hub {

// Placeholder until the HTTP/1 connection layer lands.
asio::awaitable<void> serve_connection(asio::ip::tcp::socket socket, const ServeContext&) {
    socket.close();
    co_return;
}

}  // namespace hub
