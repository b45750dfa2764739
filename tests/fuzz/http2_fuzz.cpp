// Feeds arbitrary frames to the HTTP/2 session after a valid preface and
// SETTINGS, answering every request as the connection driver would, and
// drains the output after every chunk so replies and flow control run too.
#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>

#include "http2/http2_session.hpp"

namespace {

class Handlers final : public hub::Handlers {
public:
    std::string start(hub::StartParams p) override { return p.path + p.arg; }
    std::string stop() override { return "stopped"; }
    std::string logs() override { return std::string(20000, 'l'); }  // more than one frame
};

constexpr std::string_view opening =
    "PRI * HTTP/2.0\r\n\r\nSM\r\n\r\n"
    "\x00\x00\x00\x04\x00\x00\x00\x00\x00";  // empty SETTINGS

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const hub::RouteTable routes("0000000000000000000000000000000000000000000000000000000000000000");
    Handlers handlers;
    hub::Http2Session session;
    std::map<hub::http2::StreamId, hub::NeedBody> pending;
    std::string out;

    auto take = [&](hub::http2::StreamId id, hub::Step step) {
        if (auto* need = std::get_if<hub::NeedBody>(&step)) {
            pending.insert_or_assign(id, std::move(*need));
            session.want_body(id);
            return;
        }
        session.discard_body(id);
        if (auto* action = std::get_if<hub::Action>(&step))
            session.submit_reply(id, hub::RouteTable::perform(std::move(*action), handlers));
        else
            session.submit_reply(id, std::get<hub::Reply>(std::move(step)));
    };
    auto feed = [&](std::string_view bytes) {
        session.receive(bytes);
        for (auto events = session.take_events(); !events.empty(); events = session.take_events()) {
            for (auto& e : events) {
                if (auto* head = std::get_if<hub::http2::StreamHead>(&e)) {
                    take(head->stream, routes.begin({head->method, head->target, head->content_type}));
                } else if (auto& body = std::get<hub::http2::StreamBody>(e); pending.count(body.stream)) {
                    auto need = std::move(pending.at(body.stream));
                    pending.erase(body.stream);
                    take(body.stream, routes.resume(std::move(need), std::move(body.body)));
                }
            }
        }
        out.clear();
        while (session.pull_output(out, 1 << 16)) out.clear();
    };

    feed(opening);
    // The input in chunks whose sizes the input's first byte picks, so frames
    // also arrive split.
    std::string_view rest(reinterpret_cast<const char*>(data), size);
    std::size_t chunk = rest.empty() ? 1 : 1 + static_cast<std::uint8_t>(rest.front()) * 4;
    while (!rest.empty() && !session.finished()) {
        feed(rest.substr(0, chunk));
        rest.remove_prefix(std::min(chunk, rest.size()));
    }
    return 0;
}
