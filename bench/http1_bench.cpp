// The full HTTP/1 cycle of a GET /ping (parse, dispatch through the route
// table, reply head and body into the output buffer) against http_parser
// merely parsing the same bytes.
#include <benchmark/benchmark.h>
#include <http_parser.h>

#include <string>

#include "http1/http1_connection.hpp"
#include "routes.hpp"

namespace {

namespace http1 = hub::http1;

constexpr std::string_view digest = "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";

std::string request(int extra_fields) {
    std::string r = "GET /ping HTTP/1.1\r\nHost: 127.0.0.1:47890\r\n";
    for (int i = 1; i < extra_fields; ++i)
        r += "X-Field-" + std::to_string(i) + ": some value of a typical length " + std::to_string(i) + "\r\n";
    return r + "\r\n";
}

void ours(benchmark::State& state) {
    const std::string req = request(static_cast<int>(state.range(0)));
    hub::RouteTable routes(digest);
    http1::Connection c;  // one kept-alive connection for every request
    std::size_t written = 0;
    for (auto _ : state) {
        c.feed(req);
        auto e = c.next();
        auto& ready = std::get<http1::RequestReady>(e);
        auto step = routes.begin({ready.head.method, ready.head.target, ready.head.content_type});
        c.send_reply(std::get<hub::Reply>(step));
        if (!std::holds_alternative<http1::NeedInput>(c.next())) state.SkipWithError("unexpected event");
        written += c.pending_output().size();
        c.consume_output(c.pending_output().size());
    }
    benchmark::DoNotOptimize(written);
}

int on_complete(http_parser* p) {
    ++*static_cast<std::size_t*>(p->data);
    return 0;
}

void http_parser_only(benchmark::State& state) {
    const std::string req = request(static_cast<int>(state.range(0)));
    http_parser_settings settings;
    http_parser_settings_init(&settings);
    settings.on_message_complete = on_complete;
    http_parser parser;
    std::size_t messages = 0;
    http_parser_init(&parser, HTTP_REQUEST);
    parser.data = &messages;
    for (auto _ : state) {
        std::size_t n = http_parser_execute(&parser, &settings, req.data(), req.size());
        if (n != req.size()) state.SkipWithError("http_parser failed");
    }
    benchmark::DoNotOptimize(messages);
}

}  // namespace

// Arguments: header fields in the request (Host included).
BENCHMARK(ours)->Arg(1)->Arg(20)->Name("ping_cycle/ours");
BENCHMARK(http_parser_only)->Arg(1)->Arg(20)->Name("ping_parse/http_parser");

BENCHMARK_MAIN();
