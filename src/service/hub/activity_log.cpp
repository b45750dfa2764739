/*
 * Keeps the newest `capacity` entries in a fixed ring guarded by one mutex; append overwrites the
 * oldest slot once full, and text walks the ring from `oldest_`.
 */
#include "activity_log.hpp"

namespace hub {

ActivityLog::ActivityLog() { ring_.reserve(capacity); }

void ActivityLog::append(std::string text) {
    text.push_back('\n');
    std::lock_guard lock(mutex_);
    if (ring_.size() < capacity) {
        ring_.push_back(std::move(text));
    } else {
        ring_[oldest_] = std::move(text);
        oldest_ = (oldest_ + 1) % capacity;
    }
}

std::string ActivityLog::text() const {
    std::lock_guard lock(mutex_);
    std::size_t total = 0;
    for (const auto& e : ring_) total += e.size() + 1;
    std::string out;
    out.reserve(total);
    for (std::size_t i = 0; i < ring_.size(); ++i) {
        if (i != 0) out.push_back('\n');
        // Until the ring fills, `oldest_` stays 0 and entries read in insertion order; once full,
        // slot `oldest_` is read first.
        out += ring_[(oldest_ + i) % ring_.size()];
    }
    return out;
}

ActivityLog& ActivityLog::instance() {
    static ActivityLog log;
    return log;
}

}  // namespace hub
