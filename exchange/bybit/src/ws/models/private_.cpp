#include "exchange/bybit/src/ws/models/private_.hpp"

#include <array>
#include <utility>

#include <fmt/format.h>

namespace pm = bybit::ws::models::private_;

// ---- Declarations of the envelopes (read here only) ----------------------------------------
namespace qz_core::utils::json {

struct BybitReplyFields {
  static constexpr auto fields =
      std::make_tuple(field("success", &pm::OperationReply::success),
                      field("ret_msg", &pm::OperationReply::ret_msg).also("retMsg"),
                      field("conn_id", &pm::OperationReply::conn_id).also("connId"));
};
template <>
struct RecordInfo<pm::Operation::Authentication> : BybitReplyFields {
  static constexpr std::string_view type_name = "Authentication";
};
template <>
struct RecordInfo<pm::Operation::Subscription> : BybitReplyFields {
  static constexpr std::string_view type_name = "Subscription";
};
template <>
struct RecordInfo<pm::Operation::Unsubscription> : BybitReplyFields {
  static constexpr std::string_view type_name = "Unsubscription";
};
template <>
struct RecordInfo<pm::Operation::Heartbeat> {
  using R = pm::Operation::Heartbeat;
  static constexpr std::string_view type_name = "Heartbeat";
  static constexpr auto fields =
      std::make_tuple(field("args", &R::args), field("conn_id", &R::conn_id).also("connId"));
};

}  // namespace qz_core::utils::json

namespace bybit::ws::models::private_ {

namespace json = qz_core::utils::json;

namespace {

// The envelope of a push; `data` is read record by record afterwards.
struct Envelope {
  std::string id;
  std::uint64_t creation_time = 0;
  json::Value data;
};

}  // namespace
}  // namespace bybit::ws::models::private_

namespace qz_core::utils::json {
template <>
struct RecordInfo<pm::Envelope> {
  using R = pm::Envelope;
  static constexpr std::string_view type_name = "Response";
  static constexpr auto fields =
      std::make_tuple(field("id", &R::id), field("creationTime", &R::creation_time), field("data", &R::data));
};
}  // namespace qz_core::utils::json

namespace bybit::ws::models::private_ {

namespace {

constexpr std::array<std::string_view, 10> kTopicTexts = {
    "order",     "order.spot",     "order.linear",     "order.inverse",     "order.option",
    "execution", "execution.spot", "execution.linear", "execution.inverse", "execution.option",
};

// The value of the one member named `key`; none when it is missing or given twice.
const json::Value* unique_member(const json::Object& members, std::string_view key) {
  const json::Value* found = nullptr;
  for (const auto& [k, v] : members) {
    if (k != key) continue;
    if (found) return nullptr;
    found = &v;
  }
  return found;
}

template <class T>
std::optional<Operation> read_operation(const json::Object& members) {
  auto r = json::Codec<T>::read_object(members);
  if (!r) return std::nullopt;
  return Operation{std::move(*r)};
}

// The text of the document's one selecting member ("op" or "topic"); none when the document
// is not an object, or the member is missing, repeated or not a string.
const std::string* selector(const json::Value& document, std::string_view key) {
  if (!document.is_object()) return nullptr;
  const json::Value* v = unique_member(document.as_object(), key);
  return v && v->is_string() ? &v->as_string() : nullptr;
}

std::optional<Operation> try_operation(const json::Value& document) {
  const std::string* op = selector(document, "op");
  if (!op) return std::nullopt;
  const auto& members = document.as_object();
  const std::string& text = *op;
  if (text == "pong") return read_operation<Operation::Heartbeat>(members);
  if (text == "auth") return read_operation<Operation::Authentication>(members);
  if (text == "subscribe") return read_operation<Operation::Subscription>(members);
  if (text == "unsubscribe") return read_operation<Operation::Unsubscription>(members);
  return std::nullopt;
}

// Reads the push's records one by one; a record that does not read is left out and its reason
// kept. A `data` that is not a list fails the push.
template <class Push, class Record>
std::optional<Response> read_push(const json::Object& members) {
  auto envelope = json::Codec<Envelope>::read_object(members);
  if (!envelope || !envelope->data.is_array()) return std::nullopt;
  Push push;
  push.id = std::move(envelope->id);
  push.creation_time = envelope->creation_time;
  const auto& rows = envelope->data.as_array();
  push.data.reserve(rows.size());
  for (std::size_t i = 0; i < rows.size(); ++i) {
    auto record = json::Codec<Record>::read(rows[i]);
    if (record) push.data.push_back(std::move(*record));
    else push.skipped.push_back(fmt::format("record {} of {}: {}", i + 1, rows.size(), record.error().display()));
  }
  return Response{std::move(push)};
}

std::optional<Response> try_response(const json::Value& document) {
  const std::string* topic = selector(document, "topic");
  if (!topic) return std::nullopt;
  const auto& members = document.as_object();
  const std::string& text = *topic;
  for (std::size_t i = 0; i < kTopicTexts.size(); ++i) {
    if (text != kTopicTexts[i]) continue;
    if (i < 5) return read_push<Response::Order, private_::Order>(members);
    return read_push<Response::Execution, private_::Execution>(members);
  }
  if (text == "Order") return read_push<Response::Order, private_::Order>(members);
  if (text == "Execution") return read_push<Response::Execution, private_::Execution>(members);
  return std::nullopt;
}

std::string reply_debug(std::string_view name, const OperationReply& r) {
  return fmt::format("{} {{ success: {}, ret_msg: {}, conn_id: {} }}", name, r.success, json::debug::str(r.ret_msg),
                     json::debug::str(r.conn_id));
}

// The reader's text of a malformed frame with its position: "trailing characters at line 1
// column 14".
std::string parse_error_text(const json::Error& e) {
  const std::string what = e.message == "extra data" ? std::string("trailing characters") : e.message;
  return fmt::format("{} at line {} column {}", what, e.line, e.column);
}

}  // namespace

std::string_view topic_text(Topic t) { return kTopicTexts[static_cast<std::size_t>(t)]; }

std::string Operation::debug() const {
  struct V {
    std::string operator()(const Authentication& a) const { return reply_debug("Authentication", a); }
    std::string operator()(const Subscription& s) const { return reply_debug("Subscription", s); }
    std::string operator()(const Unsubscription& u) const { return reply_debug("Unsubscription", u); }
    std::string operator()(const Heartbeat& h) const {
      std::string args;
      for (std::size_t i = 0; i < h.args.size(); ++i) args += (i ? ", " : "") + json::debug::str(h.args[i]);
      return fmt::format("Heartbeat {{ args: [{}], conn_id: {} }}", args, json::debug::str(h.conn_id));
    }
  };
  return std::visit(V{}, value);
}

const std::vector<std::string>& Response::skipped() const {
  return std::visit([](const auto& push) -> const std::vector<std::string>& { return push.skipped; }, value);
}

std::expected<Message, DecodeError> decode_value(const json::Value& document) {
  if (auto op = try_operation(document)) return Message{std::move(*op)};
  if (auto response = try_response(document)) return Message{std::move(*response)};
  return std::unexpected(DecodeError{std::string(kUnmatched)});
}

std::expected<Message, DecodeError> decode_text(std::string_view text) {
  auto document = json::parse(text);
  if (!document) return std::unexpected(DecodeError{parse_error_text(document.error())});
  return decode_value(*document);
}

std::expected<Message, DecodeError> decode_bytes(std::string_view bytes) { return decode_text(bytes); }

}  // namespace bybit::ws::models::private_
