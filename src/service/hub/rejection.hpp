#pragma once
// Rejections: what a route yields when it does not accept a request, and the
// accumulator that reduces the rejections of all routes to one reply.

#include <optional>
#include <string>

#include "reply.hpp"

namespace hub {

struct RouteRejection {
    enum class Kind { NoMatch, WrongMethod, UnsupportedContentType, BodyReadFailure, BodyDecodeFailure };
    Kind kind;
    std::string detail;  // BodyReadFailure / BodyDecodeFailure only

    static RouteRejection no_match() { return {Kind::NoMatch, {}}; }
    static RouteRejection wrong_method() { return {Kind::WrongMethod, {}}; }
    static RouteRejection unsupported_content_type() { return {Kind::UnsupportedContentType, {}}; }
    static RouteRejection body_read_failure(std::string d) { return {Kind::BodyReadFailure, std::move(d)}; }
    static RouteRejection body_decode_failure(std::string d) { return {Kind::BodyDecodeFailure, std::move(d)}; }

    std::uint16_t status() const;
};

class RejectionAccumulator {
public:
    // The later of two rejections of equal precedence wins.
    void add(RouteRejection r);
    bool empty() const { return !held_; }
    // Requires at least one add().
    Reply reply() &&;

private:
    std::optional<RouteRejection> held_;
};

}  // namespace hub
