#pragma once
// Running a route's handler from a connection task: handlers that may block
// (start, stop) run on the blocking executor, the rest inline. Shared by the
// HTTP/1 and HTTP/2 connection layers.

#include <asio/awaitable.hpp>
#include <asio/co_spawn.hpp>
#include <asio/use_awaitable.hpp>

#include "connection.hpp"

namespace hub {

namespace detail {
inline asio::awaitable<Reply> perform_here(Action action, Handlers& handlers) {
    co_return RouteTable::perform(std::move(action), handlers);
}
}  // namespace detail

inline asio::awaitable<Reply> perform_action(Action action, const ServeContext& context) {
    if (!action.may_block()) co_return RouteTable::perform(std::move(action), context.handlers);
    // A task of its own on the blocking executor; awaiting it resumes this
    // task on its own executor afterwards. (Awaiting asio::post(blocking)
    // would not move this task at all: a coroutine always resumes on its own
    // executor, so the handler would block the connection.)
    co_return co_await asio::co_spawn(context.blocking, detail::perform_here(std::move(action), context.handlers),
                                      asio::use_awaitable);
}

}  // namespace hub
