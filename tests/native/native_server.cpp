// A native server over the portable core with in-memory handlers, for
// exercising the connection layers over real sockets without Wine.
// Usage: native_server PORT
#include <asio.hpp>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "activity_log.hpp"
#include "connection.hpp"

namespace {

class FakeHandlers final : public hub::Handlers {
public:
    std::string start(hub::StartParams p) override {
        log_.append("start " + p.path + " " + p.arg);
        return "";
    }
    std::string stop() override { return ""; }
    std::string logs() override { return log_.text(); }

private:
    hub::ActivityLog log_;
};

constexpr std::string_view digest = "0000000000000000000000000000000000000000000000000000000000000000";

}  // namespace

int main(int argc, char** argv) {
    unsigned short port = argc > 1 ? static_cast<unsigned short>(std::atoi(argv[1])) : 47890;
    asio::io_context io;
    asio::thread_pool blocking(4);
    hub::RouteTable routes(digest);
    FakeHandlers handlers;
    hub::ServeContext context{routes, handlers, blocking.get_executor()};
    asio::ip::tcp::acceptor acceptor(io, {asio::ip::make_address("127.0.0.1"), port});
    asio::co_spawn(io, [&]() -> asio::awaitable<void> {
        for (;;) {
            auto socket = co_await acceptor.async_accept(asio::use_awaitable);
            socket.set_option(asio::ip::tcp::no_delay(true));
            asio::co_spawn(acceptor.get_executor(), hub::serve_connection(std::move(socket), context), asio::detached);
        }
    }, asio::detached);
    std::printf("listening on 127.0.0.1:%u\n", port);
    std::fflush(stdout);
    std::vector<std::thread> workers;
    for (int i = 0; i < 2; ++i) workers.emplace_back([&] { io.run(); });
    for (auto& t : workers) t.join();
}
