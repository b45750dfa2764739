#include "serve_http2.hpp"

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/experimental/as_tuple.hpp>
#include <asio/experimental/awaitable_operators.hpp>
#include <asio/steady_timer.hpp>
#include <asio/strand.hpp>
#include <asio/use_awaitable.hpp>
#include <asio/write.hpp>
#include <memory>
#include <unordered_map>

#include "http2_session.hpp"
#include "perform.hpp"

namespace hub {

namespace {

using asio::experimental::as_tuple;
constexpr auto use_tuple = as_tuple(asio::use_awaitable);

constexpr std::size_t read_chunk = 16384;
constexpr std::size_t write_batch = 65536;

// One HTTP/2 connection. Everything that touches the session runs on one
// strand: the reader, the writer and the per-stream tasks that wait for a
// handler, so a slow start or stop on one stream holds up no other stream.
class Connection : public std::enable_shared_from_this<Connection> {
public:
    Connection(asio::ip::tcp::socket socket, asio::strand<asio::any_io_executor> strand, const ServeContext& context)
        : socket_(std::move(socket)), strand_(std::move(strand)), context_(context), wake_(strand_) {
        wake_.expires_at(asio::steady_timer::time_point::max());
    }

    asio::awaitable<void> run(std::string already_read) {
        using namespace asio::experimental::awaitable_operators;
        asio::error_code ignored;
        socket_.non_blocking(true, ignored);  // for send_now()
        session_.receive(already_read);
        dispatch_events();
        send_now();
        co_await (read_loop() && write_loop());
        socket_.shutdown(asio::ip::tcp::socket::shutdown_both, ignored);
        socket_.close(ignored);
    }

private:
    asio::awaitable<void> read_loop() {
        std::string buffer(read_chunk, '\0');
        while (!closed_ && session_.wants_read()) {
            auto [ec, n] = co_await socket_.async_read_some(asio::buffer(buffer), use_tuple);
            if (ec) {
                // Client close or a socket error ends the connection at once.
                close();
                break;
            }
            session_.receive(std::string_view(buffer.data(), n));
            dispatch_events();
            send_now();
        }
        wake();
    }

    // Everything the session has to send, as one buffer: the frames of one
    // batch of requests (replies, SETTINGS acknowledgements, WINDOW_UPDATEs)
    // leave in one write.
    bool fill_output() {
        if (out_sent_ < out_.size()) return true;
        out_.clear();
        out_sent_ = 0;
        return session_.pull_output(out_, write_batch);
    }

    // Writes at once what the session has to send, without waiting: replies
    // usually fit in the socket's send buffer, and a direct write spares both
    // a completion and a wake-up of the write loop. What does not fit is left
    // to the write loop, as is everything while it has a write in flight.
    void send_now() {
        while (!closed_ && !writing_ && fill_output()) {
            asio::error_code ec;
            std::size_t n = socket_.write_some(asio::buffer(out_.data() + out_sent_, out_.size() - out_sent_), ec);
            if (ec == asio::error::would_block) break;
            if (ec) {
                close();
                return;
            }
            out_sent_ += n;
        }
        if (writing_ || out_sent_ < out_.size() || session_.finished()) wake();
    }

    asio::awaitable<void> write_loop() {
        while (!closed_) {
            if (fill_output()) {
                writing_ = true;
                auto [ec, n] = co_await asio::async_write(
                    socket_, asio::buffer(out_.data() + out_sent_, out_.size() - out_sent_), use_tuple);
                writing_ = false;
                if (ec) close();
                out_sent_ += n;
                continue;
            }
            if (session_.finished()) break;
            // Nothing to write: wait for input, a reply or the end.
            co_await wake_.async_wait(use_tuple);
        }
        // A reader still waiting for bytes has nothing more to do.
        close();
    }

    void wake() { wake_.cancel(); }

    void close() {
        if (closed_) return;
        closed_ = true;
        asio::error_code ignored;
        socket_.cancel(ignored);
        wake();
    }

    void dispatch_events() {
        // Answering an event may complete another (a body that had already
        // arrived when the route asked for it).
        for (auto events = session_.take_events(); !events.empty(); events = session_.take_events())
            for (auto& event : events) {
            if (auto* head = std::get_if<http2::StreamHead>(&event)) {
                RequestHead request{head->method, head->target, head->content_type};
                take_step(head->stream, context_.routes.begin(request));
            } else {
                auto& body = std::get<http2::StreamBody>(event);
                auto it = pending_.find(body.stream);
                if (it == pending_.end()) continue;
                NeedBody need = std::move(it->second);
                pending_.erase(it);
                take_step(body.stream, context_.routes.resume(std::move(need), std::move(body.body)));
            }
            }
    }

    void take_step(http2::StreamId stream, Step step) {
        if (auto* need = std::get_if<NeedBody>(&step)) {
            pending_.insert_or_assign(stream, std::move(*need));
            session_.want_body(stream);
            return;
        }
        session_.discard_body(stream);
        if (auto* reply = std::get_if<Reply>(&step)) {
            session_.submit_reply(stream, std::move(*reply));
            return;
        }
        asio::co_spawn(strand_, perform(shared_from_this(), stream, std::get<Action>(std::move(step))),
                       asio::detached);
    }

    // The handler runs wherever perform_action puts it; the reply is submitted
    // back on the connection's strand, even if the connection has ended by then.
    static asio::awaitable<void> perform(std::shared_ptr<Connection> self, http2::StreamId stream, Action action) {
        Reply reply = co_await perform_action(std::move(action), self->context_);
        if (self->closed_) co_return;
        self->session_.submit_reply(stream, std::move(reply));
        self->send_now();
    }

    asio::ip::tcp::socket socket_;
    asio::strand<asio::any_io_executor> strand_;
    const ServeContext& context_;
    Http2Session session_;
    asio::steady_timer wake_;
    std::unordered_map<http2::StreamId, NeedBody> pending_;
    std::string out_;           // pulled from the session; [out_sent_, end) not yet written
    std::size_t out_sent_ = 0;
    bool writing_ = false;      // the write loop has a write in flight
    bool closed_ = false;
};

}  // namespace

asio::awaitable<void> serve_http2(asio::ip::tcp::socket socket, std::string already_read, const ServeContext& context) {
    // The connection's tasks all run on one strand; the socket's and the
    // timer's completions follow the awaiting task onto it.
    auto strand = asio::make_strand(socket.get_executor());
    auto connection = std::make_shared<Connection>(std::move(socket), strand, context);
    co_await asio::co_spawn(strand, connection->run(std::move(already_read)), asio::use_awaitable);
}

}  // namespace hub
