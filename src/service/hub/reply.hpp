#pragma once
// A reply as the route table produces it: status, the reply's own Content-Type
// (if any) and a body of known length. The connection layers add their framing
// fields (content-length, date, connection) when they write it.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

namespace hub {

inline constexpr std::string_view text_plain_utf8 = "text/plain; charset=utf-8";
inline constexpr std::string_view text_plain = "text/plain";

// A reply's body: text the reply owns, or text that outlives every reply (the
// route table's digest, answered on every ping), referred to without a copy.
class ReplyBody {
public:
    ReplyBody() = default;
    ReplyBody(std::string text) : owned_(std::move(text)) {}
    ReplyBody(const char* text) : owned_(text) {}
    static ReplyBody lasting(std::string_view text) {
        ReplyBody b;
        b.lasting_ = text;
        b.is_lasting_ = true;
        return b;
    }

    std::string_view view() const { return is_lasting_ ? lasting_ : std::string_view(owned_); }
    std::size_t size() const { return view().size(); }
    bool empty() const { return view().empty(); }

    friend bool operator==(const ReplyBody& a, std::string_view b) { return a.view() == b; }

private:
    std::string owned_;
    std::string_view lasting_;
    bool is_lasting_ = false;
};

struct Reply {
    std::uint16_t status = 200;
    std::string_view content_type;  // empty: no Content-Type field; always a static text
    ReplyBody body;
};

// Standard reason phrase for the statuses this service produces.
std::string_view reason_phrase(std::uint16_t status);

}  // namespace hub
