/*
 * Runs the server side of one HTTP/2 connection on top of nghttp2, with no I/O of its own.
 * receive() feeds client bytes to nghttp2, whose callbacks fill a per-stream record in streams_
 * and queue StreamHead and StreamBody events in events_. The caller answers each head with
 * want_body() or discard_body() and later calls submit_reply(), whose DATA frames are read from
 * the record by read_reply. pull_output() drains the frames nghttp2 has ready and, once too many
 * client-fault resets have been sent, ends the connection with GOAWAY. fatal_ stops all further
 * input and output once nghttp2 reports an unrecoverable error.
 */
#include "http2_session.hpp"

#include <nghttp2/nghttp2.h>

#include <algorithm>
#include <charconv>
#include <cstring>
#include <new>
#include <utility>

#include "http_date.hpp"

namespace hub {

using namespace http2;

namespace {

// Enough CONTINUATION frames for a header block of the full header list size
// at our frame size, plus nghttp2's own default allowance. Anything longer is
// a flood and ends the connection.
constexpr std::size_t max_continuations = max_header_list_size / max_frame_size + 8;

// Resets that nghttp2 sends because the client broke the protocol on a stream.
bool client_fault(std::uint32_t error_code) {
    // Only these five codes count toward protocol_error_resets_; a reset with any other code, such
    // as NGHTTP2_CANCEL, is not counted.
    switch (error_code) {
        case NGHTTP2_PROTOCOL_ERROR:
        case NGHTTP2_FLOW_CONTROL_ERROR:
        case NGHTTP2_STREAM_CLOSED:
        case NGHTTP2_FRAME_SIZE_ERROR:
        case NGHTTP2_COMPRESSION_ERROR:
            return true;
        default:
            return false;
    }
}

// The returned entry only borrows the views, so they must outlive the submit call; in submit()
// they point at locals, the reply and the thread-local date text.
nghttp2_nv field(std::string_view name, std::string_view value) {
    // nghttp2 copies names and values on submission.
    return {reinterpret_cast<std::uint8_t*>(const_cast<char*>(name.data())),
            reinterpret_cast<std::uint8_t*>(const_cast<char*>(value.data())), name.size(), value.size(),
            NGHTTP2_NV_FLAG_NONE};
}

std::string_view as_view(const std::uint8_t* p, std::size_t n) { return {reinterpret_cast<const char*>(p), n}; }

}  // namespace

// nghttp2 calls back into the session through these; they never throw across
// the C boundary (allocation failure ends the connection instead).
struct Http2Session::Callbacks {
    // user_data is the `this` given to nghttp2_session_server_new2, which is why the session
    // cannot be copied.
    static Http2Session& self(void* user_data) { return *static_cast<Http2Session*>(user_data); }

    // A record is created only for request HEADERS, so later callbacks that get null from find()
    // are about trailers, pushes or unknown streams; a repeated id keeps its existing record.
    static int on_begin_headers(nghttp2_session*, const nghttp2_frame* frame, void* user_data) {
        if (frame->hd.type == NGHTTP2_HEADERS && frame->headers.cat == NGHTTP2_HCAT_REQUEST) {
            try {
                self(user_data).streams_.try_emplace(frame->hd.stream_id);
            } catch (const std::bad_alloc&) {
                return NGHTTP2_ERR_CALLBACK_FAILURE;
            }
        }
        return 0;
    }

    static int on_header(nghttp2_session*, const nghttp2_frame* frame, const std::uint8_t* name, std::size_t namelen,
                         const std::uint8_t* value, std::size_t valuelen, std::uint8_t, void* user_data) {
        // Trailers are checked by nghttp2 and otherwise ignored.
        if (frame->hd.type != NGHTTP2_HEADERS || frame->headers.cat != NGHTTP2_HCAT_REQUEST) return 0;
        Stream* s = self(user_data).find(frame->hd.stream_id);
        // Once a stream is over the limit, nothing more is stored or counted for it.
        if (!s || s->too_large) return 0;
        // The header list size as SETTINGS_MAX_HEADER_LIST_SIZE defines it.
        s->header_list_size += namelen + valuelen + 32;
        if (s->header_list_size > max_header_list_size) {
            s->too_large = true;
            // Returning 0 instead of an error lets nghttp2 finish decoding the block, so
            // on_frame_recv can still answer the stream with 431.
            return 0;
        }
        std::string_view n = as_view(name, namelen), v = as_view(value, valuelen);
        try {
            // A repeated :method or :path overwrites the earlier value, but only the first
            // content-type is kept.
            if (n == ":method") {
                s->method = v;
                s->head_request = v == "HEAD";
            } else if (n == ":path") {
                s->target = v;
            } else if (n == "content-type" && !s->content_type) {
                s->content_type.emplace(v);
            }
        } catch (const std::bad_alloc&) {
            return NGHTTP2_ERR_CALLBACK_FAILURE;
        }
        return 0;
    }

