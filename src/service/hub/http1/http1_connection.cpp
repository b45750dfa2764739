#include "http1_connection.hpp"

#include <algorithm>
#include <bit>
#include <charconv>
#include <cstring>
#include <limits>

#include "http_date.hpp"

namespace hub::http1 {

namespace {

using Table = std::array<bool, 256>;

constexpr Table make_table(bool (*pred)(unsigned char)) {
    Table t{};
    for (int c = 0; c < 256; ++c) t[c] = pred(static_cast<unsigned char>(c));
    return t;
}

// RFC 9110 tchar: method and field-name characters.
constexpr Table tchar = make_table([](unsigned char c) {
    if ((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) return true;
    return std::string_view("!#$%&'*+-.^_`|~").find(static_cast<char>(c)) != std::string_view::npos;
});
// Request target: visible ASCII. Anything else (controls, DEL, raw 8-bit
// bytes) cannot be part of a URI reference.
constexpr Table target_char = make_table([](unsigned char c) { return c > 0x20 && c < 0x7f; });
// Field value: HTAB, visible ASCII, space, and obs-text.
constexpr Table value_char = make_table([](unsigned char c) { return c == '\t' || (c >= 0x20 && c != 0x7f); });

bool is(const Table& t, char c) { return t[static_cast<unsigned char>(c)]; }

// Eight bytes at a time, for the long runs of a head (targets, field
// values): a mask function marks, in the high bit of each byte, every byte
// that may end the run or be wrong. Its lowest mark is always a true one
// (the borrows of the subtraction tricks below only run upwards), so the
// skip stops exactly there on a little-endian machine, and at the start of
// the word elsewhere; the byte loop after it decides what the byte means.
constexpr std::uint64_t ones = 0x0101010101010101ull, highs = 0x8080808080808080ull;

constexpr std::uint64_t bytes_below(std::uint64_t x, std::uint8_t n) { return (x - ones * n) & ~x & highs; }
constexpr std::uint64_t bytes_equal(std::uint64_t x, std::uint8_t b) { return bytes_below(x ^ (ones * b), 1); }

template <class Marks>
std::size_t skip_unmarked(std::string_view in, std::size_t i, Marks marks) {
    while (in.size() - i >= 8) {
        std::uint64_t x;
        std::memcpy(&x, in.data() + i, 8);
        if (const std::uint64_t m = marks(x)) {
            if constexpr (std::endian::native == std::endian::little)
                i += static_cast<std::size_t>(std::countr_zero(m) / 8);
            return i;
        }
        i += 8;
    }
    return i;
}

// Not value_char, or HTAB (left to the byte loop).
constexpr std::uint64_t value_marks(std::uint64_t x) { return bytes_below(x, 0x20) | bytes_equal(x, 0x7f); }
// Not target_char.
constexpr std::uint64_t target_marks(std::uint64_t x) {
    return bytes_below(x, 0x21) | (x & highs) | bytes_equal(x, 0x7f);
}
static_assert(value_marks(0x7e20'4142'4344'4546ull) == 0 && target_marks(0x7e21'4142'4344'4546ull) == 0);
static_assert(value_marks(0x4141'4141'4141'7f41ull) == 0x8000 && target_marks(0x4141'4141'4141'2041ull) == 0x8000);

char lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool iequals(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (lower(a[i]) != lower(b[i])) return false;
    return true;
}

std::string_view trim_ows(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
    return s;
}

// Calls f(element) for each comma-separated element, trimmed of white space.
template <class F>
void for_each_element(std::string_view list, F f) {
    for (;;) {
        auto comma = list.find(',');
        f(trim_ows(list.substr(0, comma)));
        if (comma == std::string_view::npos) return;
        list.remove_prefix(comma + 1);
    }
}

// The longest text of a number in a reply head.
constexpr std::size_t max_number_text = std::numeric_limits<std::uint64_t>::digits10 + 1;
// The fixed text of a reply head (separators and field names) with its two
// numbers, status and content length, at their longest.
constexpr std::size_t max_fixed_head_text =
    std::string_view(" \r\ncontent-type: \r\nconnection: keep-alive\r\ncontent-length: \r\ndate: \r\n\r\n").size() +
    2 * max_number_text;

int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Head scanner states.
enum ScanState : int {
    s_lead, s_lead_lf, s_method, s_target, s_version, s_line_lf, s_field, s_field_lf, s_name, s_value_ws, s_value,
    s_value_lf, s_complete, s_bad, s_bad_version, s_too_many
};

constexpr std::string_view version_prefix = "HTTP/1.";

}  // namespace

// ------------------------------------------------------------------ body

BodyDecoder BodyDecoder::length(std::uint64_t n) {
    BodyDecoder d;
    d.remaining_ = n;
    return d;
}

BodyDecoder BodyDecoder::chunked() {
    BodyDecoder d;
    d.chunked_ = true;
    return d;
}

std::string_view BodyDecoder::eof_cause() const {
    if (chunked_ && state_ != Chunk::data) return "unexpected EOF during chunk size line";
    return "end of file before message length reached";
}

BodyDecoder::Result BodyDecoder::decode(std::string_view in) {
    using K = Result::Kind;
    auto result = [](K kind, std::size_t consumed, std::string_view data = {}) {
        Result r{kind, 0, {}, {}};
        r.consumed = consumed;
        r.data = data;
        return r;
    };
    auto fail = [](std::size_t at, std::string_view cause) {
        Result r{K::error, 0, {}, {}};
        r.consumed = at;
        r.cause = cause;
        return r;
    };
    if (!chunked_) {
        if (remaining_ == 0) return result(K::done, 0);
        if (in.empty()) return result(K::need_more, 0);
        std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(remaining_, in.size()));
        remaining_ -= n;
        return result(K::data, n, in.substr(0, n));
    }
    std::size_t i = 0;
    while (state_ != Chunk::end) {
        if (state_ == Chunk::data) {
            if (i == in.size()) return result(K::need_more, i);
            std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(remaining_, in.size() - i));
            remaining_ -= n;
            if (remaining_ == 0) state_ = Chunk::data_cr;
            return result(K::data, i + n, in.substr(i, n));
        }
        if (i == in.size()) return result(K::need_more, i);
        char c = in[i++];
        switch (state_) {
            case Chunk::start: {
                int d = hex_value(c);
                if (d < 0) return fail(i, "Invalid chunk size line: missing size digit");
                remaining_ = static_cast<std::uint64_t>(d);
                state_ = Chunk::size;
                break;
            }
            case Chunk::size: {
                int d = hex_value(c);
                if (d >= 0) {
                    if (remaining_ > (UINT64_MAX >> 4)) return fail(i, "invalid chunk size: overflow");
                    remaining_ = remaining_ * 16 + static_cast<std::uint64_t>(d);
                } else if (c == ' ' || c == '\t') {
                    state_ = Chunk::size_lws;
                } else if (c == ';') {
                    state_ = Chunk::extension;
                } else if (c == '\r') {
                    state_ = Chunk::size_lf;
                } else {
                    return fail(i, "Invalid chunk size line: Invalid Size");
                }
                break;
            }
            case Chunk::size_lws:
                if (c == ';') state_ = Chunk::extension;
                else if (c == '\r') state_ = Chunk::size_lf;
                else if (c != ' ' && c != '\t') return fail(i, "Invalid chunk size linear white space");
                break;
            case Chunk::extension:
                // Extensions are ignored, but a bare LF inside one is refused:
                // a peer that ends lines with LF alone would read it differently.
                if (c == '\r') state_ = Chunk::size_lf;
                else if (c == '\n') return fail(i, "invalid chunk extension contains newline");
                else if (++extension_bytes_ >= chunk_extensions_limit) return fail(i, "chunk extensions over limit");
                break;
            case Chunk::size_lf:
                if (c != '\n') return fail(i, "Invalid chunk size LF");
                state_ = remaining_ == 0 ? Chunk::end_cr : Chunk::data;
                break;
            case Chunk::data_cr:
                if (c != '\r') return fail(i, "Invalid chunk body CR");
                state_ = Chunk::data_lf;
                break;
            case Chunk::data_lf:
                if (c != '\n') return fail(i, "Invalid chunk body LF");
                state_ = Chunk::start;
                break;
            case Chunk::end_cr:
                state_ = c == '\r' ? Chunk::end_lf : Chunk::trailer;
                break;
            case Chunk::trailer:
                if (c == '\r') state_ = Chunk::trailer_lf;
                break;
            case Chunk::trailer_lf:
                if (c != '\n') return fail(i, "Invalid trailer end LF");
                state_ = Chunk::end_cr;
                break;
            case Chunk::end_lf:
                if (c != '\n') return fail(i, "Invalid chunk end LF");
                state_ = Chunk::end;
                break;
            case Chunk::data:
            case Chunk::end:
                break;
        }
    }
    return result(K::done, i);
}

