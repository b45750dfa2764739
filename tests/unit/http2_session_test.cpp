/*
 * Unit tests drive an HTTP/2 server session entirely in memory. An nghttp2 client session submits
 * requests. Client::exchange then passes the bytes each side produces to the other until both fall
 * silent, and the tests read the responses recorded per stream id. Raw frame helpers build and
 * split frames by hand for checks below the client library, such as the server's opening SETTINGS
 * and a GOAWAY after a connection error. The last test instead runs serve_http2 over a loopback
 * TCP socket, with a one-thread pool for handlers, to show that a blocked handler does not hold up
 * other streams.
 */
#include <gtest/gtest.h>
#include <nghttp2/nghttp2.h>

#include <cstring>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <asio.hpp>
#include <future>
#include <thread>

#include "http2/http2_session.hpp"
#include "http2/serve_http2.hpp"
#include "http2_server.hpp"

namespace {

// Sixty-four characters; the ping route answers with exactly this text, which is why a ping
// reply's content-length is 64.
constexpr std::string_view digest = "cd00000000000000000000000000000000000000000000000000000000000000";
// The fixed 24-byte HTTP/2 client preface; the raw-frame test sends it by hand, and the TCP test
// reads these 24 bytes off the socket before handing the connection over.
constexpr std::string_view preface = "PRI * HTTP/2.0\r\n\r\nSM\r\n\r\n";

// A raw frame as it went over the wire.
struct Frame {
    std::uint8_t type, flags;
    // Stream id with the reserved top bit already cleared by parse_frames; 0 addresses the
    // connection itself.
    std::int32_t stream;
    std::string payload;
};

// Splits bytes by the 9-byte frame header: a 24-bit payload length, type, flags and a 31-bit
// stream id. A trailing partial frame, or fewer than 9 bytes, is left unparsed without error, so
// callers must pass whole output. Example: header bytes 00 00 06 04 00 00 00 00 00 give a 6-byte
// SETTINGS payload on stream 0.
std::vector<Frame> parse_frames(std::string_view bytes) {
    std::vector<Frame> frames;
    while (bytes.size() >= 9) {
        auto b = [&](std::size_t i) { return static_cast<std::uint8_t>(bytes[i]); };
        std::size_t len = (b(0) << 16) | (b(1) << 8) | b(2);
        if (bytes.size() < 9 + len) break;
        // Masking the first id byte with 0x7f drops the reserved bit that receivers ignore.
        Frame f{b(3), b(4), static_cast<std::int32_t>(((b(5) & 0x7f) << 24) | (b(6) << 16) | (b(7) << 8) | b(8)),
                std::string(bytes.substr(9, len))};
        frames.push_back(std::move(f));
        bytes.remove_prefix(9 + len);
    }
    return frames;
}

// Reads four bytes as a big-endian value; the caller must supply at least four bytes.
std::uint32_t be32(std::string_view p) {
    auto b = [&](std::size_t i) { return static_cast<std::uint32_t>(static_cast<std::uint8_t>(p[i])); };
    return (b(0) << 24) | (b(1) << 16) | (b(2) << 8) | b(3);
}

// Inverse of parse_frames, writing length and stream id big-endian by shifting and truncating to
// char; the payload size must fit in 24 bits. Used to feed the server frames the client library
// would never send.
std::string raw_frame(std::uint8_t type, std::uint8_t flags, std::int32_t stream, std::string_view payload) {
    std::string f;
    f += static_cast<char>(payload.size() >> 16);
    f += static_cast<char>(payload.size() >> 8);
    f += static_cast<char>(payload.size());
    f += static_cast<char>(type);
    f += static_cast<char>(flags);
    f += static_cast<char>(stream >> 24);
    f += static_cast<char>(stream >> 16);
    f += static_cast<char>(stream >> 8);
    f += static_cast<char>(stream);
    f += payload;
    return f;
}

// Handlers that answer at once; their texts show which one ran.
class FakeHandlers final : public hub::Handlers {
public:
    // Each reply is a distinct fixed text, and start also echoes its parsed path and arg, so tests
    // can tell which handler ran.
    std::string start(hub::StartParams p) override { return "started " + p.path + " " + p.arg; }
    std::string stop() override { return "stopped"; }
    std::string logs() override { return "the logs"; }
};

// The server side with handlers that answer at once.
struct Server : test_support::Http2Server {
    // Every Server shares the one static FakeHandlers, so the handlers outlive any server built
    // from them.
    Server() : Http2Server(digest, handlers) {}
    static inline FakeHandlers handlers;
};

// An nghttp2 client session that records what it receives.
class Client {
public:
    // Everything recorded for one stream. Any callback creates the entry on first touch, so a
    // stream with no reply shows up as an empty, unclosed record.
    struct Response {
        std::vector<std::pair<std::string, std::string>> headers;
        std::string body;
        bool closed = false;
        std::uint32_t close_code = 0;
        // Returns the first field with that exact name, or the marker "<absent>", so tests can
        // assert that no reply headers arrived.
        std::string header(std::string_view name) const {
            for (auto& [n, v] : headers)
                if (n == name) return v;
            return "<absent>";
        }
    };