    // nghttp2 would drop a field it finds invalid (an uppercase name, a CR
    // or LF in a value) and go on; such a request is malformed and its
    // stream is reset instead.
    static int on_invalid_header(nghttp2_session*, const nghttp2_frame*, const std::uint8_t*, std::size_t,
                                 const std::uint8_t*, std::size_t, std::uint8_t, void*) {
        return NGHTTP2_ERR_TEMPORAL_CALLBACK_FAILURE;
    }

    static int on_frame_recv(nghttp2_session*, const nghttp2_frame* frame, void* user_data) {
        Http2Session& me = self(user_data);
        StreamId id = frame->hd.stream_id;
        bool end_stream = (frame->hd.flags & NGHTTP2_FLAG_END_STREAM) != 0;
        try {
            // method and head_request stay in the record after target and content_type are moved
            // out, because submit_reply still needs head_request.
            if (frame->hd.type == NGHTTP2_HEADERS && frame->headers.cat == NGHTTP2_HCAT_REQUEST) {
                Stream* s = me.find(id);
                if (!s) return 0;
                s->body_complete = end_stream;
                if (s->too_large) {
                    me.answer_too_large(id);
                } else {
                    me.events_.push_back(StreamHead{id, s->method, std::move(s->target), std::move(s->content_type)});
                }
            } else if ((frame->hd.type == NGHTTP2_DATA || frame->hd.type == NGHTTP2_HEADERS) && end_stream) {
                if (Stream* s = me.find(id)) {
                    s->body_complete = true;
                    me.body_finished(id, *s);
                }
            }
        } catch (const std::bad_alloc&) {
            return NGHTTP2_ERR_CALLBACK_FAILURE;
        }
        return 0;
    }

    static int on_data_chunk_recv(nghttp2_session*, std::uint8_t, std::int32_t stream_id, const std::uint8_t* data,
                                  std::size_t len, void* user_data) {
        Stream* s = self(user_data).find(stream_id);
        // Undecided streams still buffer their data, because their body may be wanted later.
        if (!s || s->body_state == Stream::Body::Discarded) return 0;
        try {
            s->body.append(as_view(data, len));
        } catch (const std::bad_alloc&) {
            return NGHTTP2_ERR_CALLBACK_FAILURE;
        }
        return 0;
    }

    static int on_stream_close(nghttp2_session*, std::int32_t stream_id, std::uint32_t error_code, void* user_data) {
        try {
            self(user_data).stream_closed(stream_id, error_code);
        } catch (const std::bad_alloc&) {
            return NGHTTP2_ERR_CALLBACK_FAILURE;
        }
        return 0;
    }

    static int on_frame_send(nghttp2_session*, const nghttp2_frame* frame, void* user_data) {
        if (frame->hd.type == NGHTTP2_RST_STREAM && client_fault(frame->rst_stream.error_code))
            ++self(user_data).protocol_error_resets_;
        return 0;
    }