// ------------------------------------------------------------------ input

Connection::Connection() : input_(initial_read_size) {}

std::span<char> Connection::input_space() {
    std::size_t unconsumed = end_ - start_;
    if (unconsumed >= max_buffered_input || state_ == State::done) return {};
    std::size_t want = std::min(read_size_, max_buffered_input - unconsumed);
    if (input_.size() - end_ < want) {
        if (start_ > 0) {
            // Offsets into the current head are relative to start_, so moving
            // the unconsumed bytes to the front keeps them valid.
            std::memmove(input_.data(), input_.data() + start_, unconsumed);
            start_ = 0;
            end_ = unconsumed;
        }
        if (input_.size() - end_ < want)
            input_.resize(std::min(max_buffered_input, std::max(end_ + want, input_.size() * 2)));
    }
    last_offered_ = std::min(input_.size() - end_, max_buffered_input - unconsumed);
    return {input_.data() + end_, last_offered_};
}

void Connection::commit_input(std::size_t n) {
    end_ += n;
    // A read that filled all the room offered asks for a larger one next time.
    if (n != 0 && n == last_offered_ && read_size_ < max_buffered_input)
        read_size_ = std::min(read_size_ * 2, max_buffered_input);
    last_offered_ = 0;
}

std::size_t Connection::feed(std::string_view bytes) {
    std::size_t fed = 0;
    while (fed < bytes.size()) {
        auto space = input_space();
        if (space.empty()) break;
        std::size_t n = std::min(space.size(), bytes.size() - fed);
        std::memcpy(space.data(), bytes.data() + fed, n);
        commit_input(n);
        fed += n;
    }
    return fed;
}

