// Conversions of the engine's order records into the data model's records. A record holding
// a value without a Python counterpart converts to an error value naming it.
#pragma once

#include "maranthex/src/models/convert_enums.hpp"
#include "maranthex/src/models/records.hpp"

namespace maranthex::models {

Symbol to_symbol(const engine::CurrencyPair& pair);
engine::CurrencyPair to_currency_pair(const Symbol& s);

// An open order as a listing of open orders gives it.
Converted<Order> order_from(engine::UnifiedGetOrder o);

}  // namespace maranthex::models
