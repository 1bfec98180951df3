// The records of KuCoin's private stream: the token reply of the bullet request (spot and
// futures alike), and the position pushes of the futures position channel
// ("/contract/positionAll") with their conversion into unified positions.
//
//   {"type": "message", "topic": "/contract/positionAll", "subject": "position.change",
//    "channelType": "private", "userId": "...", "data": {"symbol": "XBTUSDTM", "currentQty": 1, ...}}
//
// The channel also carries mark-price changes of a position (no "currentQty") and funding
// settlements (no "symbol"); they are not position records and are not read as such. Readers
// follow records.hpp: only what the conversion uses or what identifies a record is required,
// and a number may come as a JSON number or as a number text.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "qz-core/src/domain/exchanges/entities/market.hpp"
#include "qz-core/src/domain/exchanges/entities/position.hpp"
#include "qz-core/src/utils/error.hpp"
#include "qz-core/src/utils/json.hpp"
#include "qz-exchanges/src/kucoin/orders.hpp"
#include "qz-exchanges/src/kucoin/records.hpp"

namespace qz_exchanges::kucoin::ws::records {

namespace json = qz_core::utils::json;
namespace ent = qz_core::domain::exchanges::entities;
using qz_core::utils::Expected;

// ---- Token -----------------------------------------------------------------------------------

// One server a private stream may connect to.
struct InstanceServer {
  std::string endpoint;  // "wss://ws-api-futures.kucoin.com/"
  std::optional<bool> encrypt;
  std::optional<std::string> protocol;
  std::optional<std::uint64_t> ping_interval;  // milliseconds
  std::optional<std::uint64_t> ping_timeout;
};

// The data of POST /api/v1/bullet-private (or -public): the connection token and the servers.
struct BulletData {
  std::string token;
  std::vector<InstanceServer> instance_servers;
};

// ---- Position pushes ---------------------------------------------------------------------------

// A full position record of the channel.
struct PositionData {
  std::string symbol;  // the contract: "XBTUSDTM"
  std::optional<bool> auto_deposit;
  std::optional<double> maint_margin_req;
  std::optional<double> risk_limit;
  std::optional<double> real_leverage;
  std::optional<bool> cross_mode;
  std::optional<double> delev_percentage;
  std::optional<std::uint64_t> opening_timestamp;  // milliseconds
  std::optional<std::uint64_t> current_timestamp;
  double current_qty = 0.0;  // lots, negative when short
  double current_cost = 0.0;
  std::optional<double> current_comm;
  std::optional<double> unrealised_cost;
  std::optional<double> realised_gross_cost;
  std::optional<double> realised_cost;
  std::optional<bool> is_open;
  std::optional<double> mark_price;
  std::optional<double> mark_value;
  std::optional<double> pos_cost;
  std::optional<double> pos_cross;
  std::optional<double> pos_init;
  std::optional<double> pos_comm;
  std::optional<double> pos_loss;
  double pos_margin = 0.0;
  std::optional<double> pos_maint;
  std::optional<double> maint_margin;
  std::optional<double> realised_gross_pnl;
  std::optional<double> realised_pnl;
  double unrealised_pnl = 0.0;
  std::optional<double> unrealised_pnl_pcnt;
  std::optional<double> unrealised_roe_pcnt;
  double avg_entry_price = 0.0;
  double liquidation_price = 0.0;
  std::optional<double> bankrupt_price;
  std::optional<std::string> settle_currency;
  std::optional<std::string> change_reason;
  std::optional<double> maintain_margin;
  // Sent by the newer interface beside (or instead of) realLeverage and crossMode.
  std::optional<double> leverage;
  std::optional<std::string> margin_mode;  // "CROSS" / "ISOLATED"
  std::optional<std::string> position_side;

  bool operator==(const PositionData&) const = default;
};

// One position push: the envelope and its position record (one row).
struct PositionPush {
  std::optional<std::string> type;
  std::string topic;
  std::optional<std::string> subject;
  std::optional<std::string> channel_type;
  std::optional<std::string> user_id;
  std::vector<PositionData> data;  // the one record of the push
};

// A text frame read as a position push: a JSON object whose "topic" is a position topic
// ("/contract/positionAll", "/contract/position:<symbol>") and whose "data" reads as a full
// position record. Anything else (welcome, ack, pong, mark-price and funding events, other
// topics) is not a position push.
std::optional<PositionPush> read_push(std::string_view text);

// The rows of GET /api/v1/positions (the account's open positions, in the push record's form) as
// the venue wrote them; a reply that is no envelope of a list fails.
json::Result<json::Array> position_values(std::string_view reply_body);

// "PositionPush { type: Some(\"message\"), topic: \"/contract/positionAll\", ..., data: [PositionData { .. }] }"
std::string debug(const PositionPush& push);

// The unified position of a record, with the instrument map of its market (keyed by contract
// symbol). The quantity is in the market's unit (linear: lots x multiplier, in base units;
// inverse: contracts), negative when short; the side follows its sign (0 or not a number:
// closed). Value: currentCost; entry price: avgEntryPrice; initial margin: posMargin; leverage:
// realLeverage (else leverage); margin: marginMode, else crossMode; time: openingTimestamp.
// Fails with "Symbol <symbol> not found" for a contract the map lacks, and says so when the
// record gives no leverage or margin mode.
Expected<ent::UnifiedPosition> into_unified(const PositionData& row, ent::Exchange exchange, orders::Sizing sizing,
                                            const ent::SymbolInfoMap& symbols);

}  // namespace qz_exchanges::kucoin::ws::records

namespace qz_core::utils::json {

namespace kucoin_ws = qz_exchanges::kucoin::ws::records;

template <>
struct RecordInfo<kucoin_ws::InstanceServer> {
  using R = kucoin_ws::InstanceServer;
  static constexpr std::string_view type_name = "KucoinInstanceServer";
  static constexpr auto fields =
      std::make_tuple(field("endpoint", &R::endpoint), field("encrypt", &R::encrypt), field("protocol", &R::protocol),
                      field<qz_exchanges::kucoin::records::StringOrU64Opt>("ping_interval", &R::ping_interval)
                          .also("pingInterval"),
                      field<qz_exchanges::kucoin::records::StringOrU64Opt>("ping_timeout", &R::ping_timeout)
                          .also("pingTimeout"));
};

template <>
struct RecordInfo<kucoin_ws::BulletData> {
  using R = kucoin_ws::BulletData;
  static constexpr std::string_view type_name = "KucoinBulletData";
  static constexpr auto fields = std::make_tuple(
      field("token", &R::token), field("instance_servers", &R::instance_servers).also("instanceServers"));
};

}  // namespace qz_core::utils::json