    // Builds a client session whose callbacks write into responses and goaway through the
    // user-data pointer this, then queues an empty SETTINGS frame. Nothing goes out until
    // pending_output runs, when the session emits the connection preface first.
    Client() {
        nghttp2_session_callbacks* cbs;
        nghttp2_session_callbacks_new(&cbs);
        nghttp2_session_callbacks_set_on_header_callback(
            cbs, [](nghttp2_session*, const nghttp2_frame* f, const std::uint8_t* n, std::size_t nl,
                    const std::uint8_t* v, std::size_t vl, std::uint8_t, void* u) {
                // Fields are stored in arrival order, so tests can check the exact order, as the
                // ping test does.
                static_cast<Client*>(u)->responses[f->hd.stream_id].headers.emplace_back(
                    std::string(reinterpret_cast<const char*>(n), nl), std::string(reinterpret_cast<const char*>(v), vl));
                return 0;
            });
        nghttp2_session_callbacks_set_on_data_chunk_recv_callback(
            cbs, [](nghttp2_session*, std::uint8_t, std::int32_t id, const std::uint8_t* d, std::size_t l, void* u) {
                static_cast<Client*>(u)->responses[id].body.append(reinterpret_cast<const char*>(d), l);
                return 0;
            });
        nghttp2_session_callbacks_set_on_stream_close_callback(
            cbs, [](nghttp2_session*, std::int32_t id, std::uint32_t code, void* u) {
                auto& r = static_cast<Client*>(u)->responses[id];
                r.closed = true;
                r.close_code = code;
                return 0;
            });
        nghttp2_session_callbacks_set_on_frame_recv_callback(
            cbs, [](nghttp2_session*, const nghttp2_frame* f, void* u) {
                // Only the last GOAWAY's error code is kept; it stays empty while the server sends
                // none.
                if (f->hd.type == NGHTTP2_GOAWAY) static_cast<Client*>(u)->goaway = f->goaway.error_code;
                return 0;
            });
        nghttp2_option* opt;
        nghttp2_option_new(&opt);
        // Outgoing header blocks may reach 64 MiB, so the oversized header lists of the 431 test
        // are submitted rather than refused on the client side.
        nghttp2_option_set_max_send_header_block_length(opt, 64u << 20);
        nghttp2_session_client_new2(&session_, cbs, this, opt);
        nghttp2_option_del(opt);
        nghttp2_session_callbacks_del(cbs);
        nghttp2_submit_settings(session_, NGHTTP2_FLAG_NONE, nullptr, 0);
    }
    ~Client() { nghttp2_session_del(session_); }

