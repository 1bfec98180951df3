// Conversion of a venue record into a unified record.
//
// A connector specialises `Unified<Target>` for each of its venue records:
//
//   template <> struct Unified<SymbolInfoMap, BybitInstruments> {
//     static utils::Expected<SymbolInfoMap> into_unified(const BybitInstruments&, Exchange,
//                                                        const SymbolInfoMap* symbols);
//   };
//
// `symbols` is the connector's symbol-information map where the venue record names its
// instrument by venue symbol text; a symbol missing from it is an error.
#pragma once

#include "qz-core/src/domain/exchanges/entities/market.hpp"
#include "qz-core/src/domain/exchanges/entities/mod.hpp"
#include "qz-core/src/utils/error.hpp"

namespace qz_core::domain::exchanges::entities::unified {

template <class Target, class Source>
struct Unified;

template <class Target, class Source>
concept UnifiedFrom = requires(const Source& s, Exchange e, const SymbolInfoMap* m) {
  { Unified<Target, Source>::into_unified(s, e, m) } -> std::same_as<utils::Expected<Target>>;
};

template <class Target, class Source>
  requires UnifiedFrom<Target, Source>
utils::Expected<Target> into_unified(const Source& s, Exchange e, const SymbolInfoMap* symbols = nullptr) {
  return Unified<Target, Source>::into_unified(s, e, symbols);
}

}  // namespace qz_core::domain::exchanges::entities::unified
