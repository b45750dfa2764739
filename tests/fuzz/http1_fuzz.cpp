// Fuzzes the HTTP/1 connection core: any bytes, split anywhere, must neither
// break memory safety nor the core's bounds, and the split must not change
// what the connection does.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "http1_transcript.hpp"

namespace {

namespace http1 = hub::http1;

void check(bool ok) {
    if (!ok) std::abort();
}

// Replaces each date field's value (always 29 characters) so that two runs
// across a second boundary compare equal.
std::string mask_dates(std::string s) {
    for (auto at = s.find("\r\ndate: "); at != std::string::npos; at = s.find("\r\ndate: ", at + 1))
        if (at + 8 + 29 <= s.size()) s.replace(at + 8, 29, 29, 'D');
    return s;
}

// Serves `input` in pieces of `piece` bytes, then the end of input. POST
// requests have their body read; the reply tells what was received.
std::string serve(std::string_view input, std::size_t piece) {
    test_support::Http1Transcript t(input, piece);
    http1::Connection& c = t.connection;
    auto bounds = [&](http1::Connection& conn) {
        check(conn.pending_output().size() < http1::output_flush_threshold + 4096 + input.size());
        check(conn.input_space().size() <= http1::max_buffered_input);
    };
    t.watch = bounds;
    std::string transcript;
    for (;;) {
        http1::Event e = t.next();
        if (std::holds_alternative<http1::NeedInput>(e)) {
            transcript += "[stalled]";
            break;
        } else if (auto* r = std::get_if<http1::RequestReady>(&e)) {
            const http1::RequestHead& h = r->head;
            check(h.target.size() <= http1::max_target_length && !h.method.empty());
            transcript += "[req ";
            transcript += h.method;
            transcript += ' ';
            transcript += h.target;
            transcript += h.keep_alive ? " ka" : " close";
            transcript += h.expect_continue ? " expect]" : "]";
            hub::Reply reply{405, hub::text_plain_utf8, "no"};
            if (h.method == "POST") {
                auto body = t.read_body();
                check(body.has_value());
                if (auto* got = std::get_if<std::string>(&*body))
                    reply = {200, hub::text_plain_utf8, "got " + std::to_string(got->size())};
                else
                    reply = {400, hub::text_plain_utf8, std::get<hub::BodyError>(*body).description};
                transcript += "[body " + t.body_received + "]";
            }
            c.send_reply(reply);
        } else if (auto* h2 = std::get_if<http1::Http2Preface>(&e)) {
            check(h2->already_read.starts_with(http1::http2_preface));
            transcript += "[h2]";
            break;
        } else {
            check(std::holds_alternative<http1::Closed>(e));
            transcript += "[closed]";
            break;
        }
        bounds(c);
    }
    return transcript + mask_dates(t.output);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    std::size_t piece = data[0] % 16 + 1;
    std::string_view input(reinterpret_cast<const char*>(data) + 1, size - 1);
    check(serve(input, SIZE_MAX) == serve(input, piece));
    return 0;
}