    // Submits a request and returns its stream id (1, 3, 5, ... in submission order), with the
    // pseudo-headers first and then extra in order. With neither body nor hold, HEADERS ends the
    // stream. An empty body string yields one empty DATA frame carrying END_STREAM. hold_body
    // leaves the stream open with no data. body must stay alive until an exchange has sent it.
    std::int32_t request(std::string method, std::string path, std::vector<std::pair<std::string, std::string>> extra = {},
                         const std::string* body = nullptr, bool hold_body = false) {
        std::vector<std::pair<std::string, std::string>> fields{
            {":method", method}, {":path", path}, {":scheme", "http"}, {":authority", "127.0.0.1"}};
        fields.insert(fields.end(), extra.begin(), extra.end());
        std::vector<nghttp2_nv> nva;
        for (auto& [n, v] : fields)
            nva.push_back({reinterpret_cast<std::uint8_t*>(n.data()), reinterpret_cast<std::uint8_t*>(v.data()),
                           n.size(), v.size(), NGHTTP2_NV_FLAG_NONE});
        nghttp2_data_provider provider{};
        provider.source.ptr = const_cast<std::string*>(body);
        provider.read_callback = [](nghttp2_session*, std::int32_t id, std::uint8_t* buf, std::size_t len,
                                    std::uint32_t* flags, nghttp2_data_source* src, void* u) -> ssize_t {
            auto* body = static_cast<const std::string*>(src->ptr);
            // The data source holds only the body pointer, so the bytes already sent are tracked
            // per stream in sent_. Example: a 200030-byte body read with len 16384 yields 16384
            // each time until a final 3422-byte read sets EOF.
            std::size_t& sent = static_cast<Client*>(u)->sent_[id];
            std::size_t n = std::min(len, body->size() - sent);
            std::memcpy(buf, body->data() + sent, n);
            sent += n;
            if (sent == body->size()) *flags |= NGHTTP2_DATA_FLAG_EOF;
            return static_cast<ssize_t>(n);
        };
        // Deferring on every read keeps the stream half-open, so the server waits for a body that
        // never comes until the test resets the stream.
        if (hold_body)
            provider.read_callback = [](nghttp2_session*, std::int32_t, std::uint8_t*, std::size_t, std::uint32_t*,
                                        nghttp2_data_source*, void*) -> ssize_t { return NGHTTP2_ERR_DEFERRED; };
        return nghttp2_submit_request(session_, nullptr, nva.data(), nva.size(),
                                      body || hold_body ? &provider : nullptr, nullptr);
    }

    // Moves bytes both ways until neither side has anything to say.
    void exchange(Server& server) {
        // Stops only after a full round in which neither side produced bytes; replies that make
        // the client emit WINDOW_UPDATE or SETTINGS ACK frames cause another round.
        for (;;) {
            std::string out = pending_output();
            if (!out.empty()) server.receive(out);
            std::string in = server.output();
            if (!in.empty()) receive(in);
            if (out.empty() && in.empty()) return;
        }
    }

    std::string pending_output() {
        std::string out;
        const std::uint8_t* data;
        // mem_send hands out queued bytes in chunks; 0 means nothing is left, and a negative error
        // also ends the loop.
        for (ssize_t n; (n = nghttp2_session_mem_send(session_, &data)) > 0;)
            out.append(reinterpret_cast<const char*>(data), static_cast<std::size_t>(n));
        return out;
    }
    void receive(std::string_view in) {
        // The session must consume every byte; a short count or an error code fails the test.
        ASSERT_EQ(nghttp2_session_mem_recv(session_, reinterpret_cast<const std::uint8_t*>(in.data()), in.size()),
                  static_cast<ssize_t>(in.size()));
    }

