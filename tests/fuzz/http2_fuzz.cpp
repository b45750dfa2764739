// Feeds arbitrary frames to the HTTP/2 session after a valid preface and
// SETTINGS, answering every request as the connection driver would, and
// drains the output after every chunk so replies and flow control run too.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "http2_server.hpp"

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
    Handlers handlers;
    test_support::Http2Server server("0000000000000000000000000000000000000000000000000000000000000000", handlers);
    std::string out;
    auto feed = [&](std::string_view bytes) {
        server.receive(bytes);
        out.clear();
        while (server.session.pull_output(out, 1 << 16)) out.clear();
    };

    feed(opening);
    // The input in chunks whose sizes the input's first byte picks, so frames
    // also arrive split.
    std::string_view rest(reinterpret_cast<const char*>(data), size);
    std::size_t chunk = rest.empty() ? 1 : 1 + static_cast<std::uint8_t>(rest.front()) * 4;
    while (!rest.empty() && !server.session.finished()) {
        feed(rest.substr(0, chunk));
        rest.remove_prefix(std::min(chunk, rest.size()));
    }
    return 0;
}
