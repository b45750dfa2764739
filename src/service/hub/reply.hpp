#pragma once
// A reply as the route table produces it: status, the reply's own Content-Type
// (if any) and a body of known length. The connection layers add their framing
// fields (content-length, date, connection) when they write it.

#include <cstdint>
#include <string>
#include <string_view>

namespace hub {

inline constexpr std::string_view text_plain_utf8 = "text/plain; charset=utf-8";
inline constexpr std::string_view text_plain = "text/plain";

struct Reply {
    std::uint16_t status = 200;
    std::string_view content_type;  // empty: no Content-Type field; always a static text
    std::string body;
};

// Standard reason phrase for the statuses this service produces.
std::string_view reason_phrase(std::uint16_t status);

}  // namespace hub
