/*
 * Keeps a partial line in line_ across feed calls, so a line split between chunks is joined before
 * it is checked and handed to the sink. finish flushes what is left.
 */
#include "stderr_lines.hpp"

#include "utf16.hpp"

namespace hub {

bool StderrLines::feed(std::string_view chunk) {
    while (!chunk.empty()) {
        const auto lf = chunk.find('\n');
        if (lf == std::string_view::npos) {
            line_.append(chunk);
            return true;
        }
        line_.append(chunk.substr(0, lf));
        chunk.remove_prefix(lf + 1);
        if (!is_valid_utf8(line_)) return false;
        if (!line_.empty() && line_.back() == '\r') line_.pop_back();
        sink_(std::move(line_));
        // The line is cleared after the move because a moved-from string's contents are
        // unspecified.
        line_.clear();
    }
    return true;
}

void StderrLines::finish() {
    if (line_.empty() || !is_valid_utf8(line_)) return;
    sink_(std::move(line_));
    line_.clear();
}

}  // namespace hub
