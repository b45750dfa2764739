#pragma once
// The server side of one HTTP/2 connection, without I/O: bytes read from the
// client go in, request events come out, replies are submitted per stream and
// the bytes to write are pulled out. Framing, HPACK, flow control and the
// protocol's own checks are nghttp2's; this class adds what the service asks
// of a connection: its settings, its fixed connection window, the header list
// limit answered with 431, body collection for the streams whose route wants
// the body, and an end to connections that keep provoking stream resets.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <variant>
#include <vector>

#include "reply.hpp"
#include "routes.hpp"

struct nghttp2_session;

namespace hub {

namespace http2 {

inline constexpr std::uint32_t initial_window_size = 1048576;      // per stream, announced in SETTINGS
inline constexpr std::uint32_t connection_window_size = 1048576;   // raised to this right after our SETTINGS
inline constexpr std::uint32_t max_frame_size = 16384;
inline constexpr std::uint32_t max_header_list_size = 16777216;    // larger header blocks get 431
// Reply bodies stay in the stream's own Reply and nghttp2 copies at most one
// DATA frame from them at a time, so no stream ever holds more than this
// waiting to be sent.
inline constexpr std::size_t max_send_buffer_per_stream = 409600;
static_assert(max_frame_size <= max_send_buffer_per_stream);
// Past this many streams reset because the client broke the protocol on
// them, the connection is ended with GOAWAY ENHANCE_YOUR_CALM.
inline constexpr std::size_t max_protocol_error_resets = 1024;

using StreamId = std::int32_t;

// A stream's header block is complete; dispatch it. Exactly one of
// want_body() or discard_body() must follow before the next receive().
struct StreamHead {
    StreamId stream;
    std::string method;
    std::string target;                       // :path
    std::optional<std::string> content_type;  // the first content-type field
};

// The whole body of a stream whose body was wanted, or why it could not be read.
struct StreamBody {
    StreamId stream;
    BodyResult body;
};

using Event = std::variant<StreamHead, StreamBody>;

}  // namespace http2

class Http2Session {
public:
    // Queues our SETTINGS and the connection WINDOW_UPDATE.
    Http2Session();
    ~Http2Session();
    Http2Session(const Http2Session&) = delete;
    Http2Session& operator=(const Http2Session&) = delete;

    // Feeds bytes read from the client (the connection preface first).
    // Afterwards take_events() holds what they completed.
    void receive(std::string_view bytes);
    std::vector<http2::Event> take_events();

    // Answers a StreamHead: collect the stream's body and report it as a
    // StreamBody event, or drop whatever arrives for it.
    void want_body(http2::StreamId stream);
    void discard_body(http2::StreamId stream);

    // Sends the reply on the stream: HEADERS (":status", the content-type,
    // "content-length", "date"), then the body in DATA frames with END_STREAM.
    // A stream that is gone (reset, connection ended) is skipped.
    void submit_reply(http2::StreamId stream, Reply reply);

    // Appends pending output to out until at least `limit` bytes were added or
    // nothing is left; returns whether anything was added.
    bool pull_output(std::string& out, std::size_t limit);

    // The connection is over once nghttp2 wants neither to read nor to write
    // (after a GOAWAY, for instance) or a fatal error occurred.
    bool wants_read() const;
    bool finished() const;

    std::size_t protocol_error_resets() const { return protocol_error_resets_; }

private:
    struct Stream {
        enum class Body { Undecided, Wanted, Discarded };
        // request
        std::string method, target;
        std::optional<std::string> content_type;
        bool head_request = false;
        std::size_t header_list_size = 0;
        bool too_large = false;
        // body
        Body body_state = Body::Undecided;
        std::string body;
        bool body_complete = false;
        std::optional<std::uint32_t> closed_early;  // reset before the body was decided on
        // reply
        ReplyBody reply_body;
        std::size_t reply_sent = 0;
    };
    struct Callbacks;
    friend struct Callbacks;

    Stream* find(http2::StreamId id);
    void body_finished(http2::StreamId id, Stream& s);
    void stream_closed(http2::StreamId id, std::uint32_t error_code);
    void answer_too_large(http2::StreamId id);
    void submit(http2::StreamId id, Reply reply, bool head_request);

    nghttp2_session* session_ = nullptr;
    std::unordered_map<http2::StreamId, Stream> streams_;
    std::vector<http2::Event> events_;
    std::size_t protocol_error_resets_ = 0;
    bool calmed_ = false;  // GOAWAY for too many resets submitted
    bool fatal_ = false;
};

}  // namespace hub
