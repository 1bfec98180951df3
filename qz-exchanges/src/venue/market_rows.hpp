// A venue's factory rows (client/rows.hpp), one line a kind: the kind, the market client that
// serves it (built by `venue::rest<C>`, construct.hpp) and its position listener, or the text
// the factory refuses a listener with.
//
//   constexpr client::rows::Row kRows[] = {
//       venue::row<linear::client::Client>(Exchange::BinanceLinear, &ws::positions::create_linear_listener),
//       venue::row<spot::client::Client>(Exchange::BinanceSpot, client::rows::kSpotHasNoListener),
//   };
//
// A venue whose stream opens a listener per market value (`create_listener(market, config)`)
// names that function once and each row its market value:
//
//   using Listeners = venue::Listeners<&ws::positions::create_listener>;
//       venue::row<linear::client::Client>(Exchange::GateIoLinear, Listeners::of<&ws::positions::kLinear>),
//
// A kind without a market client (its REST construction refused) is written as a plain `Row`.
#pragma once

#include <string_view>

#include "qz-core/src/domain/exchanges/entities/mod.hpp"
#include "qz-exchanges/src/client/rows.hpp"
#include "qz-exchanges/src/venue/construct.hpp"
#include "qz-exchanges/src/venue/prelude.hpp"

namespace qz_exchanges::venue {

// A kind served by `C` whose positions stream through `listener`.
template <class C>
constexpr client::rows::Row row(ent::Exchange kind, client::rows::ListenerConstruction listener) {
  return {.kind = kind, .rest = &rest<C>, .listener = listener};
}

// A kind served by `C` without a position listener: the factory refuses one with `listener_refusal`.
template <class C>
constexpr client::rows::Row row(ent::Exchange kind, std::string_view listener_refusal) {
  return {.kind = kind, .rest = &rest<C>, .listener_refusal = listener_refusal};
}

// The position listeners `Create(*Market, config)` of a venue's market values (`listener`).
template <auto Create>
struct Listeners {
  template <auto Market>
  static constexpr client::rows::ListenerConstruction of = &listener<Create, Market>;
};

}  // namespace qz_exchanges::venue
