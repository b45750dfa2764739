/*
 * Tests RouteTable, which turns a method, target and optional content type into a Step. A Step is
 * an immediate Reply, an Action for a handler, or NeedBody for /start, which resume completes once
 * the body has been read or has failed. RejectionAccumulator collects route rejections and picks
 * one reply by precedence, with later rejections winning ties.
 */
#include <gtest/gtest.h>

#include "routes.hpp"

namespace {

constexpr std::string_view digest = "ab00000000000000000000000000000000000000000000000000000000000000";

// Runs begin with no content type and expects an immediate Reply; any other step fails the
// expectation and yields a default Reply, so the caller's checks fail too rather than crash.
hub::Reply immediate(const hub::RouteTable& t, std::string_view method, std::string_view target) {
    hub::Step step = t.begin({method, target, std::nullopt});
    EXPECT_TRUE(std::holds_alternative<hub::Reply>(step)) << method << " " << target;
    return std::holds_alternative<hub::Reply>(step) ? std::get<hub::Reply>(step) : hub::Reply{};
}

TEST(Routes, PingPathsAnswerTheDigest) {
    hub::RouteTable t(digest);
    // /ping matches as a path segment: trailing segments, a query, absolute form and a missing
    // leading slash all reach it.
    for (auto target : {"/ping", "/ping/", "/ping/x/y", "/ping?x=1", "http://127.0.0.1:47890/ping?q", "ping"}) {
        hub::Reply r = immediate(t, "GET", target);
        EXPECT_EQ(r.status, 200) << target;
        EXPECT_EQ(r.content_type, hub::text_plain_utf8);
        EXPECT_EQ(r.body, digest);
    }
}

TEST(Routes, EverythingElseIs405NeverNotFound) {
    hub::RouteTable t(digest);
    // Unknown paths get 405, never 404. Matching is case-sensitive, compares whole segments and
    // does not decode percent escapes.
    struct Case { const char* method; const char* target; } cases[] = {
        {"GET", "/"}, {"GET", "/Ping"}, {"GET", "/pingx"}, {"GET", "//ping"}, {"GET", "/p%69ng"},
        {"PUT", "/x"}, {"POST", "/ping"}, {"POST", "/logs"}, {"GET", "/stop"}, {"GET", "/start"},
        {"OPTIONS", "/ping"}, {"HEAD", "/ping"}, {"HEAD", "/logs"}, {"get", "/ping"}, {"GET", "*"},
        {"GET", "http://h"},
    };
    for (auto c : cases) {
        hub::Reply r = immediate(t, c.method, c.target);
        EXPECT_EQ(r.status, 405) << c.method << " " << c.target;
        EXPECT_EQ(r.body, "HTTP method not allowed");
        EXPECT_EQ(r.content_type, hub::text_plain_utf8);
    }
}

TEST(Routes, StopAndLogsBecomeActions) {
    hub::RouteTable t(digest);
    // The content type is not consulted for stop.
    auto stop = t.begin({"POST", "/stop/anything", "text/html"});
    ASSERT_TRUE(std::holds_alternative<hub::Action>(stop));
    EXPECT_EQ(std::get<hub::Action>(stop).kind, hub::Action::Kind::Stop);
    auto logs = t.begin({"GET", "/logs", std::nullopt});
    ASSERT_TRUE(std::holds_alternative<hub::Action>(logs));
    EXPECT_EQ(std::get<hub::Action>(logs).kind, hub::Action::Kind::Logs);
}

TEST(Routes, StartRejectionsOutrankWrongMethod) {
    hub::RouteTable t(digest);
    // text/plain is refused with 415 before any body is read.
    auto refused = t.begin({"POST", "/start", "text/plain"});
    ASSERT_TRUE(std::holds_alternative<hub::Reply>(refused));
    EXPECT_EQ(std::get<hub::Reply>(refused).status, 415);
    EXPECT_EQ(std::get<hub::Reply>(refused).body, "The request's content-type is not supported");

    // Without a content type, start waits for its body; a read failure then becomes 400 with the
    // error text appended.
    auto pending = t.begin({"POST", "/start", std::nullopt});
    ASSERT_TRUE(std::holds_alternative<hub::NeedBody>(pending));
    auto failed = t.resume(std::get<hub::NeedBody>(std::move(pending)), hub::BodyError{"boom"});
    ASSERT_TRUE(std::holds_alternative<hub::Reply>(failed));
    EXPECT_EQ(std::get<hub::Reply>(failed).status, 400);
    EXPECT_EQ(std::get<hub::Reply>(failed).body, "Request body read error: boom");
}

TEST(Rejections, AccumulatorPrecedence) {
    using R = hub::RouteRejection;
    // Only no_match rejections give a bare 404 with no body and no content type.
    hub::RejectionAccumulator only_no_match;
    only_no_match.add(R::no_match());
    only_no_match.add(R::no_match());
    hub::Reply r = std::move(only_no_match).reply();
    EXPECT_EQ(r.status, 404);
    EXPECT_TRUE(r.body.empty());
    EXPECT_TRUE(r.content_type.empty());

    // A decode failure outranks wrong method and no match, wherever it falls in the order.
    hub::RejectionAccumulator a;
    a.add(R::wrong_method());
    a.add(R::body_decode_failure("first"));
    a.add(R::no_match());
    a.add(R::wrong_method());
    EXPECT_EQ(std::move(a).reply().body, "Request body deserialize error: first");

    hub::RejectionAccumulator tie;  // equal precedence: the later route wins
    tie.add(R::body_read_failure("a"));
    tie.add(R::body_decode_failure("b"));
    EXPECT_EQ(std::move(tie).reply().body, "Request body deserialize error: b");

    // An unsupported content type outranks a decode failure.
    hub::RejectionAccumulator higher;
    higher.add(R::unsupported_content_type());
    higher.add(R::body_decode_failure("b"));
    EXPECT_EQ(std::move(higher).reply().status, 415);
}


}  // namespace
