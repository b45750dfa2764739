#pragma once
// HTTP/2 by prior knowledge on a connection whose first bytes were the
// client connection preface.

#include <string>

#include "connection.hpp"

namespace hub {

// already_read: every byte read from the socket so far, preface included.
asio::awaitable<void> serve_http2(asio::ip::tcp::socket socket, std::string already_read, const ServeContext& context);

}  // namespace hub
