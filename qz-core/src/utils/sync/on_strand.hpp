// Runs a coroutine on a strand and hands its result back to the caller.
//
// Unlike a plain `co_await co_spawn(strand, op, use_awaitable)`, a cancellation of the caller
// (for example the loser of a `||` race) reaches `op` through a signal that stays alive as long
// as anyone may still emit on it: co_spawn's own forwarding can touch its signal after the
// spawned coroutine has ended.
#pragma once

#include <memory>
#include <utility>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/dispatch.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace qz_core::utils::sync::on_strand {

template <class T, class Strand>
boost::asio::awaitable<T> run(Strand strand, boost::asio::awaitable<T> op) {
  auto signal = std::make_shared<boost::asio::cancellation_signal>();
  auto state = co_await boost::asio::this_coro::cancellation_state;
  auto outer = state.slot();
  if (outer.is_connected()) {
    outer.assign([signal, strand](boost::asio::cancellation_type type) {
      boost::asio::dispatch(strand, [signal, type] { signal->emit(type); });
    });
  }
  auto token = boost::asio::bind_cancellation_slot(signal->slot(), boost::asio::use_awaitable);
  auto spawned = boost::asio::co_spawn(strand, std::move(op), token);
  co_return co_await std::move(spawned);
}

}  // namespace qz_core::utils::sync::on_strand