void Connection::feed_eof() { input_ended_ = true; }

void Connection::consume_input(std::size_t n) {
    start_ += n;
    if (start_ == end_) start_ = end_ = 0;
}

// ------------------------------------------------------------------ events

Event Connection::next() {
    switch (state_) {
        case State::head:
            if (output_end_ - output_sent_ >= output_flush_threshold) return FlushOutput{};
            return parse_head();
        case State::answering:
            // End of input while a request is being answered ends the
            // connection at once; half-closed input is not supported. An end
            // of input already reported as a body failure is answered instead.
            if (input_ended_ && !eof_reported_) {
                state_ = State::done;
                return Closed{};
            }
            return AwaitingReply{};
        case State::body:
            return continue_body();
        case State::draining:
            for (;;) {
                auto r = body_.decode(buffered());
                consume_input(r.consumed);
                using K = BodyDecoder::Result::Kind;
                if (r.kind == K::data) continue;
                if (r.kind == K::done) {
                    state_ = State::head;
                    return next();
                }
                if (r.kind == K::need_more && !input_ended_) return NeedInput{};
                // A body that cannot be framed leaves no way to find the next request.
                state_ = State::done;
                return Closed{};
            }
        case State::closing:
        case State::done:
            state_ = State::done;
            return Closed{};
    }
    return Closed{};
}

Event Connection::continue_body() {
    using K = BodyDecoder::Result::Kind;
    auto r = body_.decode(buffered());
    consume_input(r.consumed);
    switch (r.kind) {
        case K::data:
            return BodyData{r.data};
        case K::done:
            state_ = State::answering;
            body_done_ = true;
            return BodyEnd{};
        case K::need_more:
            if (!input_ended_) return NeedInput{};
            state_ = State::answering;
            body_failed_ = true;
            eof_reported_ = true;
            return BodyFailed{body_.eof_cause()};
        case K::error:
            state_ = State::answering;
            body_failed_ = true;
            return BodyFailed{r.cause};
    }
    return Closed{};
}

