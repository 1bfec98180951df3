// Field readers of the Bybit stream records: numbers that travel as JSON strings.
//
//   field<bybit::de::DeStr<double>>("price", &Order::price)              "2.5" -> 2.5
//   field<bybit::de::DeStrAcceptBlank<double>>("avgPrice", &Order::avg)  ""    -> none
//
// Only a JSON string is read (an unquoted number, null or any other value is refused); the
// whole text is converted with no trimming: floats take a sign, digits with a point and an
// exponent, or inf / infinity / nan in any case; unsigned integers take an optional '+' and
// digits. A blank-accepting field still needs its key: declare its member as `Blank<T>`.
#pragma once

#include "qz-core/src/utils/deserializer.hpp"
#include "qz-exchanges/src/bybit/codecs.hpp"

namespace bybit::de {

template <class T>
using DeStr = qz_core::utils::deserializer::DeStr<T>;
template <class T>
using DeStrAcceptBlank = qz_core::utils::deserializer::DeStrAcceptBlank<T>;
using qz_core::utils::deserializer::de_str;
using qz_core::utils::deserializer::de_str_accept_blank;

// An optional value whose JSON key is required (the empty string reads as no value).
template <class T>
using Blank = qz_exchanges::bybit::codecs::Blank<T>;

}  // namespace bybit::de
