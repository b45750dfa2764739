/*
 * Maps rejection kinds to statuses and texts, and keeps only the rejection that wins by
 * precedence, so the route table can answer with a single reply.
 */
#include "rejection.hpp"

#include <cassert>

namespace hub {

std::string_view reason_phrase(std::uint16_t status) {
    switch (status) {
        case 100: return "Continue";
        case 200: return "OK";
        case 400: return "Bad Request";
        case 404: return "Not Found";
        case 405: return "Method Not Allowed";
        case 414: return "URI Too Long";
        case 415: return "Unsupported Media Type";
        case 431: return "Request Header Fields Too Large";
        default: return "";
    }
}

std::uint16_t RouteRejection::status() const {
    switch (kind) {
        case Kind::NoMatch: return 404;
        case Kind::WrongMethod: return 405;
        case Kind::UnsupportedContentType: return 415;
        case Kind::BodyReadFailure:
        case Kind::BodyDecodeFailure: return 400;
    }
    // Reached only for a kind value outside the enumeration.
    return 500;
}

namespace {

// NoMatch < WrongMethod < everything else, ordered among themselves by status.
int precedence(const RouteRejection& r) {
    switch (r.kind) {
        case RouteRejection::Kind::NoMatch: return 0;
        case RouteRejection::Kind::WrongMethod: return 1;
        // Offsetting by 2 keeps every status-bearing kind above the first two. For example, a 415
        // ranks 417, above a 400 at 402.
        default: return 2 + r.status();
    }
}

}  // namespace

void RejectionAccumulator::add(RouteRejection r) {
    // With >=, a later rejection replaces an equal one. For example, a later BodyReadFailure
    // replaces an earlier BodyDecodeFailure, since both rank 402.
    if (!held_ || precedence(r) >= precedence(*held_)) held_ = std::move(r);
}

// Callable only on an rvalue accumulator, which marks this as its final use.
Reply RejectionAccumulator::reply() && {
    assert(held_);
    RouteRejection& r = *held_;
    Reply out;
    out.status = r.status();
    switch (r.kind) {
        case RouteRejection::Kind::NoMatch:
            return out;  // empty body, no Content-Type
        case RouteRejection::Kind::WrongMethod:
            out.body = ReplyBody::lasting("HTTP method not allowed");
            break;
        case RouteRejection::Kind::UnsupportedContentType:
            out.body = ReplyBody::lasting("The request's content-type is not supported");
            break;
        case RouteRejection::Kind::BodyReadFailure:
            out.body = "Request body read error: " + r.detail;
            break;
        case RouteRejection::Kind::BodyDecodeFailure:
            out.body = "Request body deserialize error: " + r.detail;
            break;
    }
    // Every kind but NoMatch carries a text body, so they all share the UTF-8 plain-text type.
    out.content_type = text_plain_utf8;
    return out;
}

}  // namespace hub
