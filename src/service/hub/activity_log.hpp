#pragma once
// The bounded in-memory activity log: the last 100 lines that launched
// programs wrote to standard error, and the texts of failed launches.

#include <cstddef>
#include <mutex>
#include <string>
#include <vector>

namespace hub {

class ActivityLog {
public:
    static constexpr std::size_t capacity = 100;

    ActivityLog();
    // Stores text + "\n", dropping the oldest entry when full.
    void append(std::string text);
    // Entries oldest first, joined with "\n" (each already ends with one).
    std::string text() const;

    // The process-wide log, created on first use.
    static ActivityLog& instance();

private:
    mutable std::mutex mutex_;
    std::vector<std::string> ring_;  // room for `capacity` reserved at creation
    std::size_t oldest_ = 0;         // index of the oldest entry once the ring is full
};

}  // namespace hub
