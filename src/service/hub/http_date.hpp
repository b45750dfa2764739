#pragma once
// The "date" field's text: the current time in IMF-fixdate form
// ("Sun, 06 Nov 1994 08:49:37 GMT"), rendered at most once per second.

#include <ctime>
#include <string>

namespace hub {

// Renders t (seconds since the Unix epoch, UTC) as IMF-fixdate.
std::string format_imf_fixdate(std::time_t t);

// The current time's text, cached per thread and re-rendered when the second changes.
const std::string& http_date_now();

}  // namespace hub