    // Copies from reply_body starting at reply_sent, at most `length` bytes per call. With a
    // 40000-byte body and a length of 16384, the calls return 16384, 16384 and 7232, and the last
    // sets EOF.
    static ssize_t read_reply(nghttp2_session*, std::int32_t stream_id, std::uint8_t* buf, std::size_t length,
                              std::uint32_t* data_flags, nghttp2_data_source*, void* user_data) {
        Stream* s = self(user_data).find(stream_id);
        if (!s) return NGHTTP2_ERR_TEMPORAL_CALLBACK_FAILURE;
        std::string_view body = s->reply_body.view();
        std::size_t n = std::min(length, body.size() - s->reply_sent);
        std::memcpy(buf, body.data() + s->reply_sent, n);
        s->reply_sent += n;
        if (s->reply_sent == body.size()) *data_flags |= NGHTTP2_DATA_FLAG_EOF;
        return static_cast<ssize_t>(n);
    }
};

namespace {

// Frees the callbacks and options on every exit from the constructor, thrown or not; the session
// is created before they go.
struct CallbacksHolder {
    nghttp2_session_callbacks* p = nullptr;
    ~CallbacksHolder() { nghttp2_session_callbacks_del(p); }
};
struct OptionHolder {
    nghttp2_option* p = nullptr;
    ~OptionHolder() { nghttp2_option_del(p); }
};

}  // namespace

Http2Session::Http2Session() {
    CallbacksHolder cbs;
    OptionHolder opt;
    if (nghttp2_session_callbacks_new(&cbs.p) != 0 || nghttp2_option_new(&opt.p) != 0) throw std::bad_alloc();
    nghttp2_session_callbacks_set_on_begin_headers_callback(cbs.p, &Callbacks::on_begin_headers);
    nghttp2_session_callbacks_set_on_header_callback(cbs.p, &Callbacks::on_header);
    nghttp2_session_callbacks_set_on_invalid_header_callback(cbs.p, &Callbacks::on_invalid_header);
    nghttp2_session_callbacks_set_on_frame_recv_callback(cbs.p, &Callbacks::on_frame_recv);
    nghttp2_session_callbacks_set_on_data_chunk_recv_callback(cbs.p, &Callbacks::on_data_chunk_recv);
    nghttp2_session_callbacks_set_on_stream_close_callback(cbs.p, &Callbacks::on_stream_close);
    nghttp2_session_callbacks_set_on_frame_send_callback(cbs.p, &Callbacks::on_frame_send);
    // With the shown sizes this is 16777216 / 16384 + 8 = 1032 frames.
    nghttp2_option_set_max_continuations(opt.p, max_continuations);
    if (nghttp2_session_server_new2(&session_, cbs.p, this, opt.p) != 0) throw std::bad_alloc();

    // No SETTINGS_MAX_CONCURRENT_STREAMS: streams are not limited.
    const nghttp2_settings_entry settings[] = {
        {NGHTTP2_SETTINGS_INITIAL_WINDOW_SIZE, initial_window_size},
        {NGHTTP2_SETTINGS_MAX_FRAME_SIZE, max_frame_size},
        {NGHTTP2_SETTINGS_MAX_HEADER_LIST_SIZE, max_header_list_size},
    };
    // The connection window is raised once and kept there: nghttp2's automatic
    // WINDOW_UPDATEs give back what was received as soon as half of the window
    // is used, so the window stays at this size rather than adapting.
    if (nghttp2_submit_settings(session_, NGHTTP2_FLAG_NONE, settings, std::size(settings)) != 0 ||
        nghttp2_session_set_local_window_size(session_, NGHTTP2_FLAG_NONE, 0,
                                              static_cast<std::int32_t>(connection_window_size)) != 0) {
        // The destructor does not run when a constructor throws, so the session is freed here.
        nghttp2_session_del(session_);
        throw std::bad_alloc();
    }
}

Http2Session::~Http2Session() { nghttp2_session_del(session_); }

// The pointer stays valid until that entry is erased.
Http2Session::Stream* Http2Session::find(StreamId id) {
    auto it = streams_.find(id);
    return it == streams_.end() ? nullptr : &it->second;
}

void Http2Session::receive(std::string_view bytes) {
    if (fatal_) return;
    // Any bytes nghttp2 consumed before a failure are not reported; the connection is simply
    // marked fatal.
    auto rv = nghttp2_session_mem_recv(session_, reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
    // Non-fatal protocol errors come back as a queued GOAWAY; a negative result
    // (bad preface, flood, CONTINUATION overflow, allocation failure) leaves
    // nothing worth sending.
    if (rv < 0) fatal_ = true;
}

// Leaves events_ empty for the next receive().
std::vector<Event> Http2Session::take_events() { return std::exchange(events_, {}); }

void Http2Session::want_body(StreamId id) {
    Stream* s = find(id);
    if (!s) return;
    // The stream closed before its body was all in, so the route receives an error instead, and
    // the record goes now because no close callback will come again.
    if (s->closed_early && !s->body_complete) {
        events_.push_back(StreamBody{id, BodyError::from_connection(nghttp2_http2_strerror(*s->closed_early))});
        streams_.erase(id);
        return;
    }
    s->body_state = Stream::Body::Wanted;
    // A body that is already complete is reported at once, which adds an event while the caller is
    // still dispatching.
    if (s->body_complete) body_finished(id, *s);
    // A stream that closed early with a complete body has just been reported, and nothing else
    // will erase its record.
    if (s->closed_early) streams_.erase(id);
}

void Http2Session::discard_body(StreamId id) {
    Stream* s = find(id);
    if (!s) return;
    if (s->closed_early) {
        streams_.erase(id);
        return;
    }
    s->body_state = Stream::Body::Discarded;
    // Swapping with an empty string releases the buffer's capacity, which clear() would keep.
    std::string().swap(s->body);
}

void Http2Session::body_finished(StreamId id, Stream& s) {
    // Only a Wanted body is reported, and only once: it is marked Discarded afterwards, so
    // stream_closed reports no error for it.
    if (s.body_state != Stream::Body::Wanted) return;
    events_.push_back(StreamBody{id, std::move(s.body)});
    s.body_state = Stream::Body::Discarded;
    std::string().swap(s.body);
}

void Http2Session::stream_closed(StreamId id, std::uint32_t error_code) {
    Stream* s = find(id);
    if (!s) return;
    // The record is kept so the answer to its head event can still find it; closed_early holds the
    // code even when it is NGHTTP2_NO_ERROR.
    if (s->body_state == Stream::Body::Undecided) {
        // Its head event is still waiting for want_body() or discard_body().
        s->closed_early = error_code;
        return;
    }
    if (s->body_state == Stream::Body::Wanted && !s->body_complete)
        events_.push_back(StreamBody{id, BodyError::from_connection(nghttp2_http2_strerror(error_code))});
    streams_.erase(id);
}

void Http2Session::answer_too_large(StreamId id) {
    if (Stream* s = find(id)) s->body_state = Stream::Body::Discarded;
    // Passing true sends the 431 as headers only, and Discarded drops any DATA still arriving.
    submit(id, Reply{431, {}, {}}, true);
}

void Http2Session::submit_reply(StreamId id, Reply reply) {
    Stream* s = find(id);
    // A stream that closed early is already gone in nghttp2, so nothing is sent.
    if (!s || s->closed_early) return;
    submit(id, std::move(reply), s->head_request);
}

void Http2Session::submit(StreamId id, Reply reply, bool head_request) {
    // nghttp2 no longer knows streams that were reset or closed, so submitting on them is skipped.
    if (!nghttp2_session_find_stream(session_, id)) return;
    char status[4];
    auto st = std::to_chars(status, status + sizeof status, reply.status);
    char length[24];
    // 24 bytes hold any 64-bit size, which has at most 20 digits.
    auto len = std::to_chars(length, length + sizeof length, reply.body.size());
    // Four slots: :status, an optional content-type, content-length and date.
    nghttp2_nv nva[4];
    std::size_t n = 0;
    nva[n++] = field(":status", std::string_view(status, static_cast<std::size_t>(st.ptr - status)));
    if (!reply.content_type.empty()) nva[n++] = field("content-type", reply.content_type);
    nva[n++] = field("content-length", std::string_view(length, static_cast<std::size_t>(len.ptr - length)));
    nva[n++] = field("date", http_date_now());

    // A reply to HEAD states the body's length but carries no body.
    if (reply.body.empty() || head_request) {
        // Without a data provider, nghttp2 ends the stream on the HEADERS frame.
        nghttp2_submit_response(session_, id, nva, n, nullptr);
        return;
    }
    Stream* s = find(id);
    if (!s) return;
    // The body is moved into the record so it stays alive while read_reply drains it over several
    // calls.
    s->reply_body = std::move(reply.body);
    s->reply_sent = 0;
    nghttp2_data_provider provider{};
    provider.read_callback = &Callbacks::read_reply;
    nghttp2_submit_response(session_, id, nva, n, &provider);
}

bool Http2Session::pull_output(std::string& out, std::size_t limit) {
    std::size_t added = 0;
    // The limit is checked only between chunks, so one call can add more than `limit` bytes.
    while (!fatal_ && added < limit) {
        const std::uint8_t* data = nullptr;
        auto n = nghttp2_session_mem_send(session_, &data);
        if (n < 0) {
            fatal_ = true;
            break;
        }
        if (n == 0) break;
        out.append(reinterpret_cast<const char*>(data), static_cast<std::size_t>(n));
        added += static_cast<std::size_t>(n);
        // With the limit at 1024, the 1025th counted reset triggers this, and calmed_ keeps it to
        // once. The queued GOAWAY is picked up by the next loop iteration.
        if (protocol_error_resets_ > max_protocol_error_resets && !calmed_) {
            calmed_ = true;
            nghttp2_session_terminate_session(session_, NGHTTP2_ENHANCE_YOUR_CALM);
        }
    }
    return added > 0;
}

bool Http2Session::wants_read() const { return !fatal_ && nghttp2_session_want_read(session_) != 0; }

bool Http2Session::finished() const {
    // Returns true once nghttp2 wants neither to read nor to write, such as after GOAWAY with
    // nothing left to send.
    return fatal_ || (nghttp2_session_want_read(session_) == 0 && nghttp2_session_want_write(session_) == 0);
}

}  // namespace hub
