// The server side of an HTTP/2 connection as the connection driver runs it,
// minus the sockets and the concurrency: every request is answered at once,
// through the route table, in the order its events come. Shared by the unit
// tests and the fuzz target.
#pragma once

#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "http2/http2_session.hpp"
#include "routes.hpp"

namespace test_support {

class Http2Server {
public:
    Http2Server(std::string_view digest, hub::Handlers& handlers) : routes_(digest), handlers_(handlers) {}

    hub::Http2Session session;
    std::vector<hub::http2::StreamBody> bodies;  // every body event seen

    // Hands `bytes` to the session and answers every event that follows,
    // including those that answering itself brings (a body that had already
    // arrived when the route asked for it).
    void receive(std::string_view bytes) {
        session.receive(bytes);
        for (auto events = session.take_events(); !events.empty(); events = session.take_events()) {
            for (auto& e : events) {
                if (auto* head = std::get_if<hub::http2::StreamHead>(&e)) {
                    step(head->stream, routes_.begin({head->method, head->target, head->content_type}));
                } else {
                    auto& body = std::get<hub::http2::StreamBody>(e);
                    bodies.push_back(body);
                    // A body comes only when asked for; at() throws if the session broke that.
                    auto need = std::move(pending_.at(body.stream));
                    pending_.erase(body.stream);
                    step(body.stream, routes_.resume(std::move(need), std::move(body.body)));
                }
            }
        }
    }

    // All the output the session has queued.
    std::string output() {
        std::string out;
        while (session.pull_output(out, 65536)) {
        }
        return out;
    }

private:
    void step(hub::http2::StreamId id, hub::Step step) {
        if (auto* need = std::get_if<hub::NeedBody>(&step)) {
            pending_.insert_or_assign(id, std::move(*need));
            session.want_body(id);
            return;
        }
        session.discard_body(id);
        if (auto* action = std::get_if<hub::Action>(&step))
            session.submit_reply(id, hub::RouteTable::perform(std::move(*action), handlers_));
        else
            session.submit_reply(id, std::get<hub::Reply>(std::move(step)));
    }

    hub::RouteTable routes_;
    hub::Handlers& handlers_;
    std::map<hub::http2::StreamId, hub::NeedBody> pending_;
};

}  // namespace test_support
