/*
 * Finds caller-supplied extra parameters, reads them as integers and words the refusals. A failed
 * read travels as a json::Error whose message int_kind turns into an error kind, so those message
 * texts act as keys and must match exactly.
 */
#include "qz-exchanges/src/bybit/orders.hpp"

#include <fmt/format.h>

#include "qz-exchanges/src/bybit/codecs.hpp"

namespace qz_exchanges::bybit::orders {

namespace {

// Rust-like names of the integer parse failures, from our reader's texts.
std::string int_kind(const std::string& msg) {
  // A message that matches none of these texts falls through to InvalidDigit, so rewording one in
  // the reader silently changes the kind shown.
  if (msg == "cannot parse integer from empty string") return "Empty";
  if (msg == "number too large to fit in target type") return "PosOverflow";
  if (msg == "number too small to fit in target type") return "NegOverflow";
  return "InvalidDigit";
}

}  // namespace

const std::string* find(const std::optional<Params>& extra, std::string_view key) {
  if (!extra) return nullptr;
  // The pointer returned leads into the caller's map and is valid only while that entry lives.
  auto it = extra->find(std::string(key));
  return it == extra->end() ? nullptr : &it->second;
}

std::string parse_int_error_debug(const json::Error& e) { return "ParseIntError { kind: " + int_kind(e.message) + " }"; }

std::string parse_float_error_debug(const json::Error& e) {
  return std::string("ParseFloatError { kind: ") +
         (e.message == "cannot parse float from empty string" ? "Empty" : "Invalid") + " }";
}

json::Result<std::uint8_t> parse_u8(std::string_view text) {
  auto r = codecs::parse_u64_text(text);
  if (!r) return std::unexpected(r.error());
  // Uses the text int_kind knows, so "300" is reported as PosOverflow.
  if (*r > 255) return json::fail("number too large to fit in target type");
  return static_cast<std::uint8_t>(*r);
}

json::Result<std::uint64_t> parse_u64(std::string_view text) { return codecs::parse_u64_text(text); }

qz_core::utils::Error unparsable_int(std::string_view name, std::string_view text, const json::Error& e) {
  return qz_core::utils::Error(
      fmt::format("Unable to parse {} value: {}, error: {}", name, json::debug::str(text), parse_int_error_debug(e)));
}

std::optional<qz_core::utils::Error> check_limit(const std::string& value) {
  auto n = parse_u8(value);
  if (!n) return unparsable_int("limit", value, n.error());
  // "60" fits a u8 but fails here; "300" already failed above with the parse text.
  if (*n < 1 || *n > 50) return qz_core::utils::Error("Invalid limit request params input, must within 1 to 50!");
  return std::nullopt;
}

}  // namespace qz_exchanges::bybit::orders