Connection::HeadError Connection::scan_head(std::size_t& head_len) {
    const std::string_view in = buffered();
    const std::size_t n = in.size();
    std::size_t i = scan_pos_;
    int s = scan_state_;
    auto stop = [&](int state) {
        scan_state_ = state;
        scan_pos_ = i;
    };
    while (i < n) {
        char c = in[i];
        switch (s) {
            case s_lead:
                // Empty lines before a request line are ignored.
                if (c == '\r') s = s_lead_lf;
                else if (c != '\n') {
                    method_at_ = i;
                    s = s_method;
                    continue;
                }
                break;
            case s_lead_lf:
                if (c != '\n') return stop(s_bad), HeadError::bad_request;
                s = s_lead;
                break;
            case s_method:
                while (i < n && is(tchar, in[i])) ++i;
                if (i == n) continue;
                if (in[i] != ' ' || i == method_at_) return stop(s_bad), HeadError::bad_request;
                method_len_ = i - method_at_;
                target_at_ = i + 1;
                s = s_target;
                break;
            case s_target:
                i = skip_unmarked(in, i, target_marks);
                while (i < n && is(target_char, in[i])) ++i;
                if (i == n) continue;
                if (in[i] != ' ' || i == target_at_) return stop(s_bad), HeadError::bad_request;
                target_len_ = i - target_at_;
                version_at_ = i + 1;
                s = s_version;
                break;
            case s_version: {
                // "HTTP/1." (as much of it as has arrived), the minor version, the line's end.
                std::size_t k = i - version_at_;
                if (k == 0 && n - i > version_prefix.size() && in.substr(i, version_prefix.size()) == version_prefix) {
                    i += version_prefix.size();  // the usual case: all of it at once
                    k = version_prefix.size();
                }
                while (i < n && k < version_prefix.size() && in[i] == version_prefix[k]) {
                    ++i;
                    ++k;
                }
                if (i == n) continue;
                c = in[i];
                if (k < version_prefix.size()) {
                    return stop(s_bad_version), HeadError::version;
                } else if (k == version_prefix.size()) {
                    if (c != '0' && c != '1') return stop(s_bad_version), HeadError::version;
                } else if (c == '\r') {
                    s = s_line_lf;
                } else if (c == '\n') {
                    s = s_field;
                } else {
                    return stop(s_bad_version), HeadError::version;
                }
                break;
            }
            case s_line_lf:
                if (c != '\n') return stop(s_bad), HeadError::bad_request;
                s = s_field;
                break;
            case s_field:
                if (c == '\r') {
                    s = s_field_lf;
                } else if (c == '\n') {
                    head_len = i + 1;
                    stop(s_complete);
                    return HeadError::none;
                } else if (field_count_ == max_header_fields) {
                    return stop(s_too_many), HeadError::too_large;
                } else if (is(tchar, c)) {
                    mark_ = i;
                    s = s_name;
                } else {
                    // Includes obsolete line folding (a line starting with white space).
                    return stop(s_bad), HeadError::bad_request;
                }
                break;
            case s_field_lf:
                if (c != '\n') return stop(s_bad), HeadError::bad_request;
                head_len = i + 1;
                stop(s_complete);
                return HeadError::none;
            case s_name:
                while (i < n && is(tchar, in[i])) ++i;
                if (i == n) continue;
                if (in[i] != ':') return stop(s_bad), HeadError::bad_request;
                fields_[field_count_].name_at = static_cast<std::uint32_t>(mark_);
                fields_[field_count_].name_len = static_cast<std::uint32_t>(i - mark_);
                s = s_value_ws;
                break;
            case s_value_ws:
                if (c != ' ' && c != '\t') {
                    mark_ = i;
                    s = s_value;
                    continue;
                }
                break;
            case s_value: {
                i = skip_unmarked(in, i, value_marks);
                while (i < n && is(value_char, in[i])) ++i;
                if (i == n) continue;
                char e = in[i];
                if (e != '\r' && e != '\n') return stop(s_bad), HeadError::bad_request;
                std::string_view value = trim_ows(in.substr(mark_, i - mark_));
                Field& f = fields_[field_count_];
                f.value_at = static_cast<std::uint32_t>(mark_);
                f.value_len = static_cast<std::uint32_t>(value.size());
                if (e == '\r') {
                    s = s_value_lf;
                } else {
                    ++field_count_;
                    s = s_field;
                }
                break;
            }
            case s_value_lf:
                if (c != '\n') return stop(s_bad), HeadError::bad_request;
                ++field_count_;
                s = s_field;
                break;
            case s_bad:
                return HeadError::bad_request;
            case s_bad_version:
                return HeadError::version;
            case s_too_many:
                return HeadError::too_large;
            case s_complete:
                return HeadError::none;
        }
        ++i;
    }
    stop(s);
    if (s == s_bad) return HeadError::bad_request;
    if (s == s_bad_version) return HeadError::version;
    if (s == s_too_many) return HeadError::too_large;
    head_len = 0;
    return HeadError::none;
}

