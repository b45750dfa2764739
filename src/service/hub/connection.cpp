// The socket side of a connection: reads into the HTTP/1 core, runs what the
// route table asks for, writes what the core produces, and hands the socket
// to the HTTP/2 side when the client opens with the connection preface.
#include "connection.hpp"

#include <asio/bind_executor.hpp>
#include <asio/co_spawn.hpp>
#include <asio/experimental/as_tuple.hpp>
#include <asio/steady_timer.hpp>
#include <asio/strand.hpp>
#include <asio/write.hpp>
#include <array>
#include <memory>
#include <new>
#include <optional>
#include <stdexcept>
#include <tuple>

#include "http1/http1_connection.hpp"
#include "http2/serve_http2.hpp"
#include "perform.hpp"

namespace hub {

namespace {

using asio::ip::tcp;
constexpr auto use_tuple = asio::experimental::as_tuple(asio::use_awaitable);

class Http1Driver {
public:
    Http1Driver(tcp::socket socket, const ServeContext& context) : socket_(std::move(socket)), context_(context) {}

    asio::awaitable<void> run() {
        // Writes are tried at once and only wait when the socket is full; see flush().
        asio::error_code ignored;
        socket_.non_blocking(true, ignored);
        try {
            co_await serve();
        } catch (const std::bad_alloc&) {
            // A body too large for memory ends only its own connection.
        } catch (const std::length_error&) {
        }
        close();
    }

private:
    // Whether the connection goes on.
    enum class Go { on, stop };

    asio::awaitable<void> serve() {
        for (;;) {
            http1::Event event = core_.next();
            if (std::holds_alternative<http1::NeedInput>(event)) {
                if (!co_await flush() || !co_await read()) co_return;
            } else if (std::holds_alternative<http1::FlushOutput>(event)) {
                if (!co_await flush()) co_return;
            } else if (auto* ready = std::get_if<http1::RequestReady>(&event)) {
                const http1::RequestHead& h = ready->head;
                Step step = context_.routes.begin(RequestHead{h.method, h.target, h.content_type});
                if (co_await answer(std::move(step)) == Go::stop) co_return;
            } else if (auto* preface = std::get_if<http1::Http2Preface>(&event)) {
                handed_over_ = true;
                co_await serve_http2(std::move(socket_), std::move(preface->already_read), context_);
                co_return;
            } else {
                // Closed (or an event that has no place here): write what is
                // queued, then end the connection.
                co_await flush();
                co_return;
            }
        }
    }

    asio::awaitable<Go> answer(Step step) {
        for (;;) {
            if (auto* reply = std::get_if<Reply>(&step)) {
                core_.send_reply(*reply);
                co_return Go::on;
            }
            if (auto* need = std::get_if<NeedBody>(&step)) {
                core_.read_body();
                auto body = co_await collect_body();
                if (!body) co_return Go::stop;
                step = context_.routes.resume(std::move(*need), std::move(*body));
                continue;
            }
            auto reply = co_await run_action(std::move(std::get<Action>(step)));
            if (!reply) co_return Go::stop;
            core_.send_reply(*reply);
            co_return Go::on;
        }
    }

    // The whole body, or the transport's description of why it could not be
    // received; nothing when the connection itself failed.
    asio::awaitable<std::optional<BodyResult>> collect_body() {
        std::string body;
        for (;;) {
            http1::Event event = core_.next();
            if (auto* data = std::get_if<http1::BodyData>(&event)) {
                body.append(data->bytes);
            } else if (std::holds_alternative<http1::BodyEnd>(event)) {
                co_return BodyResult{std::move(body)};
            } else if (auto* failed = std::get_if<http1::BodyFailed>(&event)) {
                co_return BodyResult{BodyError::from_connection(failed->cause)};
            } else if (std::holds_alternative<http1::NeedInput>(event)) {
                // "100 Continue" goes out before the client is waited for.
                if (!co_await flush() || !co_await read()) co_return std::nullopt;
            } else {
                co_return std::nullopt;
            }
        }
    }

