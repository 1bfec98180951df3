/*
 * Ties each exchange kind to the facts in its kinds row and reads credentials of that kind from
 * JSON. The kind decides which payload record its credentials hold: credentials_form names the
 * record, and the constructor, from_exchange_public and the JSON reader follow it, so the variant
 * held matches the kind. The reader settles the "exchange" tag before it interprets other fields,
 * because the tag decides which names count and which of them must be present. Environments have a
 * small spelling table of their own, used by the text functions and by both JSON readers.
 */
#include "qz-core/src/domain/exchanges/entities/mod.hpp"

#include <fmt/format.h>

namespace qz_core::domain::exchanges::entities {

namespace json = utils::json;

// The array is filled once, on the first call, and the language makes that initialization
// thread-safe. Casting the index to Exchange needs the enumerators to run from 0 to kExchangeCount
// - 1 without gaps.
const std::array<Exchange, kExchangeCount>& all_exchanges() {
  static const std::array<Exchange, kExchangeCount> all = [] {
    std::array<Exchange, kExchangeCount> a{};
    for (std::size_t i = 0; i < kExchangeCount; ++i) a[i] = static_cast<Exchange>(i);
    return a;
  }();
  return all;
}

std::string_view exchange_name(Exchange e) { return json::enum_name(e); }
std::string_view exchange_text(Exchange e) { return json::enum_text(e); }
std::optional<Exchange> exchange_from_spelling(std::string_view s) { return json::enum_from_text<Exchange>(s); }

utils::Expected<std::vector<std::uint64_t>> order_book_depth(Exchange e) {
  const auto& row = kinds::kind(e);
  // A non-empty no_book marks a kind without an order book and is itself the error text, so a row
  // that sets it never has its depths read.
  if (!row.no_book.empty()) return utils::make_error(std::string(row.no_book));
  std::vector<std::uint64_t> depths;
  for (auto depth : row.depths) {
    // Zero ends the list, so a row of 5, 50, 0, 0 gives 5 and 50. A depth written after a zero
    // would never be reported.
    if (depth == 0) break;
    depths.push_back(depth);
  }
  return depths;
}

namespace {
struct EnvRow {
  Environment value;
  std::string_view name, text, upper;
};
// The rows must stand in the enumerators' order, because environment_name and environment_text use
// the enum's value as the index. Only these three spellings match: "Demo", "demo" and "DEMO" are
// read, "DeMo" is not.
constexpr EnvRow kEnvs[] = {{Environment::Mainnet, "Mainnet", "mainnet", "MAINNET"},
                            {Environment::Testnet, "Testnet", "testnet", "TESTNET"},
                            {Environment::Demo, "Demo", "demo", "DEMO"}};

std::optional<Environment> env_from_spelling(std::string_view s) {
  for (const auto& r : kEnvs)
    if (s == r.name || s == r.text || s == r.upper) return r.value;
  return std::nullopt;
}

// Takes a spelling as a string or as the single key of an object whose value is null. With
// empty_object_as_unit, {"demo": {}} is accepted too; the credentials reader asks for that, the
// plain Environment codec does not.
json::Result<Environment> read_environment(const json::Value& v, bool empty_object_as_unit) {
  auto unknown = [](std::string_view s) { return json::unknown_variant(s, {"Mainnet", "Testnet", "Demo"}); };
  if (v.is_string()) {
    if (auto e = env_from_spelling(v.as_string())) return *e;
    return unknown(v.as_string());
  }
  if (v.is_object()) {
    const auto& o = v.as_object();
    if (o.size() != 1) return json::invalid_value("map", "map with a single key");
    const auto& val = o[0].second;
    bool unit = val.is_null() || (empty_object_as_unit && val.is_object() && val.size() == 0);
    // The value is judged before the key, so {"nowhere": 5} is reported as a wrong type and not as
    // an unknown variant.
    if (!unit) return json::invalid_type(val, "unit variant");
    if (auto e = env_from_spelling(o[0].first)) return *e;
    return unknown(o[0].first);
  }
  return json::invalid_type(v, "string or map");
}
}  // namespace

// The modulo keeps the index inside the three rows: a value of 3 wraps round to the first row
// instead of reading past the table.
std::string_view environment_name(Environment e) { return kEnvs[static_cast<std::size_t>(e) % 3].name; }
std::string_view environment_text(Environment e) { return kEnvs[static_cast<std::size_t>(e) % 3].text; }

// ---- Credentials ---------------------------------------------------------------------------

std::string ApiCredentials::debug() const {
  return fmt::format("{{ api_key: {}, environment: {} }}", api_key, environment_text(environment));
}
std::string ApiCredentialsWithPassphrase::debug() const {
  return fmt::format("{{ api_key: {}, environment: {} }}", api_key, environment_text(environment));
}
std::string ApiCredentialsWithKeyOnly::debug() const {
  return fmt::format("{{ api_key: {}, environment: {} }}", api_key, environment_text(environment));
}

CredentialsForm credentials_form(Exchange e) { return kinds::kind(e).credentials; }

bool takes_memo(Exchange e) { return kinds::kind(e).memo; }

namespace {
// The middle step between payload records: texts_of flattens any record into it and payload_for
// builds the wanted one from it. A field that the source record lacks is an empty string. The memo
// has no place here, since only ApiCredentials carries one and the constructor converts that
// record only into forms without it.
struct Texts {
  std::string key, secret, passphrase;
  Environment env;
};
Texts texts_of(const ExchangeCredentials::Payload& p) {
  return std::visit(
      [](const auto& c) -> Texts {
        using T = std::decay_t<decltype(c)>;
        // The last branch takes whatever is not one of the first two records, so a new alternative
        // in Payload needs a branch of its own if it holds more than a key and an environment.
        if constexpr (std::is_same_v<T, ApiCredentials>) return {c.api_key, c.api_secret, "", c.environment};
        else if constexpr (std::is_same_v<T, ApiCredentialsWithPassphrase>)
          return {c.api_key, c.api_secret, c.api_passphrase, c.environment};
        else return {c.api_key, "", "", c.environment};
      },
      p);
}
// Builds the record that the kind calls for and drops the texts it has no field for: a key-only
// kind loses both secret and passphrase. KeySecret leaves the switch for the final return, which
// gives the function a result on every path.
ExchangeCredentials::Payload payload_for(Exchange e, Texts t) {
  switch (credentials_form(e)) {
    case CredentialsForm::WithPassphrase:
      return ApiCredentialsWithPassphrase{std::move(t.key), std::move(t.secret), std::move(t.passphrase), t.env};
    case CredentialsForm::KeyOnly:
      return ApiCredentialsWithKeyOnly{std::move(t.key), t.env};
    case CredentialsForm::KeySecret:
      break;
  }
  return ApiCredentials{std::move(t.key), std::move(t.secret), t.env};
}
}  // namespace

ExchangeCredentials::ExchangeCredentials(Exchange exchange, Payload payload) : exchange_(exchange) {
  auto form = credentials_form(exchange);
  // Compares the form's number with the variant's index, so CredentialsForm must number its values
  // in the order of Payload's alternatives: 0 for key and secret, 1 with passphrase, 2 for key
  // only. If the two orders drifted apart, a payload of the wrong form would be stored
  // unconverted.
  if (static_cast<std::size_t>(form) == payload.index()) payload_ = std::move(payload);
  else payload_ = payload_for(exchange, texts_of(payload));
}

ExchangeCredentials ExchangeCredentials::from_exchange_public(Exchange exchange, Environment environment,
                                                              std::optional<std::string> api_key,
                                                              std::optional<std::string> api_secret,
                                                              std::optional<std::string> api_passphrase) {
  Texts t{api_key.value_or(""), api_secret.value_or(""), api_passphrase.value_or(""), environment};
  // payload_for already gives the kind's own form, so the constructor moves it in without a second
  // conversion.
  return ExchangeCredentials(exchange, payload_for(exchange, std::move(t)));
}

std::string ExchangeCredentials::api_key() const {
  // The generic lambda compiles only while each payload record has a member of this name and type;
  // environment() and debug() lean on the same rule.
  return std::visit([](const auto& c) { return c.api_key; }, payload_);
}
std::string ExchangeCredentials::api_secret() const {
  if (auto* c = std::get_if<ApiCredentials>(&payload_)) return c->api_secret;
  if (auto* c = std::get_if<ApiCredentialsWithPassphrase>(&payload_)) return c->api_secret;
  return {};
}
Environment ExchangeCredentials::environment() const {
  return std::visit([](const auto& c) { return c.environment; }, payload_);
}
std::string ExchangeCredentials::debug() const {
  return fmt::format("{}({})", exchange_name(exchange_), std::visit([](const auto& c) { return c.debug(); }, payload_));
}

}  // namespace qz_core::domain::exchanges::entities

