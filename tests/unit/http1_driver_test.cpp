// The socket driver over a real loopback connection, with a handler that
// blocks until the test releases it: what the client sees while a request is
// still being answered.
#include <gtest/gtest.h>

#include <asio.hpp>
#include <future>
#include <thread>

#include "connection.hpp"

namespace {

using asio::ip::tcp;

constexpr std::string_view digest = "ef00000000000000000000000000000000000000000000000000000000000000";
constexpr unsigned short port = 48102;

class BlockingStop final : public hub::Handlers {
public:
    std::promise<void> entered, release;
    std::string start(hub::StartParams) override { return ""; }
    std::string stop() override {
        entered.set_value();
        release.get_future().wait();
        return "stopped";
    }
    std::string logs() override { return ""; }
};

class Server {
public:
    Server() : acceptor_(io_, {asio::ip::make_address("127.0.0.1"), port}) {
        asio::co_spawn(io_, [this]() -> asio::awaitable<void> {
            auto socket = co_await acceptor_.async_accept(asio::use_awaitable);
            co_await hub::serve_connection(std::move(socket), context_);
        }, asio::detached);
        thread_ = std::thread([this] { io_.run(); });
    }
    ~Server() {
        handlers.release.set_value();
        thread_.join();
    }
    BlockingStop handlers;

private:
    asio::io_context io_;
    asio::thread_pool blocking_{1};
    hub::RouteTable routes_{digest};
    hub::ServeContext context_{routes_, handlers, blocking_.get_executor()};
    tcp::acceptor acceptor_;
    std::thread thread_;
};

std::string read_until_closed(tcp::socket& s) {
    std::string got;
    asio::error_code ec;
    char buf[4096];
    while (!ec) got.append(buf, s.read_some(asio::buffer(buf), ec));
    return got;
}

// Connects, sends `requests` and returns once the server's handler is blocked.
tcp::socket send_until_blocked(Server& server, asio::io_context& client, std::string_view requests) {
    tcp::socket s(client);
    s.connect({asio::ip::make_address("127.0.0.1"), port});
    asio::write(s, asio::buffer(requests));
    server.handlers.entered.get_future().wait();
    return s;
}

TEST(Http1Driver, EndOfInputWhileAnsweringClosesWithoutReply) {
    Server server;
    asio::io_context client;
    tcp::socket s = send_until_blocked(server, client, "POST /stop HTTP/1.1\r\n\r\n");
    s.shutdown(tcp::socket::shutdown_send);
    // The handler is still blocked: the connection ends without a reply.
    EXPECT_EQ(read_until_closed(s), "");
}

TEST(Http1Driver, EarlierRepliesDoNotWaitForABlockedHandler) {
    Server server;
    asio::io_context client;
    tcp::socket s = send_until_blocked(
        server, client, "GET /ping HTTP/1.1\r\n\r\nPOST /stop HTTP/1.1\r\nConnection: close\r\n\r\n");
    std::string got;
    char buf[4096];
    while (!got.ends_with(digest)) got.append(buf, s.read_some(asio::buffer(buf)));
    EXPECT_TRUE(got.starts_with("HTTP/1.1 200 OK\r\n"));
    server.handlers.release.set_value();
    std::string rest = read_until_closed(s);
    EXPECT_TRUE(rest.starts_with("HTTP/1.1 200 OK\r\n")) << rest;
    EXPECT_TRUE(rest.ends_with("\r\n\r\nstopped")) << rest;
    server.handlers.release = {};  // the destructor releases a fresh promise
}

}  // namespace
