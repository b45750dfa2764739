/*
 * Drives http1::Connection through a test transcript with a real RouteTable and fixed handlers,
 * and compares the exact bytes written back. serve plays the socket driver's part: it pulls
 * events, routes each ready request and reads bodies when a route asks. It stops at the first
 * request for input, at a hand-over to HTTP/2, or at a close. check runs each case whole and byte
 * by byte with the input left open, so the replies must not depend on how the bytes arrive. Some
 * tests call Connection directly to see event order, interim replies, buffer limits and output
 * flushing.
 */
#include "http1/http1_connection.hpp"

#include <gtest/gtest.h>

#include <regex>

#include "http1_transcript.hpp"
#include "routes.hpp"

namespace {

namespace http1 = hub::http1;

// The route table is built from this value, and GET /ping answers with it as the body, as ping_ok
// shows.
constexpr std::string_view digest = "cd00000000000000000000000000000000000000000000000000000000000000";

// Each handler returns a fixed word, so a reply body shows which action the route table performed.
class FakeHandlers final : public hub::Handlers {
public:
    std::string start(hub::StartParams) override { return "started"; }
    std::string stop() override { return "stopped"; }
    std::string logs() override { return "line"; }
};

// The outcome of one serve run: the rewritten reply bytes and how the loop ended.
struct Served {
    std::string output;  // every date field reads "date: D"
    bool closed = false;
    std::optional<std::string> http2;  // bytes handed to the HTTP/2 side
};

// Reply heads carry the current time; rewriting each well-formed date field to "date: D" lets the
// expected outputs be fixed strings. A malformed date is left as it is and fails the comparison.
std::string without_dates(std::string s) {
    static const std::regex date("date: (Mon|Tue|Wed|Thu|Fri|Sat|Sun), \\d\\d (Jan|Feb|Mar|Apr|May|Jun|Jul|Aug|Sep|Oct|"
                                 "Nov|Dec) \\d{4} \\d\\d:\\d\\d:\\d\\d GMT\r\n");
    return std::regex_replace(s, date, "date: D\r\n");
}

// Serves `input` the way the socket driver does: the route table decides,
// handlers run at once, a collected body is echoed; input arrives in pieces of
// `piece` bytes, then (if `eof`) the end of input.
Served serve(std::string_view input, bool eof = true, std::size_t piece = SIZE_MAX) {
    hub::RouteTable routes(digest);
    FakeHandlers handlers;
    test_support::Http1Transcript t(input, piece, eof);
    http1::Connection& c = t.connection;
    Served out;
    // Used on every exit so the output is always date-normalised, including the early return when
    // a body never completes.
    auto finish = [&] {
        out.output = without_dates(std::move(t.output));
        return std::move(out);
    };
    for (;;) {
        http1::Event e = t.next();
        // NeedInput ends the run, because serve has no further input of its own to offer.
        if (std::holds_alternative<http1::NeedInput>(e)) {
            break;
        } else if (auto* r = std::get_if<http1::RequestReady>(&e)) {
            hub::Step step = routes.begin({r->head.method, r->head.target, r->head.content_type});
            // The loop continues while the route asks for the body. A collected body ends it with
            // an echo; a failure goes back to the route, whose next step may again be NeedBody.
            while (auto* need = std::get_if<hub::NeedBody>(&step)) {
                std::optional<hub::BodyResult> result = t.read_body();
                if (!result) return finish();  // the body never completes
                // The JSON decoding is not this layer's: a received body is
                // echoed back, a failure goes through the route table.
                if (auto* got = std::get_if<std::string>(&*result))
                    step = hub::Reply{200, hub::text_plain_utf8, "got " + *got};
                else
                    step = routes.resume(std::move(*need), std::move(*result));
            }
            // An Action is performed with the fake handlers to produce the reply; a Reply from the
            // route table is sent as it is.
            if (auto* action = std::get_if<hub::Action>(&step))
                c.send_reply(hub::RouteTable::perform(std::move(*action), handlers));
            else
                c.send_reply(std::get<hub::Reply>(step));
        } else if (auto* h2 = std::get_if<http1::Http2Preface>(&e)) {
            // The bytes already read are kept so tests can see exactly what would reach the HTTP/2
            // side.
            out.http2 = h2->already_read;
            break;
        } else if (std::holds_alternative<http1::Closed>(e)) {
            out.closed = true;
            break;
        } else {
            // Any other event, such as a request to flush output, is not expected for these small
            // inputs.
            ADD_FAILURE() << "unexpected event " << e.index();
            break;
        }
    }
    return finish();
}

// Builds the expected bytes in the order the connection writes them: status line, optional
// content-type, extra fields, content-length, date. With send_body false, as for HEAD, the length
// still counts the body but no body follows.
std::string reply(std::string_view status_line, std::string_view content_type, std::string_view body,
                  std::string_view extra = "", bool send_body = true) {
    std::string r(status_line);
    r += "\r\n";
    if (!content_type.empty()) r += "content-type: " + std::string(content_type) + "\r\n";
    r += extra;
    r += "content-length: " + std::to_string(body.size()) + "\r\ndate: D\r\n\r\n";
    if (send_body) r += body;
    return r;
}

const std::string ping_ok = reply("HTTP/1.1 200 OK", "text/plain; charset=utf-8", digest);
const std::string not_allowed = reply("HTTP/1.1 405 Method Not Allowed", "text/plain; charset=utf-8",
                                      "HTTP method not allowed");
const std::string stopped = reply("HTTP/1.1 200 OK", "text/plain; charset=utf-8", "stopped");
// Replies the connection makes by itself carry no content-type and an empty body.
std::string automatic(std::string_view status_line) { return std::string(status_line) + "\r\ncontent-length: 0\r\ndate: D\r\n\r\n"; }
const std::string bad_request = automatic("HTTP/1.1 400 Bad Request");

// A failed body read reaches the client as a 400 whose text nests the reader's cause inside fixed
// prefixes.
std::string body_read_error(std::string_view cause) {
    return reply("HTTP/1.1 400 Bad Request", "text/plain; charset=utf-8",
                 "Request body read error: error reading a body from connection: " + std::string(cause));
}

// Makes n distinct header lines, "x-f0: v", "x-f1: v" and so on, for testing the field count
// limit.
std::string fields(std::size_t n) {
    std::string s;
    for (std::size_t i = 0; i < n; ++i) s += "x-f" + std::to_string(i) + ": v\r\n";
    return s;
}

struct Case {
    std::string name;
    std::string input;
    std::string output;
    bool closed;  // with the input left open: did the connection end by itself?
};

// Each case is served whole and byte by byte, with the input left open, and
// must give the same bytes both ways.
void check(const std::vector<Case>& cases) {
    for (const Case& k : cases) {
        // SIZE_MAX hands over all input at once; 1 hands it over a byte at a time.
        for (std::size_t piece : {SIZE_MAX, std::size_t{1}}) {
            Served s = serve(k.input, false, piece);
            EXPECT_EQ(s.output, k.output) << k.name << " piece " << piece;
            EXPECT_EQ(s.closed, k.closed) << k.name << " piece " << piece;
        }
    }
}

// HTTP/1.1 stays open unless a close token appears in any Connection field, in any letter case.
// HTTP/1.0 closes unless keep-alive is asked for without close, and then the reply names
// keep-alive. Pipelined requests are answered in order. An unread body is skipped by its framing,
// and a malformed one ends the connection after the reply. When both framings are present, chunked
// is used and the connection closes after the reply.
TEST(Http1, PersistenceAndReplyHead) {
    check({
        {"1.1 default keeps", "GET /ping HTTP/1.1\r\nHost: x\r\n\r\n", ping_ok, false},
        {"1.1 close token", "GET /ping HTTP/1.1\r\nConnection: foo, CLOSE\r\n\r\n", ping_ok, true},
        {"1.1 close in second field", "GET /ping HTTP/1.1\r\nConnection: x\r\nconnection: close\r\n\r\n", ping_ok, true},
        {"1.0 default closes", "GET /ping HTTP/1.0\r\n\r\n",
         reply("HTTP/1.0 200 OK", "text/plain; charset=utf-8", digest), true},
        {"1.0 keep-alive", "GET /ping HTTP/1.0\r\nConnection: Keep-Alive\r\n\r\n",
         reply("HTTP/1.0 200 OK", "text/plain; charset=utf-8", digest, "connection: keep-alive\r\n"), false},
        {"1.0 keep-alive and close", "GET /ping HTTP/1.0\r\nConnection: keep-alive, close\r\n\r\n",
         reply("HTTP/1.0 200 OK", "text/plain; charset=utf-8", digest), true},
        {"1.0 rejection", "PUT / HTTP/1.0\r\n\r\n",
         reply("HTTP/1.0 405 Method Not Allowed", "text/plain; charset=utf-8", "HTTP method not allowed"), true},
        {"logs content type", "GET /logs HTTP/1.1\r\n\r\n", reply("HTTP/1.1 200 OK", "text/plain", "line"), false},
        {"HEAD gets the length, not the body", "HEAD /ping HTTP/1.1\r\n\r\n",
         reply("HTTP/1.1 405 Method Not Allowed", "text/plain; charset=utf-8", "HTTP method not allowed", "", false),
         false},
        {"pipelined in order", "GET /ping HTTP/1.1\r\n\r\nPOST /stop HTTP/1.1\r\n\r\nGET /nope HTTP/1.1\r\n\r\n",
         ping_ok + stopped + not_allowed, false},
        {"pipelined after 1.0 close", "GET /ping HTTP/1.0\r\n\r\nGET /ping HTTP/1.1\r\n\r\n",
         reply("HTTP/1.0 200 OK", "text/plain; charset=utf-8", digest), true},
        {"empty lines before a request, bare LF", "\r\n\nGET /ping HTTP/1.1\nA:  b \t\n\n", ping_ok, false},
        {"unread length body is skipped", "POST /stop HTTP/1.1\r\nContent-Length: 5\r\n\r\nhelloGET /ping HTTP/1.1\r\n\r\n",
         stopped + ping_ok, false},
        {"unread chunked body is skipped",
         "POST /stop HTTP/1.1\r\nTransfer-Encoding: gzip, chunked\r\n\r\n5;x=y\r\nhello\r\n0\r\nT: v\r\n\r\n"
         "GET /ping HTTP/1.1\r\n\r\n",
         stopped + ping_ok, false},
        {"unread malformed chunked body ends the connection",
         "POST /stop HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\nGET /ping HTTP/1.1\r\n\r\n", stopped, true},
        {"both framings: chunked wins, then close",
         "POST /stop HTTP/1.1\r\nContent-Length: 3\r\nTransfer-Encoding: chunked\r\n\r\n0\r\n\r\nGET /ping HTTP/1.1\r\n\r\n",
         stopped, true},
        {"equal lengths agree", "POST /stop HTTP/1.1\r\nContent-Length: 2, 2\r\ncontent-length: 2\r\n\r\nhi", stopped, false},
    });
}

// Each malformed head gets an automatic reply with no body, and the connection closes. A
// 65535-byte target is refused while 65534 bytes is routed. The field limit is 100, and a 101st
// field is refused even before it is complete.
TEST(Http1, MalformedHeadsGetAutomaticReplies) {
    const std::string uri_too_long = automatic("HTTP/1.1 414 URI Too Long");
    const std::string too_large = automatic("HTTP/1.1 431 Request Header Fields Too Large");
    check({
        {"control in method", "GE\x01T / HTTP/1.1\r\n\r\n", bad_request, true},
        {"leading space", " GET / HTTP/1.1\r\n\r\n", bad_request, true},
        {"empty target", "GET  HTTP/1.1\r\n\r\n", bad_request, true},
        {"DEL in target", "GET /a\x7f HTTP/1.1\r\n\r\n", bad_request, true},
        {"8-bit target", "GET /\xc3\xa9 HTTP/1.1\r\n\r\n", bad_request, true},
        {"version 1.2", "GET / HTTP/1.2\r\n\r\n", bad_request, true},
        {"lowercase version", "GET / http/1.1\r\n\r\n", bad_request, true},
        {"HTTP/2.0 without preface", "GET /ping HTTP/2.0\r\n\r\n", bad_request, true},
        {"no version", "GET /ping\r\n\r\n", bad_request, true},
        {"CR without LF", "GET / HTTP/1.1\rX\r\n\r\n", bad_request, true},
        {"space before colon", "GET / HTTP/1.1\r\nHost : x\r\n\r\n", bad_request, true},
        {"empty field name", "GET / HTTP/1.1\r\n: x\r\n\r\n", bad_request, true},
        {"obsolete folding", "GET / HTTP/1.1\r\nA: b\r\n c\r\n\r\n", bad_request, true},
        {"control in value", "GET / HTTP/1.1\r\nA: b\x01\r\n\r\n", bad_request, true},
        {"value CR without LF", "GET / HTTP/1.1\r\nA: b\rc\r\n\r\n", bad_request, true},
        {"TLS hello", std::string("\x16\x03\x01\x02\x00\x01\x00\x01\xfc\x03\x03", 11), bad_request, true},
        {"length not a number", "POST /stop HTTP/1.1\r\nContent-Length: abc\r\n\r\n", bad_request, true},
        {"negative length", "POST /stop HTTP/1.1\r\nContent-Length: -1\r\n\r\n", bad_request, true},
        {"signed length", "POST /stop HTTP/1.1\r\nContent-Length: +1\r\n\r\n", bad_request, true},
        {"empty length", "POST /stop HTTP/1.1\r\nContent-Length:\r\n\r\n", bad_request, true},
        {"length overflow", "POST /stop HTTP/1.1\r\nContent-Length: 18446744073709551616\r\n\r\n", bad_request, true},
        {"conflicting list", "POST /stop HTTP/1.1\r\nContent-Length: 1, 2\r\n\r\n", bad_request, true},
        {"conflicting fields", "POST /stop HTTP/1.1\r\nContent-Length: 1\r\nContent-Length: 2\r\n\r\n", bad_request, true},
        {"TE on 1.0", "POST /stop HTTP/1.0\r\nTransfer-Encoding: chunked\r\n\r\n", bad_request, true},
        {"TE not ending in chunked", "POST /stop HTTP/1.1\r\nTransfer-Encoding: chunked, gzip\r\n\r\n", bad_request, true},
        {"last TE field decides", "POST /stop HTTP/1.1\r\nTransfer-Encoding: chunked\r\nTransfer-Encoding: gzip\r\n\r\n",
         bad_request, true},
        {"error after a good request", "GET /ping HTTP/1.1\r\n\r\nGET / HTTP/9\r\n\r\n", ping_ok + bad_request, true},
        {"target of 65535 bytes", "GET /" + std::string(65534, 'a') + " HTTP/1.1\r\n\r\n", uri_too_long, true},
        {"target of 65534 bytes", "GET /" + std::string(65533, 'a') + " HTTP/1.1\r\n\r\n", not_allowed, false},
        {"101 fields", "GET /ping HTTP/1.1\r\n" + fields(101) + "\r\n", too_large, true},
        {"101st field still incomplete", "GET /ping HTTP/1.1\r\n" + fields(100) + "x", too_large, true},
        {"100 fields", "GET /ping HTTP/1.1\r\n" + fields(100) + "\r\n", ping_ok, false},
    });
}

// Long field values are scanned several bytes at a time: a byte that ends or
// spoils the value must be found wherever it falls, and where the value ends
// must not move. The Connection field shows the end: its last token counts.
TEST(Http1, FieldValueBytesAtEveryOffset) {
    // The expected reply when keep-alive is the last Connection token of an HTTP/1.0 request.
    const std::string kept = reply("HTTP/1.0 200 OK", "text/plain; charset=utf-8", digest, "connection: keep-alive\r\n");
    std::vector<Case> cases;
    // Every offset of a 24-byte value, so each bad or good byte lands in every position of a
    // multi-byte scan step.
    for (std::size_t at = 0; at < 24; ++at) {
        // NUL, other control bytes and DEL inside a value make the head malformed.
        for (char bad : {'\0', '\x01', '\x1f', '\x7f'}) {
            std::string value(24, 'v');
            value[at] = bad;
            cases.push_back({"bad byte " + std::to_string(static_cast<unsigned char>(bad)) + " at " + std::to_string(at),
                             "GET /ping HTTP/1.1\r\nA: " + value + "\r\n\r\n", bad_request, true});
        }
        // Tab, space and bytes of 0x80 and above are allowed; the value is the first Connection
        // token, so keep-alive after it must still be found.
        for (char good : {'\t', ' ', '\x80', '\xff'}) {
            std::string value(24, 'v');
            value[at] = good;
            cases.push_back({"good byte " + std::to_string(static_cast<unsigned char>(good)) + " at " + std::to_string(at),
                             "GET /ping HTTP/1.0\r\nConnection: " + value + ", keep-alive\r\n\r\n", kept, false});
        }
        // The comma moves one byte further each round, and the white space after keep-alive must
        // be trimmed for the token to match.
        cases.push_back({"keep-alive after " + std::to_string(at) + " bytes",
                         "GET /ping HTTP/1.0\r\nConnection: " + std::string(at, 'x') + ",keep-alive \t \r\n\r\n",
                         kept, false});
    }
    check(cases);
}

TEST(Http1, HeadMustCompleteWithinTheBufferLimit) {
    // A head of exactly the limit is served; one byte short of its end at the
    // limit is refused, whatever the pieces it arrives in.
    const std::string start = "GET /ping HTTP/1.1\r\nx: ";
    const std::string end = "\r\n\r\n";
    // The head is padded with v so its total, blank line included, equals max_buffered_input
    // exactly.
    std::string fits = start + std::string(http1::max_buffered_input - start.size() - end.size(), 'v') + end;
    ASSERT_EQ(fits.size(), http1::max_buffered_input);
    EXPECT_EQ(serve(fits, false).output, ping_ok);
    // The filler alone is as long as the limit, so the blank line cannot arrive within the buffer.
    std::string over = start + std::string(http1::max_buffered_input, 'v') + end;
    for (std::size_t piece : {SIZE_MAX, std::size_t{1000}}) {
        Served s = serve(over, false, piece);
        EXPECT_EQ(s.output, automatic("HTTP/1.1 431 Request Header Fields Too Large"));
        EXPECT_TRUE(s.closed);
    }
}

TEST(Http1, ChunkedBodyFailuresReachTheRoute) {
    // When a chunked body read fails, the route replies 400 with the reader's cause, and the
    // connection is expected to close. The extension limit applies across chunks: 10000 and 6384
    // bytes together are refused, as are 16384 bytes in one chunk.
    const std::string head = "POST /start HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n";
    struct BodyCase {
        std::string body;
        std::string_view cause;
    } cases[] = {
        {"5\r\nabc", "end of file before message length reached"},
        {"x\r\n", "Invalid chunk size line: missing size digit"},
        {"\r\n", "Invalid chunk size line: missing size digit"},
        {"10000000000000000\r\n", "invalid chunk size: overflow"},
        {"5", "unexpected EOF during chunk size line"},
        {"5;ext", "unexpected EOF during chunk size line"},
        {"5\r\nabcde", "unexpected EOF during chunk size line"},
        {"5\r\nabcde\r", "unexpected EOF during chunk size line"},
        {"0\r\nTrailer: x", "unexpected EOF during chunk size line"},
        {"0\r\n", "unexpected EOF during chunk size line"},
        {"5x\r\n", "Invalid chunk size line: Invalid Size"},
        {"5\n", "Invalid chunk size line: Invalid Size"},
        {"5 x\r\n", "Invalid chunk size linear white space"},
        {"5;a\nb", "invalid chunk extension contains newline"},
        {"5;" + std::string(16384, 'a'), "chunk extensions over limit"},
        {"1;" + std::string(10000, 'a') + "\r\nx\r\n1;" + std::string(6384, 'a') + "\r\ny\r\n0\r\n\r\n",
         "chunk extensions over limit"},
        {"5\rx", "Invalid chunk size LF"},
        {"5\r\nabcdeX", "Invalid chunk body CR"},
        {"5\r\nabcde\rX", "Invalid chunk body LF"},
        {"0\r\nA: b\rX", "Invalid trailer end LF"},
        {"0\r\n\rX", "Invalid chunk end LF"},
    };
    // Input ends after the body in each case, so the causes that name an unexpected end come from
    // the input running out.
    for (const auto& k : cases) {
        for (std::size_t piece : {SIZE_MAX, std::size_t{1}}) {
            Served s = serve(head + k.body, true, piece);
            EXPECT_EQ(s.output, body_read_error(k.cause)) << k.body.substr(0, 40) << " piece " << piece;
            EXPECT_TRUE(s.closed);
        }
    }
    // Well-formed: sizes in both cases, extensions just under the limit,
    // white space after the size, trailers; the next request follows.
    std::string good = head + "4;" + std::string(16381, 'e') + "\r\n[\"a\"\r\n6 \t; q\r\n,\"bc\"]\r\n0\r\nT: 1\r\nU: 2\r\n\r\n" +
                       "GET /ping HTTP/1.1\r\n\r\n";
    // The chunk payloads ["a" (4 bytes) and ,"bc"] (6 bytes) join into the echoed body, and the
    // pipelined ping still gets its reply.
    for (std::size_t piece : {SIZE_MAX, std::size_t{1}}) {
        Served s = serve(good, false, piece);
        EXPECT_EQ(s.output, reply("HTTP/1.1 200 OK", "text/plain; charset=utf-8", "got [\"a\",\"bc\"]") + ping_ok);
        EXPECT_FALSE(s.closed);
    }
}

TEST(Http1, LengthBodies) {
    const std::string head = "POST /start HTTP/1.1\r\nContent-Length: 9\r\n\r\n";
    // The 9-byte body is exactly ["a","b"], so the next request starts right after it even when
    // bytes arrive one at a time.
    Served whole = serve(head + "[\"a\",\"b\"]GET /ping HTTP/1.1\r\n\r\n", false, 1);
    EXPECT_EQ(whole.output, reply("HTTP/1.1 200 OK", "text/plain; charset=utf-8", "got [\"a\",\"b\"]") + ping_ok);
    // Input ends four bytes into a nine-byte body; the route's reply carries the end-of-file cause
    // and the connection closes.
    Served short_body = serve(head + "[\"a\"", true);
    EXPECT_EQ(short_body.output, body_read_error("end of file before message length reached"));
    EXPECT_TRUE(short_body.closed);
    // No framing at all: an empty body.
    Served empty = serve("POST /start HTTP/1.1\r\n\r\n", false);
    EXPECT_EQ(empty.output, reply("HTTP/1.1 200 OK", "text/plain; charset=utf-8", "got "));
    EXPECT_FALSE(empty.closed);
}

TEST(Http1, ContinueIsSentWhenTheBodyIsFirstRead) {
    // Calling Connection directly shows that the interim 100 reply waits until read_body is called
    // and the next event is pulled, and that the Expect value matches in any letter case.
    http1::Connection c;
    c.feed("POST /start HTTP/1.1\r\nExpect: 100-Continue\r\nContent-Length: 9\r\n\r\n");
    auto e = c.next();
    ASSERT_TRUE(std::holds_alternative<http1::RequestReady>(e));
    EXPECT_TRUE(std::get<http1::RequestReady>(e).head.expect_continue);
    EXPECT_EQ(c.pending_output(), "");
    c.read_body();
    EXPECT_TRUE(std::holds_alternative<http1::NeedInput>(c.next()));
    EXPECT_EQ(c.pending_output(), http1::continue_line);

    // In the table, an interim reply appears only for an HTTP/1.1 request whose non-empty body is
    // actually read.
    const std::string cont(http1::continue_line);
    struct {
        std::string input;
        std::string output;
        bool closed;
    } cases[] = {
        {"POST /start HTTP/1.1\r\nExpect: 100-continue\r\nContent-Length: 9\r\n\r\n[\"a\",\"b\"]",
         cont + reply("HTTP/1.1 200 OK", "text/plain; charset=utf-8", "got [\"a\",\"b\"]"), false},
        // Refused before the body is read: no interim reply, and the unsent
        // body leaves the connection unusable.
        {"POST /start HTTP/1.1\r\nContent-Type: text/plain\r\nExpect: 100-continue\r\nContent-Length: 9\r\n\r\n",
         reply("HTTP/1.1 415 Unsupported Media Type", "text/plain; charset=utf-8",
               "The request's content-type is not supported"),
         true},
        {"POST /stop HTTP/1.1\r\nExpect: 100-continue\r\nContent-Length: 9\r\n\r\n", stopped, true},
        // Nothing to wait for, or an HTTP/1.0 client: no interim reply.
        {"POST /start HTTP/1.1\r\nExpect: 100-continue\r\nContent-Length: 0\r\n\r\n",
         reply("HTTP/1.1 200 OK", "text/plain; charset=utf-8", "got "), false},
        {"POST /start HTTP/1.0\r\nExpect: 100-continue\r\nContent-Length: 9\r\n\r\n[\"a\",\"b\"]",
         reply("HTTP/1.0 200 OK", "text/plain; charset=utf-8", "got [\"a\",\"b\"]"), true},
    };
    for (const auto& k : cases) {
        Served s = serve(k.input, false, 1);
        EXPECT_EQ(s.output, k.output) << k.input;
        EXPECT_EQ(s.closed, k.closed) << k.input;
    }
}

TEST(Http1, EndOfInput) {
    // Before a request, or inside a head: closed without a reply.
    for (std::string input : {"", "\r\n", "GET /ping HTTP/1.1\r\nHost"}) {
        Served s = serve(input, true);
        EXPECT_EQ(s.output, "") << input;
        EXPECT_TRUE(s.closed);
    }
    // While a request is being answered: closed at once, no reply.
    http1::Connection c;
    c.feed("POST /stop HTTP/1.1\r\n\r\nGET /ping HTTP/1.1\r\n\r\n");
    ASSERT_TRUE(std::holds_alternative<http1::RequestReady>(c.next()));
    EXPECT_TRUE(std::holds_alternative<http1::AwaitingReply>(c.next()));
    c.feed_eof();
    EXPECT_TRUE(std::holds_alternative<http1::Closed>(c.next()));
    EXPECT_FALSE(c.has_output());
    EXPECT_TRUE(c.input_space().empty());
}

TEST(Http1, Http2PrefaceIsHandedOver) {
    const std::string preface(http1::http2_preface);
    // Nine further bytes follow the preface, so the whole-input run shows that they are handed
    // over too.
    const std::string settings("\x00\x00\x00\x04\x00\x00\x00\x00\x00", 9);
    for (std::size_t piece : {SIZE_MAX, std::size_t{1}}) {
        Served s = serve(preface + settings, false, piece);
        ASSERT_TRUE(s.http2) << piece;
        // Byte by byte, the preface is recognised as soon as it is complete.
        EXPECT_EQ(*s.http2, piece == 1 ? preface : preface + settings);
        EXPECT_EQ(s.output, "");
    }
    struct {
        std::string input;
        bool eof;
    } refused[] = {
        {"PRI * HTTP/2.0\r\n\r\n", true},                      // cut short
        {"PRI * HTTP/2.0\r\n\r\nXX\r\n\r\n", false},           // not the preface
        {"GET /ping HTTP/1.1\r\n\r\n" + preface, false},       // not at the start
    };
    // A preface cut short at end of input, a wrong tail, or a preface after an HTTP/1 request each
    // ends in a 400 and a close, with nothing handed over.
    for (const auto& k : refused) {
        Served s = serve(k.input, k.eof);
        EXPECT_FALSE(s.http2);
        EXPECT_TRUE(s.output.ends_with(bad_request)) << k.input;
        EXPECT_TRUE(s.closed);
    }
}

TEST(Http1, MemoryStaysBounded) {
    // While a request is answered the client may send on; only the limit is buffered.
    http1::Connection c;
    c.feed("POST /stop HTTP/1.1\r\n\r\n");
    ASSERT_TRUE(std::holds_alternative<http1::RequestReady>(c.next()));
    std::string flood(2 * http1::max_buffered_input, 'G');
    // feed reports how many bytes it took: with a request in progress it accepts up to
    // max_buffered_input and then has no space left.
    EXPECT_EQ(c.feed(flood), http1::max_buffered_input);
    EXPECT_TRUE(c.input_space().empty());

    // Many pipelined requests: the core asks for a flush before queueing more.
    const std::string one = "GET /logs HTTP/1.1\r\n\r\n";
    std::string many;
    while (many.size() < http1::max_buffered_input - 64) many += one;
    hub::RouteTable routes(digest);
    FakeHandlers handlers;
    http1::Connection p;
    ASSERT_EQ(p.feed(many), many.size());
    std::size_t replies = 0, most = 0;
    for (;;) {
        auto e = p.next();
        // The peak pending output, sampled after every event.
        most = std::max(most, p.pending_output().size());
        if (std::holds_alternative<http1::FlushOutput>(e)) {
            // Consuming all pending output stands in for a completed socket write.
            p.consume_output(p.pending_output().size());
        } else if (auto* r = std::get_if<http1::RequestReady>(&e)) {
            auto step = routes.begin({r->head.method, r->head.target, r->head.content_type});
            // GET /logs needs no body, so the route table yields an Action at once.
            p.send_reply(hub::RouteTable::perform(std::get<hub::Action>(std::move(step)), handlers));
            ++replies;
        } else {
            ASSERT_TRUE(std::holds_alternative<http1::NeedInput>(e));
            break;
        }
    }
    // Every buffered request got exactly one reply.
    EXPECT_EQ(replies * one.size(), many.size());
    // Pending output never runs more than 200 bytes past output_flush_threshold, so a flush is
    // requested before much more is queued.
    EXPECT_LT(most, http1::output_flush_threshold + 200);
}

}  // namespace