namespace qz_core::utils::json {

using domain::exchanges::entities::ApiCredentials;
using domain::exchanges::entities::ApiCredentialsWithKeyOnly;
using domain::exchanges::entities::ApiCredentialsWithPassphrase;
using domain::exchanges::entities::CredentialsForm;
using domain::exchanges::entities::Environment;
using domain::exchanges::entities::Exchange;
using domain::exchanges::entities::ExchangeCredentials;

// The strict reading: {"demo": null} passes and {"demo": {}} fails, although the credentials
// reader takes both.
Result<Environment> Codec<Environment>::read(const Value& v) {
  return domain::exchanges::entities::read_environment(v, false);
}

namespace {

// A failure names the field it met (the tag: "exchange" of this record; the others: the field
// of the kind's payload record), so a misspelt kind or environment in a keys file says where.
constexpr std::string_view kRecord = "ExchangeCredentials";

// The tag has to be a plain string; the single-key object that an environment may use is refused
// here.
Result<Exchange> read_tag(const Value& v) {
  if (!v.is_string()) return invalid_type(v, "variant identifier");
  if (auto e = enum_from_text<Exchange>(v.as_string())) return *e;
  return unknown_variant(v.as_string(), enum_names<Exchange>());
}

struct PayloadFields {
  std::string_view record;
  // Drives both JSON forms: the object form looks members up by these names and the array form
  // takes its elements in this order. Reordering a list changes which array element fills which
  // field. The views point at string literals, so they stay valid.
  std::vector<std::string_view> names;  // declaration order
};

PayloadFields fields_of(CredentialsForm f) {
  switch (f) {
    case CredentialsForm::WithPassphrase:
      return {"ApiCredentialsWithPassphrase", {"api_key", "api_secret", "api_passphrase", "environment"}};
    case CredentialsForm::KeyOnly:
      return {"ApiCredentialsWithKeyOnly", {"api_key", "environment"}};
    case CredentialsForm::KeySecret:
      break;
  }
  return {"ApiCredentials", {"api_key", "api_secret", "environment"}};
}

// Reads one payload field into the texts (index in declaration order).
Result<void> read_field(std::string_view name, const Value& v, std::string& key, std::string& secret,
                        std::string& passphrase, Environment& env) {
  if (name == "environment") {
    // Passing true lets an environment inside a credential record be written as {"demo": {}}.
    auto e = domain::exchanges::entities::read_environment(v, true);
    if (!e) return std::unexpected(e.error());
    env = *e;
    return {};
  }
  auto s = Codec<std::string>::read(v);
  if (!s) return std::unexpected(s.error());
  // Whatever is neither the key nor the secret ends up in the passphrase, so callers must pass
  // only names that come from fields_of.
  if (name == "api_key") key = std::move(*s);
  else if (name == "api_secret") secret = std::move(*s);
  else passphrase = std::move(*s);
  return {};
}

}  // namespace

// Works in two passes, because the tag may stand after other members and their meaning depends on
// it. The first pass finds the tag and keeps pointers to the rest; these point into v, which
// outlives them. The second reads the kept parts against the kind's field list.
Result<ExchangeCredentials> Codec<ExchangeCredentials>::read(const Value& v) {
  if (!v.is_object() && !v.is_array()) return invalid_type(v, "internally tagged enum ExchangeCredentials");

  std::optional<Exchange> tag;
  std::vector<const Member*> kept_members;
  std::vector<const Value*> kept_elements;
  if (v.is_object()) {
    for (const auto& m : v.as_object()) {
      if (m.first == "exchange") {
        if (tag) return duplicate_field("exchange");
        auto t = read_tag(m.second);
        if (!t)
          return std::unexpected(std::move(t.error().in_field(kRecord, "exchange").within(std::string("exchange"))));
        tag = *t;
      } else {
        kept_members.push_back(&m);
      }
    }
    if (!tag) return missing_field("exchange");
  } else {
    const auto& a = v.as_array();
    if (a.empty()) return missing_field("exchange");
    auto t = read_tag(a[0]);
    if (!t) return std::unexpected(std::move(t.error().in_field(kRecord, "exchange").within(std::size_t{0})));
    tag = *t;
    for (std::size_t i = 1; i < a.size(); ++i) kept_elements.push_back(&a[i]);
  }

  // The form fixes the required names, while the texts below start empty and are filled as fields
  // are met.
  const auto form = domain::exchanges::entities::credentials_form(*tag);
  const auto pf = fields_of(form);
  std::string key, secret, passphrase;
  std::optional<std::string> memo;
  Environment env = Environment::Mainnet;

  if (v.is_object()) {
    std::vector<bool> seen(pf.names.size(), false);
    bool memo_seen = false;
    for (const Member* m : kept_members) {
      // The memo is handled apart from pf.names because a name on that list must be present and
      // the memo may be absent. For a kind that takes none, the member goes on to the loop below,
      // matches nothing and is skipped.
      if (m->first == "api_memo" && domain::exchanges::entities::takes_memo(*tag)) {
        if (memo_seen) return duplicate_field("api_memo");
        // A flag of its own is needed because a null memo leaves memo empty: a second "api_memo"
        // after a null one still counts as a duplicate.
        memo_seen = true;
        auto read = Codec<std::optional<std::string>>::read(m->second);
        if (!read) return std::unexpected(std::move(read.error().in_field(pf.record, "api_memo").within(m->first)));
        memo = std::move(*read);
        continue;
      }
      for (std::size_t i = 0; i < pf.names.size(); ++i) {
        if (m->first != pf.names[i]) continue;
        if (seen[i]) return duplicate_field(pf.names[i]);
        seen[i] = true;
        auto r = read_field(pf.names[i], m->second, key, secret, passphrase, env);
        if (!r) return std::unexpected(std::move(r.error().in_field(pf.record, pf.names[i]).within(m->first)));
        break;
      }
    }
    // Absent fields are looked for only after every member has been read, so a bad or repeated
    // member is reported first. Among several absent fields, the first in declaration order is
    // named.
    for (std::size_t i = 0; i < pf.names.size(); ++i)
      if (!seen[i]) return missing_field(pf.names[i]);
  } else {
    const std::size_t n = kept_elements.size();
    for (std::size_t i = 0; i < pf.names.size(); ++i) {
      // Lengths are counted without the tag. A key-and-secret kind given only the tag and a key
      // has n = 1, reads the key, then fails at i = 1 with "struct ApiCredentials with 3
      // elements".
      if (i >= n)
        return invalid_length(n, fmt::format("struct {} with {} elements", pf.record, pf.names.size()));
      auto r = read_field(pf.names[i], *kept_elements[i], key, secret, passphrase, env);
      // Element 0 of the array is the tag, so payload field i sits at index i + 1.
      if (!r) return std::unexpected(std::move(r.error().in_field(pf.record, pf.names[i]).within(i + 1)));
    }
    // Surplus elements are refused only after the known ones have been read, so a bad field is
    // reported before an excess length.
    if (n > pf.names.size()) return invalid_length(n, fmt::format("{} elements in sequence", pf.names.size()));
  }

  switch (form) {
    case CredentialsForm::WithPassphrase:
      return ExchangeCredentials(*tag, ApiCredentialsWithPassphrase{std::move(key), std::move(secret),
                                                                    std::move(passphrase), env});
    case CredentialsForm::KeyOnly:
      return ExchangeCredentials(*tag, ApiCredentialsWithKeyOnly{std::move(key), env});
    case CredentialsForm::KeySecret:
      break;
  }
  // Only this record has room for a memo, so a kind for which takes_memo is true must have the
  // KeySecret form for its memo to be kept.
  return ExchangeCredentials(*tag, ApiCredentials{std::move(key), std::move(secret), env, std::move(memo)});
}

}  // namespace qz_core::utils::json
