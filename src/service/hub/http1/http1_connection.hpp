#pragma once
// The HTTP/1.0 and HTTP/1.1 side of a connection as a state machine without
// I/O: the driver feeds it the bytes it reads and the end of input, asks it for
// the next event, answers requests through it, and writes out what it
// produces. The same object serves the socket driver, the unit tests, the
// fuzzer and the benchmark.
//
// Memory per connection stays bounded: unconsumed input never exceeds
// max_buffered_input, and the core asks for a flush before queued replies grow
// past output_flush_threshold. Only the body that a route collects (the
// driver's own string) is unbounded.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "reply.hpp"

namespace hub::http1 {

inline constexpr std::size_t initial_read_size = 8192;
inline constexpr std::size_t max_buffered_input = 417792;  // a head must be complete within this
inline constexpr std::size_t max_header_fields = 100;
inline constexpr std::size_t max_target_length = 65534;
inline constexpr std::uint64_t chunk_extensions_limit = 16384;  // bytes per body
inline constexpr std::size_t output_flush_threshold = 65536;
inline constexpr std::string_view http2_preface = "PRI * HTTP/2.0\r\n\r\nSM\r\n\r\n";
inline constexpr std::string_view continue_line = "HTTP/1.1 100 Continue\r\n\r\n";

enum class Version { http10, http11 };

// A parsed request head. The views point into the connection's input buffer:
// valid until the next input_space() or feed() call.
struct RequestHead {
    std::string_view method;
    std::string_view target;
    Version version = Version::http11;
    std::optional<std::string_view> content_type;  // the first Content-Type field
    bool keep_alive = true;                        // as the request asked
    bool expect_continue = false;
};

// Events handed back by next().
struct NeedInput {};          // write pending output, then read (or feed_eof)
struct FlushOutput {};        // queued replies are large: write them before going on
struct RequestReady {         // answer with send_reply, reading the body first if needed
    RequestHead head;
};
struct BodyData {             // the next piece of the body being read (view into the buffer)
    std::string_view bytes;
};
struct BodyEnd {};
struct BodyFailed {           // the body cannot be received; the connection ends after the reply
    std::string_view cause;   // e.g. "end of file before message length reached"
};
struct AwaitingReply {};      // the request is being answered; keep reading to notice end of input
struct Http2Preface {         // the client speaks HTTP/2: hand every byte read so far to that side
    std::string already_read;
};
struct Closed {};             // write pending output, shut down sending, close

using Event = std::variant<NeedInput, FlushOutput, RequestReady, BodyData, BodyEnd, BodyFailed, AwaitingReply,
                           Http2Preface, Closed>;

// Framing of one request body: a byte count or the chunked coding. Used both
// to deliver a body to the route and to skip one that the route left unread.
class BodyDecoder {
public:
    static BodyDecoder length(std::uint64_t n);
    static BodyDecoder chunked();

    struct Result {
        enum class Kind { data, done, need_more, error } kind;
        std::size_t consumed = 0;  // input bytes used, framing included
        std::string_view data;     // kind == data: body bytes (within the input)
        std::string_view cause;    // kind == error
    };
    // Decodes from the start of `input`; returns at most one piece of data.
    Result decode(std::string_view input);
    // The cause when the input ends before the body does.
    std::string_view eof_cause() const;
    bool empty() const { return !chunked_ && remaining_ == 0; }
    bool is_chunked() const { return chunked_; }

private:
    enum class Chunk { start, size, size_lws, extension, size_lf, data, data_cr, data_lf, trailer, trailer_lf,
                       end_cr, end_lf, end };
    bool chunked_ = false;
    std::uint64_t remaining_ = 0;
    Chunk state_ = Chunk::start;
    std::uint64_t extension_bytes_ = 0;
};

class Connection {
public:
    Connection();

    // ---- input
    // Room for the next read; empty while the buffer holds max_buffered_input
    // unconsumed bytes (stop reading until next() consumes some).
    std::span<char> input_space();
    void commit_input(std::size_t n);
    // Copies through input_space, for tests and tools: returns how many bytes fit.
    std::size_t feed(std::string_view bytes);
    void feed_eof();

    // ---- events
    Event next();

    // ---- answering the current request (after RequestReady)
    // The route wants the body: next() now yields BodyData... then BodyEnd or
    // BodyFailed. Queues "100 Continue" first when the client asked for it.
    void read_body();
    // Queues the reply. The connection then goes on with the next request,
    // skipping whatever body the route left unread, or ends.
    void send_reply(const Reply& reply);

    // ---- output
    std::string_view pending_output() const {
        return std::string_view(output_.data() + output_sent_, output_end_ - output_sent_);
    }
    void consume_output(std::size_t n);
    bool has_output() const { return output_sent_ < output_end_; }

private:
    enum class State { head, answering, body, draining, closing, done };
    enum class HeadError { none, bad_request, uri_too_long, too_large, version };

    struct Field {
        std::uint32_t name_at, name_len, value_at, value_len;
    };

    Event parse_head();
    Event finish_head(std::size_t head_len);
    Event fail_head(std::uint16_t status);
    HeadError scan_head(std::size_t& head_len);
    // Queues a reply: status line, fields (content-length as given) and body.
    void write_reply(std::string_view version, std::uint16_t status, std::string_view content_type,
                     bool keep_alive_field, std::size_t content_length, std::string_view body);
    Event continue_body();
    void consume_input(std::size_t n);
    std::string_view buffered() const { return std::string_view(input_.data() + start_, end_ - start_); }

    // input buffer: [start_, end_) unconsumed
    std::vector<char> input_;
    std::size_t start_ = 0, end_ = 0;
    std::size_t read_size_ = initial_read_size;
    std::size_t last_offered_ = 0;
    bool input_ended_ = false;
    bool first_request_ = true;

    // head scanner (resumable; offsets relative to start_)
    int scan_state_ = 0;
    std::size_t scan_pos_ = 0;
    std::size_t mark_ = 0;
    std::size_t method_at_ = 0, method_len_ = 0, target_at_ = 0, target_len_ = 0;
    std::size_t version_at_ = 0;
    std::size_t field_count_ = 0;
    std::array<Field, max_header_fields> fields_{};

    // current request
    State state_ = State::head;
    Version version_ = Version::http11;
    bool keep_alive_ = true;
    bool expect_continue_ = false;
    bool head_method_ = false;
    bool body_started_ = false;
    bool body_done_ = true;
    bool body_failed_ = false;
    bool eof_reported_ = false;  // the end of input was already told as a body failure
    BodyDecoder body_ = BodyDecoder::length(0);

    // Room for `n` more bytes of output after output_end_; the caller moves
    // output_end_ past what it writes.
    char* output_room(std::size_t n);

    // The queued output is output_[output_sent_, output_end_). The string's
    // own size only grows: bytes past output_end_ are room already made, so
    // a reply is written without clearing its room first.
    std::string output_;
    std::size_t output_sent_ = 0;
    std::size_t output_end_ = 0;
};

}  // namespace hub::http1