    nghttp2_session* session() { return session_; }
    // Keyed by stream id, as returned from request.
    std::map<std::int32_t, Response> responses;
    std::optional<std::uint32_t> goaway;

private:
    nghttp2_session* session_;
    std::map<std::int32_t, std::size_t> sent_;
};

// Content-type field that the start route accepts as JSON.
const std::pair<std::string, std::string> json{"content-type", "application/json"};

// One request on a connection of its own, answered in full.
Client::Response lone_request(std::string method, std::string path) {
    // A fresh server and client per call, so no stream or connection state carries over; the
    // response is returned by value.
    Server server;
    Client client;
    auto id = client.request(std::move(method), std::move(path));
    client.exchange(server);
    return client.responses[id];
}

TEST(Http2Session, OpensWithItsSettingsThenRaisesTheConnectionWindow) {
    hub::Http2Session session;
    std::string out;
    session.pull_output(out, 65536);
    auto frames = parse_frames(out);
    // Exactly two frames: the server's SETTINGS, then a connection-level WINDOW_UPDATE.
    ASSERT_EQ(frames.size(), 2u);
    EXPECT_EQ(frames[0].type, NGHTTP2_SETTINGS);
    EXPECT_EQ(frames[0].flags, 0);
    std::map<std::uint16_t, std::uint32_t> settings;
    // Each SETTINGS entry is 6 bytes, a 16-bit id then a 32-bit value; a partial trailing entry is
    // ignored.
    for (std::size_t i = 0; i + 6 <= frames[0].payload.size(); i += 6)
        settings[static_cast<std::uint16_t>((static_cast<std::uint8_t>(frames[0].payload[i]) << 8) |
                                            static_cast<std::uint8_t>(frames[0].payload[i + 1]))] =
            be32(std::string_view(frames[0].payload).substr(i + 2));
    std::map<std::uint16_t, std::uint32_t> expected{{NGHTTP2_SETTINGS_INITIAL_WINDOW_SIZE, 1048576},
                                                   {NGHTTP2_SETTINGS_MAX_FRAME_SIZE, 16384},
                                                   {NGHTTP2_SETTINGS_MAX_HEADER_LIST_SIZE, 16777216}};
    EXPECT_EQ(settings, expected);
    EXPECT_EQ(frames[1].type, NGHTTP2_WINDOW_UPDATE);
    EXPECT_EQ(frames[1].stream, 0);
    // The connection window starts at the protocol default 65535, so reaching 1048576 takes an
    // increment of 983041.
    EXPECT_EQ(be32(frames[1].payload), 1048576u - 65535u);
}

TEST(Http2Session, PingReplyCarriesTypeLengthAndDate) {
    auto r = lone_request("GET", "/ping");
    EXPECT_TRUE(r.closed);
    EXPECT_EQ(r.close_code, NGHTTP2_NO_ERROR);
    // Four fields in this order. The date is an IMF-fixdate, always 29 characters, as in "Sun, 06
    // Nov 1994 08:49:37 GMT".
    ASSERT_EQ(r.headers.size(), 4u);
    EXPECT_EQ(r.headers[0], (std::pair<std::string, std::string>{":status", "200"}));
    EXPECT_EQ(r.headers[1], (std::pair<std::string, std::string>{"content-type", "text/plain; charset=utf-8"}));
    EXPECT_EQ(r.headers[2], (std::pair<std::string, std::string>{"content-length", "64"}));
    EXPECT_EQ(r.headers[3].first, "date");
    EXPECT_EQ(r.headers[3].second.size(), 29u);
    EXPECT_EQ(r.body, digest);
}

TEST(Http2Session, RejectionsAndActionsOnOneConnection) {
    Server server;
    Client client;
    std::string not_json = "x";
    // All five requests are submitted before a single exchange, so they share one connection and
    // each is answered on its own stream.
    struct Case {
        std::int32_t id;
        const char* status;
        const char* body;
    } cases[] = {
        {client.request("PUT", "/x"), "405", "HTTP method not allowed"},
        {client.request("GET", "/"), "405", "HTTP method not allowed"},
        {client.request("POST", "/start", {{"content-type", "text/plain"}}, &not_json), "415",
         "The request's content-type is not supported"},
        {client.request("POST", "/stop"), "200", "stopped"},
        {client.request("GET", "/logs"), "200", "the logs"},
    };
    client.exchange(server);
    for (auto& c : cases) {
        auto& r = client.responses[c.id];
        EXPECT_EQ(r.header(":status"), c.status) << c.id;
        EXPECT_EQ(r.body, c.body) << c.id;
        // content-length is the body's byte count; for example, "stopped" gives 7.
        EXPECT_EQ(r.header("content-length"), std::to_string(std::string_view(c.body).size()));
    }
    // The logs reply is typed plain text without the charset suffix the ping reply carries.
    EXPECT_EQ(client.responses[cases[4].id].header("content-type"), "text/plain");
}

TEST(Http2Session, HeadGetsTheLengthButNoBody) {
    auto r = lone_request("HEAD", "/ping");
    // HEAD is not routed, so it gets 405; content-length still gives the 23 bytes of "HTTP method
    // not allowed" while no body bytes are sent.
    EXPECT_EQ(r.header(":status"), "405");
    EXPECT_EQ(r.header("content-length"), "23");
    EXPECT_EQ(r.body, "");
    EXPECT_EQ(r.close_code, NGHTTP2_NO_ERROR);
}

TEST(Http2Session, StartBodyIsCollectedWhole) {
    Server server;
    Client client;
    // Larger than a frame and than the protocol's default window; and one
    // sent with the headers alone.
    std::string big = R"({"path":"C:\\x.exe","arg":")" + std::string(200000, 'a') + "\"}";
    std::string empty;
    auto a = client.request("POST", "/start", {json}, &big);
    // No body pointer: HEADERS ends the stream, and the server must record an empty string for it.
    auto b = client.request("POST", "/start", {json});
    client.exchange(server);
    ASSERT_EQ(server.bodies.size(), 2u);
    std::map<std::int32_t, const std::string*> expected{{a, &big}, {b, &empty}};
    // Entries are matched by stream id rather than position; expected.at throws on a stream that
    // was never sent.
    for (auto& got : server.bodies) {
        auto* text = std::get_if<std::string>(&got.body);
        ASSERT_NE(text, nullptr);
        EXPECT_TRUE(*text == *expected.at(got.stream)) << got.stream << ": " << text->size() << " bytes";
    }
    // Each got the reply the route table gave for its body.
    for (auto id : {a, b}) EXPECT_NE(client.responses[id].header(":status"), "<absent>");
}

