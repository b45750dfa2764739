#pragma once
// The route table: ping, start, stop, logs, tried in that order for every
// request. Routing is pure; the only side effects are the handlers' own, and
// those run only through perform(), so a connection layer can choose the
// thread a blocking handler runs on.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "rejection.hpp"
#include "reply.hpp"
#include "start_params.hpp"

namespace hub {

struct RequestHead {
    std::string_view method;
    std::string_view target;                      // as received: origin-form or absolute-form
    std::optional<std::string_view> content_type;  // value of the first Content-Type field
};

// The start route accepted method, path and content type and now needs the
// whole body. Hand it to RouteTable::resume once it has been collected.
struct NeedBody {
    RejectionAccumulator rejections;
    std::size_t next_route = 0;
    std::string method;  // what the routes after start still test
    std::string word;
};

struct BodyError {
    std::string description;  // the transport's description of the failure

    // The description every connection layer gives: a fixed lead, then the cause.
    static BodyError from_connection(std::string_view cause) {
        return {"error reading a body from connection: " + std::string(cause)};
    }
};
using BodyResult = std::variant<std::string, BodyError>;

// A handler call, made by perform().
struct Action {
    enum class Kind { Start, Stop, Logs };
    Kind kind;
    StartParams params;  // Start only

    // Start hashes a whole file and launches a process; stop waits for a
    // process to end. Logs only copies a few kilobytes under a lock.
    bool may_block() const { return kind != Kind::Logs; }
};

using Step = std::variant<Reply, NeedBody, Action>;

// What the handlers do; the service's own set lives with the launcher.
class Handlers {
public:
    virtual ~Handlers() = default;
    virtual std::string start(StartParams params) = 0;
    virtual std::string stop() = 0;
    virtual std::string logs() = 0;
};

// What a route matches in a request target (origin-form or absolute-form):
// the first segment of its path, without the query or fragment.
std::string_view route_word(std::string_view target);

class RouteTable {
public:
    // The digest's text must outlive the table and every reply it makes: the
    // ping reply refers to it rather than copying it.
    explicit RouteTable(std::string_view allowed_digest) : digest_(allowed_digest) {}

    Step begin(const RequestHead& head) const;
    Step resume(NeedBody pending, BodyResult body) const;
    static Reply perform(Action action, Handlers& handlers);

private:
    Step run_routes(std::string_view method, std::string_view word, std::optional<std::string_view> content_type,
                    std::size_t from, RejectionAccumulator acc) const;
    std::string_view digest_;
};

}  // namespace hub
