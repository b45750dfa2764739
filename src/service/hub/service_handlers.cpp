/*
 * Connects the route table's Handlers to the child slot and the activity log, and passes
 * allowed_digest to every start request.
 */
#include "service_handlers.hpp"

#include "activity_log.hpp"
#include "allowed_digest.hpp"
#include "child.hpp"

namespace hub {

namespace {

class ServiceHandlers final : public Handlers {
public:
    std::string start(StartParams params) override { return start_child(params, allowed_digest); }
    std::string stop() override { return stop_child(); }
    std::string logs() override { return ActivityLog::instance().text(); }
};

}  // namespace

std::string_view allowed_digest_text() { return allowed_digest; }

Handlers& service_handlers() {
    // Built on the first call; every call returns this same object.
    static ServiceHandlers handlers;
    return handlers;
}

}  // namespace hub