Event Connection::parse_head() {
    if (end_ == start_) {
        if (!input_ended_) return NeedInput{};
        state_ = State::done;
        return Closed{};
    }
    std::size_t head_len = 0;
    HeadError error = scan_head(head_len);
    if (error == HeadError::none) {
        if (head_len != 0) return finish_head(head_len);
        // An incomplete head at the end of input is dropped without a reply.
        if (input_ended_) {
            state_ = State::done;
            return Closed{};
        }
        if (end_ - start_ >= max_buffered_input) return fail_head(431);
        return NeedInput{};
    }
    if (error == HeadError::too_large) return fail_head(431);
    if (first_request_) {
        // HTTP/2 with prior knowledge: a head that does not parse as HTTP/1
        // and begins with the connection preface.
        std::string_view seen = buffered();
        std::size_t k = std::min(seen.size(), http2_preface.size());
        if (seen.substr(0, k) == http2_preface.substr(0, k)) {
            if (k == http2_preface.size()) {
                state_ = State::done;
                std::string all(seen);
                consume_input(seen.size());
                return Http2Preface{std::move(all)};
            }
            if (!input_ended_) return NeedInput{};
        }
    }
    return fail_head(400);
}

Event Connection::finish_head(std::size_t head_len) {
    const std::string_view in = buffered();
    if (target_len_ > max_target_length) return fail_head(414);

    RequestHead head;
    head.method = in.substr(method_at_, method_len_);
    head.target = in.substr(target_at_, target_len_);
    head.version = in[version_at_ + version_prefix.size()] == '0' ? Version::http10 : Version::http11;
    const bool http11 = head.version == Version::http11;

    bool close_token = false, keep_alive_token = false, expect = false;
    bool has_te = false, te_chunked = false;
    std::optional<std::uint64_t> content_length;
    bool length_invalid = false;
    for (std::size_t k = 0; k < field_count_; ++k) {
        const Field& f = fields_[k];
        std::string_view name = in.substr(f.name_at, f.name_len);
        std::string_view value = in.substr(f.value_at, f.value_len);
        if (iequals(name, "content-type")) {
            if (!head.content_type) head.content_type = value;
        } else if (iequals(name, "content-length")) {
            // Every element of every Content-Length field must be the same number.
            for_each_element(value, [&](std::string_view e) {
                std::uint64_t v = 0;
                auto [end, ec] = std::from_chars(e.data(), e.data() + e.size(), v);
                if (e.empty() || ec != std::errc{} || end != e.data() + e.size() || e.front() == '+' ||
                    (content_length && *content_length != v)) {
                    length_invalid = true;
                    return;
                }
                content_length = v;
            });
        } else if (iequals(name, "transfer-encoding")) {
            has_te = true;
            // The last coding of the last field decides.
            auto comma = value.rfind(',');
            std::string_view last = trim_ows(comma == std::string_view::npos ? value : value.substr(comma + 1));
            te_chunked = iequals(last, "chunked");
        } else if (iequals(name, "connection")) {
            for_each_element(value, [&](std::string_view token) {
                if (iequals(token, "close")) close_token = true;
                else if (iequals(token, "keep-alive")) keep_alive_token = true;
            });
        } else if (iequals(name, "expect")) {
            if (iequals(value, "100-continue")) expect = true;
        }
    }
    if (length_invalid) return fail_head(400);
    if (has_te && (!http11 || !te_chunked)) return fail_head(400);

    head.keep_alive = http11 ? !close_token : (keep_alive_token && !close_token);
    // An HTTP/1.0 client cannot expect an interim reply.
    head.expect_continue = expect && http11;

    version_ = head.version;
    keep_alive_ = head.keep_alive;
    // A message with both framings may be an attempt at request smuggling:
    // the chunked coding wins and the connection is not reused.
    if (has_te && content_length) keep_alive_ = false;
    expect_continue_ = head.expect_continue;
    head_method_ = head.method == "HEAD";
    body_ = has_te ? BodyDecoder::chunked() : BodyDecoder::length(content_length.value_or(0));
    body_started_ = false;
    body_done_ = body_.empty();
    body_failed_ = false;
    eof_reported_ = false;
    state_ = State::answering;
    // The head's bytes stay in memory (the views above) until the next read
    // lands; the input from here on is the body.
    consume_input(head_len);
    scan_state_ = s_lead;
    scan_pos_ = 0;
    field_count_ = 0;
    return RequestReady{head};
}

