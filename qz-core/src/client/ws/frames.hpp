// Frame helpers every venue's message builder shares: a text frame read as a JSON object, its
// members, and JSON-RPC 2.0 requests with their replies matched by id.
//
//   auto v = frames::json_object(reply);                       // nothing: no JSON object
//   if (v && frames::text_member(*v, "op") == "subscribe") ...
//
//   const auto id = frames::request_id(subscription, true);    // the same for the same request
//   Frame f = frames::jsonrpc_request(id, "subscribe", params);
//   ReplyVerdict v = frames::jsonrpc_verdict(reply, id);       // {"id":id,"result":..} confirms,
//                                                              // {"id":id,"error":{..}} refuses
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "qz-core/src/client/ws/messages.hpp"
#include "qz-core/src/utils/json.hpp"

namespace qz_core::client::ws::frames {

using messages::ReplyVerdict;
using messages::SubscriptionMessage;
using transport::Frame;

// A text frame read as a JSON object; nothing for any other frame.
std::optional<utils::json::Value> json_object(const Frame& frame);
// The member's text when it is a JSON string, else "".
std::string text_member(const utils::json::Value& object, std::string_view key);
// The member's value when it is a JSON boolean, else nothing.
std::optional<bool> flag_member(const utils::json::Value& object, std::string_view key);

// The id of the JSON-RPC request of a subscription (or of its unsubscription): a number from
// the subscription's topic, pair and parameters, the same at every call, below 2^53 (exact in
// any JSON reader). A builder that needs no memory of what it sent matches replies by it.
std::uint64_t request_id(const SubscriptionMessage& subscription, bool subscribe);
// {"id":<id>,"jsonrpc":"2.0","method":<method>,"params":<params>} (params left out when null).
Frame jsonrpc_request(std::uint64_t id, std::string_view method, const utils::json::Value& params);
// What a frame says about the JSON-RPC request `id`: a reply with that id (a number, or its
// decimal text) and a "result" confirms it; one with an "error" refuses it with the error's
// "message" (and "code"); every other frame, replies to other ids included, is unrelated.
ReplyVerdict jsonrpc_verdict(const Frame& reply, std::uint64_t id);

}  // namespace qz_core::client::ws::frames
