#pragma once
// Running a route's handler from a connection task: handlers that may block
// (start, stop) run on the blocking executor, the rest inline. Shared by the
// HTTP/1 and HTTP/2 connection layers.

#include <asio/awaitable.hpp>
#include <asio/co_spawn.hpp>
#include <asio/use_awaitable.hpp>

#include "connection.hpp"

namespace hub {

inline asio::awaitable<Reply> perform_here(Action action, Handlers& handlers) {
    co_return RouteTable::perform(std::move(action), handlers);
}

inline asio::awaitable<Reply> perform_action(Action action, const ServeContext& context) {
    if (!action.may_block()) co_return RouteTable::perform(std::move(action), context.handlers);
    // A coroutine of its own on the blocking executor: co_await post(other,
    // use_awaitable) would resume this coroutine on its own executor again,
    // so the handler would block the connection's thread after all.
    co_return co_await asio::co_spawn(context.blocking, perform_here(std::move(action), context.handlers),
                                      asio::use_awaitable);
}

}  // namespace hub
