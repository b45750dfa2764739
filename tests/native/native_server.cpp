// A native server over the portable core with in-memory handlers, for
// exercising the connection layers over real sockets without Wine.
// Usage: native_server [--h2] PORT  (--h2: every connection is served as
// HTTP/2 by prior knowledge, without the protocol selection)
#include <asio.hpp>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "activity_log.hpp"
#include "connection.hpp"
#include "http2/serve_http2.hpp"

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
    bool h2_only = argc > 1 && std::string_view(argv[1]) == "--h2";
    if (h2_only) --argc, ++argv;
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
            auto task = h2_only ? hub::serve_http2(std::move(socket), {}, context)
                                : hub::serve_connection(std::move(socket), context);
            asio::co_spawn(acceptor.get_executor(), std::move(task), asio::detached);
        }
    }, asio::detached);
    std::printf("listening on 127.0.0.1:%u\n", port);
    std::fflush(stdout);
    std::vector<std::thread> workers;
    for (int i = 0; i < 2; ++i) workers.emplace_back([&] { io.run(); });
    for (auto& t : workers) t.join();
}
