/*
 * Matches a request against four fixed routes in order and collects a rejection from each route
 * that refuses it. begin() runs from the first route. When start accepts the head, it returns
 * NeedBody holding the accumulator and the next index, and resume() either yields the start Action
 * or records the body failure and continues with the remaining routes.
 */
#include "routes.hpp"

#include <array>

#include "media_type.hpp"

namespace hub {

namespace {

struct Route {
    std::string_view word;
    std::string_view method;
};

// Tried in this order for every request.
constexpr std::array<Route, 4> routes{{
    {"ping", "GET"},
    {"start", "POST"},
    {"stop", "POST"},
    {"logs", "GET"},
}};
// Indices into routes. The switch in run_routes depends on this order, and any later index falls
// through to logs.
constexpr std::size_t ping_route = 0, start_route = 1, stop_route = 2;

}  // namespace

std::string_view route_word(std::string_view target) {
    // absolute-form: scheme "://" authority path
    if (!target.empty() && target.front() != '/') {
        if (auto scheme_end = target.find("://"); scheme_end != std::string_view::npos) {
            std::string_view rest = target.substr(scheme_end + 3);
            auto path_start = rest.find_first_of("/?#");
            target = path_start == std::string_view::npos ? std::string_view{} : rest.substr(path_start);
        }
    }
    // The path ends at the query or the fragment, and the word at the next
    // "/": nothing after the first segment is examined.
    if (!target.empty() && target.front() == '/') target.remove_prefix(1);
    std::size_t end = 0;
    while (end < target.size() && target[end] != '/' && target[end] != '?' && target[end] != '#') ++end;
    // A target of "/" or "" gives an empty word, which matches no route.
    return target.substr(0, end);
}

Step RouteTable::begin(const RequestHead& head) const {
    return run_routes(head.method, route_word(head.target), head.content_type, 0, {});
}

Step RouteTable::run_routes(std::string_view method, std::string_view word,
                            std::optional<std::string_view> content_type, std::size_t from,
                            RejectionAccumulator acc) const {
    for (std::size_t i = from; i < routes.size(); ++i) {
        const Route& route = routes[i];
        // Method is tested before word. For GET /start, ping and logs give NoMatch and start and
        // stop give WrongMethod, so the accumulator answers 405.
        if (method != route.method) {
            acc.add(RouteRejection::wrong_method());
            continue;
        }
        if (word != route.word) {
            acc.add(RouteRejection::no_match());
            continue;
        }
        switch (i) {
            case ping_route:
                return Reply{200, text_plain_utf8, ReplyBody::lasting(digest_)};
            case start_route:
                // The content type is tested before any body byte is read.
                if (!content_type_accepted(content_type)) {
                    acc.add(RouteRejection::unsupported_content_type());
                    continue;
                }
                // NeedBody owns copies of method and word so it does not depend on the head while
                // the body is read. Index i + 1 resumes after start.
                return NeedBody{std::move(acc), i + 1, std::string(method), std::string(word)};
            case stop_route:
                return Action{Action::Kind::Stop, {}};
            default:
                return Action{Action::Kind::Logs, {}};
        }
    }
    return std::move(acc).reply();
}

Step RouteTable::resume(NeedBody pending, BodyResult body) const {
    RejectionAccumulator acc = std::move(pending.rejections);
    if (auto* error = std::get_if<BodyError>(&body)) {
        acc.add(RouteRejection::body_read_failure(std::move(error->description)));
    } else {
        auto decoded = decode_start_params(std::get<std::string>(body));
        if (auto* params = std::get_if<StartParams>(&decoded)) return Action{Action::Kind::Start, std::move(*params)};
        acc.add(RouteRejection::body_decode_failure(std::move(std::get<DecodeError>(decoded).text)));
    }
    // Content type is nullopt because no remaining route tests it. The body's 400 (rank 402) then
    // outranks the NoMatch or WrongMethod that stop and logs add.
    return run_routes(pending.method, pending.word, std::nullopt, pending.next_route, std::move(acc));
}

Reply RouteTable::perform(Action action, Handlers& handlers) {
    switch (action.kind) {
        case Action::Kind::Start:
            return Reply{200, text_plain_utf8, handlers.start(std::move(action.params))};
        case Action::Kind::Stop:
            return Reply{200, text_plain_utf8, handlers.stop()};
        case Action::Kind::Logs:
            // The logs reply carries exactly one Content-Type: "text/plain".
            return Reply{200, text_plain, handlers.logs()};
    }
    // Reached only for a kind outside the enumeration, giving a default 200 with no body.
    return Reply{};
}

}  // namespace hub
