#pragma once
// Turns the bytes a child writes to standard error into activity-log lines:
// split at LF, one CR before the LF dropped, a last line without LF kept as
// it is. A line that is not UTF-8 ends the capture for that child.

#include <functional>
#include <string>
#include <string_view>

namespace hub {

class StderrLines {
public:
    using Sink = std::function<void(std::string)>;
    explicit StderrLines(Sink sink) : sink_(std::move(sink)) {}

    // Hands every complete line in `chunk` to the sink. False once a line was
    // not valid UTF-8: the caller stops reading, and that line is dropped.
    bool feed(std::string_view chunk);

    // End of data: hands over a last line that had no line feed.
    void finish();

private:
    Sink sink_;
    std::string line_;
};

}  // namespace hub