Event Connection::fail_head(std::uint16_t status) {
    // The automatic reply to a malformed head; the connection ends with it.
    // The request's version may not even be known here.
    write_reply("HTTP/1.1 ", status, {}, false, 0, {});
    state_ = State::done;
    return Closed{};
}

void Connection::write_reply(std::string_view version, std::uint16_t status, std::string_view content_type,
                             bool keep_alive_field, std::size_t content_length, std::string_view body) {
    using namespace std::string_view_literals;
    const std::string_view reason = reason_phrase(status), date = http_date_now();
    // Room for the longest reply is made at once, so that each piece is a
    // plain copy.
    char* const begin = output_room(max_fixed_head_text + version.size() + reason.size() + content_type.size() +
                                    date.size() + body.size());
    char* to = begin;
    auto put = [&to](std::string_view piece) { to = std::copy(piece.begin(), piece.end(), to); };
    auto put_number = [&to](std::uint64_t n) { to = std::to_chars(to, to + max_number_text, n).ptr; };
    put(version);
    put_number(status);
    put(" "sv);
    put(reason);
    put("\r\n"sv);
    if (!content_type.empty()) {
        put("content-type: "sv);
        put(content_type);
        put("\r\n"sv);
    }
    if (keep_alive_field) put("connection: keep-alive\r\n"sv);
    put("content-length: "sv);
    put_number(content_length);
    put("\r\ndate: "sv);
    put(date);
    put("\r\n\r\n"sv);
    put(body);
    output_end_ += static_cast<std::size_t>(to - begin);
}

char* Connection::output_room(std::size_t n) {
    if (output_.size() - output_end_ < n) output_.resize(output_end_ + n);
    return output_.data() + output_end_;
}

// ------------------------------------------------------------------ answering

void Connection::read_body() {
    if (state_ != State::answering || body_started_) return;
    body_started_ = true;
    if (expect_continue_ && !body_done_) {
        std::memcpy(output_room(continue_line.size()), continue_line.data(), continue_line.size());
        output_end_ += continue_line.size();
    }
    state_ = State::body;
}

void Connection::send_reply(const Reply& reply) {
    if (state_ != State::answering && state_ != State::body) return;
    // The body of the request is what separates it from the next one: keep
    // the connection only if that body can still be framed. A client that
    // expected 100 Continue and never got it may not send its body at all.
    bool keep = keep_alive_ && !body_failed_ && !input_ended_ && !(expect_continue_ && !body_started_ && !body_done_);
    const bool http10 = version_ == Version::http10;
    // A reply to HEAD states the body's length but carries no body.
    write_reply(http10 ? "HTTP/1.0 " : "HTTP/1.1 ", reply.status, reply.content_type, keep && http10,
                reply.body.size(), head_method_ ? std::string_view() : reply.body.view());
    first_request_ = false;
    if (!keep) state_ = State::closing;
    else if (body_done_) state_ = State::head;
    else state_ = State::draining;
}

void Connection::consume_output(std::size_t n) {
    output_sent_ += n;
    if (output_sent_ >= output_end_) {
        output_sent_ = output_end_ = 0;
        // A large reply's room is not kept for the connection's lifetime.
        if (output_.capacity() > 4 * output_flush_threshold) std::string().swap(output_);
    }
}

}  // namespace hub::http1
