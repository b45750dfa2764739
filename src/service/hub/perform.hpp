#pragma once
// Running a route's handler from a connection task: handlers that may block
// (start, stop) run on the blocking executor, the rest inline. Shared by the
// HTTP/1 and HTTP/2 connection layers.

#include <asio/awaitable.hpp>
#include <asio/post.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>

#include "connection.hpp"

namespace hub {

inline asio::awaitable<Reply> perform_action(Action action, const ServeContext& context) {
    if (!action.may_block()) co_return RouteTable::perform(std::move(action), context.handlers);
    auto home = co_await asio::this_coro::executor;
    co_await asio::post(context.blocking, asio::use_awaitable);
    Reply reply = RouteTable::perform(std::move(action), context.handlers);
    co_await asio::post(home, asio::use_awaitable);
    co_return reply;
}

}  // namespace hub