    // Runs a handler while reading on, so that the client's end of input ends
    // the connection at once. Nothing when the connection ended first.
    asio::awaitable<std::optional<Reply>> run_action(Action action) {
        if (!action.may_block()) co_return co_await perform_action(std::move(action), context_);
        // Replies already queued are not held back by a slow handler.
        if (!co_await flush()) co_return std::nullopt;

        struct Outcome {
            std::optional<Reply> reply;
            bool done = false;
            bool abandoned = false;
        };
        auto outcome = std::make_shared<Outcome>();
        // If this frame goes away first, the handler's completion must not
        // touch the socket or the timer.
        struct Abandon {
            std::shared_ptr<Outcome> o;
            ~Abandon() { o->abandoned = true; }
        } abandon{outcome};

        auto strand = co_await asio::this_coro::executor;
        asio::steady_timer wake(strand, asio::steady_timer::time_point::max());
        asio::co_spawn(strand, perform_action(std::move(action), context_),
                       asio::bind_executor(strand, [outcome, this, &wake](std::exception_ptr e, Reply r) {
                           if (outcome->abandoned) return;
                           outcome->done = true;
                           if (!e) outcome->reply = std::move(r);
                           asio::error_code ignored;
                           socket_.cancel(ignored);
                           wake.cancel();
                       }));
        bool input_open = true;
        while (!outcome->done) {
            auto space = core_.input_space();
            if (!input_open || space.empty()) {
                co_await wake.async_wait(use_tuple);
                continue;
            }
            auto [ec, n] = co_await socket_.async_read_some(asio::buffer(space.data(), space.size()), use_tuple);
            core_.commit_input(n);
            if (ec == asio::error::operation_aborted) continue;
            if (ec) {
                core_.feed_eof();
                input_open = false;
            }
            if (std::holds_alternative<http1::Closed>(core_.next())) co_return std::nullopt;
        }
        co_return std::move(outcome->reply);
    }

    asio::awaitable<bool> read() {
        auto space = core_.input_space();
        if (space.empty()) co_return false;
        auto [ec, n] = co_await socket_.async_read_some(asio::buffer(space.data(), space.size()), use_tuple);
        if (ec) {
            // A reset counts as the end of input: the core decides what that means.
            core_.feed_eof();
        } else {
            core_.commit_input(n);
        }
        co_return true;
    }

    // Replies usually fit in the socket's send buffer: a direct write then
    // costs one system call and no completion to wait for. Only what does not
    // fit is written asynchronously.
    asio::awaitable<bool> flush() {
        while (core_.has_output()) {
            auto out = core_.pending_output();
            asio::error_code ec;
            std::size_t n = socket_.write_some(asio::buffer(out.data(), out.size()), ec);
            if (ec == asio::error::would_block) {
                std::tie(ec, n) = co_await asio::async_write(socket_, asio::buffer(out.data(), out.size()), use_tuple);
            }
            if (ec) co_return false;
            core_.consume_output(n);
        }
        co_return true;
    }

    void close() {
        if (handed_over_) return;
        asio::error_code ec;
        socket_.shutdown(tcp::socket::shutdown_send, ec);
        // Closing a socket with unread input makes the system send a reset,
        // which can destroy the reply before the client has read it. Discard
        // what has already arrived (without waiting for more) first.
        socket_.non_blocking(true, ec);
        std::array<char, 16384> sink;
        for (std::size_t discarded = 0; !ec && discarded < http1::max_buffered_input;) {
            discarded += socket_.read_some(asio::buffer(sink), ec);
        }
        socket_.close(ec);
    }

    tcp::socket socket_;
    const ServeContext& context_;
    http1::Connection core_;
    bool handed_over_ = false;
};

asio::awaitable<void> serve_on_strand(tcp::socket socket, const ServeContext& context) {
    Http1Driver driver(std::move(socket), context);
    co_await driver.run();
}

}  // namespace

asio::awaitable<void> serve_connection(tcp::socket socket, const ServeContext& context) {
    // A handler's completion and the connection's reads meet on one strand.
    auto strand = asio::make_strand(socket.get_executor());
    co_await asio::co_spawn(strand, serve_on_strand(std::move(socket), context), asio::use_awaitable);
}

}  // namespace hub