TEST(Http2Session, BodyOfAResetStreamIsAReadFailure) {
    Server server;
    Client client;
    auto id = client.request("POST", "/start", {json}, nullptr, true);  // the body never comes
    client.exchange(server);
    // The cancel arrives after the HEADERS, so the server's pending body read ends in a BodyError
    // that names the reset code.
    nghttp2_submit_rst_stream(client.session(), NGHTTP2_FLAG_NONE, id, NGHTTP2_CANCEL);
    client.exchange(server);
    ASSERT_EQ(server.bodies.size(), 1u);
    auto* error = std::get_if<hub::BodyError>(&server.bodies[0].body);
    ASSERT_NE(error, nullptr);
    EXPECT_EQ(error->description, "error reading a body from connection: CANCEL");
    // Nobody is left to answer on that stream, and nothing else was sent.
    EXPECT_EQ(client.responses[id].header(":status"), "<absent>");
    // A reset stream is not a connection failure; the session stays open.
    EXPECT_FALSE(server.session.finished());
}

TEST(Http2Session, ManyStreamsOnOneConnection) {
    Server server;
    Client client;
    std::vector<std::int32_t> ids;
    // Even indexes POST /stop and odd ones GET /ping; all 300 are queued before one exchange.
    for (int i = 0; i < 300; ++i) ids.push_back(client.request(i % 2 ? "GET" : "POST", i % 2 ? "/ping" : "/stop"));
    client.exchange(server);
    for (std::size_t i = 0; i < ids.size(); ++i) {
        auto& r = client.responses[ids[i]];
        EXPECT_EQ(r.header(":status"), "200");
        EXPECT_EQ(r.body, i % 2 ? std::string(digest) : "stopped");
    }
}

TEST(Http2Session, HeaderListOverTheLimitGets431) {
    // One 4000-byte field repeated: HPACK sends it once and then by index,
    // while the decoded list grows by 4037 bytes a copy.
    struct Case {
        int copies;
        const char* status;
    } cases[] = {{4100, "200"}, {4200, "431"}};
    // HPACK counts a decoded field as name + value + 32, here 5 + 4000 + 32 = 4037. 4100 copies
    // make 16551700 bytes, below the 16777216 list limit the server advertises; 4200 copies make
    // 16955400, above it. The four pseudo-headers add only 178 more.
    for (auto c : cases) {
        Server server;
        Client client;
        std::vector<std::pair<std::string, std::string>> fields(c.copies, {"x-big", std::string(4000, 'v')});
        auto id = client.request("GET", "/ping", fields);
        // A second request on the same connection shows that the 431 left the session usable.
        auto after = client.request("GET", "/ping");
        client.exchange(server);
        auto& r = client.responses[id];
        EXPECT_EQ(r.header(":status"), c.status) << c.copies;
        if (std::string_view(c.status) == "431") {
            EXPECT_EQ(r.body, "");
            EXPECT_EQ(r.header("content-length"), "0");
        }
        EXPECT_EQ(client.responses[after].header(":status"), "200");  // the connection carries on
    }
}

TEST(Http2Session, ConnectionErrorEndsWithGoaway) {
    Server server;
    // Drains the server's opening frames first, so the next output holds only its reaction. The
    // preface and an empty SETTINGS then bring the session past its handshake before the bad DATA
    // frame arrives.
    server.output();
    // DATA on stream 0 is a connection error.
    server.receive(std::string(preface) + raw_frame(NGHTTP2_SETTINGS, 0, 0, "") + raw_frame(NGHTTP2_DATA, 0, 0, "x"));
    auto frames = parse_frames(server.output());
    ASSERT_FALSE(frames.empty());
    EXPECT_EQ(frames.back().type, NGHTTP2_GOAWAY);
    // GOAWAY's payload starts with the 4-byte last stream id; the error code follows at offset 4.
    EXPECT_EQ(be32(std::string_view(frames.back().payload).substr(4)), NGHTTP2_PROTOCOL_ERROR);
    EXPECT_TRUE(server.session.finished());
}

