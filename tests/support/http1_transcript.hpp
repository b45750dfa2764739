// Drives an HTTP/1 connection from a byte string the way the socket driver
// does, minus the socket: the input arrives in pieces of a chosen size, then
// (if asked) the end of input, and everything the connection writes is
// collected. Shared by the unit tests and the fuzz target, which each decide
// how requests are answered.
#pragma once

#include <algorithm>
#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "http1/http1_connection.hpp"
#include "routes.hpp"

namespace test_support {

class Http1Transcript {
public:
    Http1Transcript(std::string_view input, std::size_t piece, bool eof = true)
        : input_(input), piece_(piece), eof_(eof) {}

    hub::http1::Connection connection;
    std::string output;  // everything written so far
    // Called with the connection each time its output is collected: where a
    // caller checks the connection's bounds.
    std::function<void(hub::http1::Connection&)> watch;
    std::string body_received;  // the bytes of the last body read, however far it got

    // Moves the pending output to `output`, then hands over the next piece of
    // input, or the end of input once. false: nothing more to give; the
    // connection would wait.
    bool more() {
        drain();
        if (fed_ < input_.size()) {
            std::size_t n = connection.feed(input_.substr(fed_, std::min(piece_, input_.size() - fed_)));
            fed_ += n;
            return n > 0;
        }
        if (eof_ && !ended_) {
            connection.feed_eof();
            ended_ = true;
            return true;
        }
        return false;
    }

    // The next event that is the caller's to handle: input and output are
    // taken care of, so this is a request, the HTTP/2 handover, the end
    // (its output collected), something unexpected, or NeedInput once the
    // input has run out.
    hub::http1::Event next() {
        for (;;) {
            hub::http1::Event e = connection.next();
            // Like the socket driver: a flush only writes; input (and the
            // end of input) is read only when the connection asks for it.
            if (std::holds_alternative<hub::http1::FlushOutput>(e)) {
                drain();
                continue;
            }
            if (std::holds_alternative<hub::http1::NeedInput>(e)) {
                if (!more()) return e;
                continue;
            }
            if (std::holds_alternative<hub::http1::Closed>(e)) drain();
            return e;
        }
    }

    // Reads the body of the request just announced, whole. nullopt: the
    // input ran out first, or the connection did something other than
    // deliver the body.
    std::optional<hub::BodyResult> read_body() {
        connection.read_body();
        body_received.clear();
        for (;;) {
            hub::http1::Event e = connection.next();
            if (auto* d = std::get_if<hub::http1::BodyData>(&e))
                body_received += d->bytes;
            else if (std::holds_alternative<hub::http1::BodyEnd>(e))
                return body_received;
            else if (auto* f = std::get_if<hub::http1::BodyFailed>(&e))
                return hub::BodyError::from_connection(f->cause);
            else if (!std::holds_alternative<hub::http1::NeedInput>(e) || !more())
                return std::nullopt;
        }
    }

private:
    void drain() {
        if (watch) watch(connection);
        output += connection.pending_output();
        connection.consume_output(connection.pending_output().size());
    }

    std::string_view input_;
    std::size_t piece_;
    bool eof_;
    std::size_t fed_ = 0;
    bool ended_ = false;
};

}  // namespace test_support
