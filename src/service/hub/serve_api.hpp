#pragma once
// The Control API's listener: 127.0.0.1:47890, backlog 128, and the accept
// loop that hands every connection to the connection layer.

#include <asio/awaitable.hpp>
#include <asio/io_context.hpp>

#include <cstdint>
#include <string>
#include <variant>

#include "connection.hpp"

namespace hub {

inline constexpr const char* listen_address = "127.0.0.1";
inline constexpr std::uint16_t listen_port = 47890;
inline constexpr int listen_backlog = 128;

// Creates, binds and registers the listening socket on io. On failure writes
// "error binding to 127.0.0.1:47890: error creating server listener: <cause>"
// to standard error and ends the process.
asio::ip::tcp::acceptor open_listener_or_exit(asio::io_context& io);

// Accepts for as long as the process lives; every connection is served on
// connections' executor. Completes only if the server stops (a failed
// getsockname on an accepted connection).
asio::awaitable<void> serve_api(asio::ip::tcp::acceptor listener, asio::io_context& connections,
                                const ServeContext& context);

}  // namespace hub