TEST(Http2Session, MalformedRequestsResetTheirStreamsUntilTooMany) {
    Server server;
    Client client;
    // A connection-specific field, a line feed inside a value.
    std::vector<std::pair<std::string, std::string>> malformed[] = {{{"connection", "close"}}, {{"x-a", "1\n2"}}};
    std::vector<std::int32_t> ids;
    // 1024 requests alternate the two malformed kinds; each is reset with PROTOCOL_ERROR while the
    // connection stays up.
    for (int i = 0; i < 1024; ++i) ids.push_back(client.request("GET", "/ping", malformed[i % 2]));
    auto good = client.request("GET", "/ping");
    client.exchange(server);
    for (auto id : ids) EXPECT_EQ(client.responses[id].close_code, NGHTTP2_PROTOCOL_ERROR);
    EXPECT_EQ(client.responses[good].header(":status"), "200");
    EXPECT_FALSE(client.goaway);
    // The session counts these resets, and 1024 is still tolerated.
    EXPECT_EQ(server.session.protocol_error_resets(), 1024u);

    // The 1025th malformed request crosses the limit and ends the connection with
    // ENHANCE_YOUR_CALM.
    client.request("GET", "/ping", malformed[0]);
    client.exchange(server);
    EXPECT_EQ(client.goaway, NGHTTP2_ENHANCE_YOUR_CALM);
    EXPECT_TRUE(server.session.finished());
}

// Stop blocks until the test lets it go.
class GatedHandlers final : public hub::Handlers {
public:
    std::promise<void> gate;
    std::string start(hub::StartParams) override { return ""; }
    std::string stop() override {
        // Blocks its pool thread until the test sets the gate; a promise allows get_future only
        // once, so this handler serves a single stop.
        gate.get_future().wait();
        return "stopped";
    }
    std::string logs() override { return ""; }
};

TEST(ServeHttp2, SlowHandlerHoldsNoOtherStream) {
    asio::io_context io;
    // One thread runs the handlers, apart from the io thread that runs the connection.
    asio::thread_pool blocking(1);
    hub::RouteTable routes(digest);
    GatedHandlers handlers;
    hub::ServeContext context{routes, handlers, blocking.get_executor()};
    // Port 0 lets the system pick a free port; the client reads it back from local_endpoint.
    asio::ip::tcp::acceptor acceptor(io, {asio::ip::make_address("127.0.0.1"), 0});
    asio::co_spawn(
        io,
        [&]() -> asio::awaitable<void> {
            auto socket = co_await acceptor.async_accept(asio::use_awaitable);
            // As the protocol selection does: the preface has already been read.
            std::string already(preface.size(), '\0');
            // Consumes exactly the 24 preface bytes, which are then passed to serve_http2 as
            // already read.
            co_await asio::async_read(socket, asio::buffer(already), asio::use_awaitable);
            co_await hub::serve_http2(std::move(socket), std::move(already), context);
        },
        asio::detached);
    std::thread server([&] { io.run(); });

    asio::io_context client_io;
    asio::ip::tcp::socket socket(client_io);
    socket.connect(acceptor.local_endpoint());
    Client client;
    // Each round writes whatever the client has queued, then blocks on one read, so it relies on
    // the server sending something in each round until done holds.
    auto talk_until = [&](auto done) {
        char buf[65536];
        while (!done()) {
            asio::write(socket, asio::buffer(client.pending_output()));
            std::size_t n = socket.read_some(asio::buffer(buf));
            client.receive(std::string_view(buf, n));
        }
    };
    // stop is submitted first and blocks in its handler, yet ping's reply must complete while stop
    // still has no headers.
    auto stop = client.request("POST", "/stop");
    auto ping = client.request("GET", "/ping");
    talk_until([&] { return client.responses[ping].closed; });
    EXPECT_EQ(client.responses[ping].header(":status"), "200");
    EXPECT_EQ(client.responses[stop].header(":status"), "<absent>");

    // Releases the stop handler, whose reply can now be sent.
    handlers.gate.set_value();
    talk_until([&] { return client.responses[stop].closed; });
    EXPECT_EQ(client.responses[stop].body, "stopped");

    // The client's close ends the connection task, and with it the server's work.
    socket.close();
    acceptor.close();
    server.join();
    blocking.join();
}

}  // namespace
