#include "service_handlers.hpp"

#include "activity_log.hpp"
#include "allowed_digest.hpp"

namespace hub {

namespace {

// Placeholder until the launcher lands.
class ServiceHandlers final : public Handlers {
public:
    std::string start(StartParams) override { return ""; }
    std::string stop() override { return ""; }
    std::string logs() override { return ActivityLog::instance().text(); }
};

}  // namespace

std::string_view allowed_digest_text() { return allowed_digest; }

Handlers& service_handlers() {
    static ServiceHandlers handlers;
    return handlers;
}

}  // namespace hub
