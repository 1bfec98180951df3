// Records of the Binance options user-data stream: the account push with its balance rows,
// option sensitivities and position rows ("BALANCE_POSITION_UPDATE" and the like).
//
// Every field reads under its own name and the venue's short key ("e", "E", "B", "G", "P",
// "uid"; in a balance row "a" is the margin asset, in a position row the average price). Amounts
// the venue sends as texts are read from texts only; the sensitivities are JSON numbers. The
// venue leaves out some members (the recorded push has no "G", no "uid", balance rows with only
// "a", "b" and "bc", position rows without "r"): those read as empty or zero; the event, the
// time, the position list and each row's symbol and amounts are required.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "qz-core/src/utils/deserializer.hpp"
#include "qz-core/src/utils/json.hpp"

namespace qz_exchanges::binance::ws::records {

struct AccountInfoUpdate {
  double asset_balance = 0;
  double position_value = 0;
  double unrealized_pnl = 0;
  std::optional<double> unrealized_pnl_long;
  double maintenance_margin = 0;
  double init_margin = 0;
  std::string margin_asset;
  bool operator==(const AccountInfoUpdate&) const = default;
};

struct OptionDataUpdate {
  std::string underlying;
  double delta = 0;
  double theta = 0;
  double gamma = 0;
  double vega = 0;
  bool operator==(const OptionDataUpdate&) const = default;
};

struct PositionInfoUpdate {
  std::string symbol;
  double position_size = 0;
  double remain_position_size = 0;
  double position_value = 0;
  double avg_price = 0;
  bool operator==(const PositionInfoUpdate&) const = default;
};

struct AccountUpdate {
  std::string event_type;
  std::uint64_t event_time = 0;
  std::vector<AccountInfoUpdate> account_info;
  std::vector<OptionDataUpdate> option_data;
  std::vector<PositionInfoUpdate> positions_info;
  std::uint64_t id = 0;
  bool operator==(const AccountUpdate&) const = default;
};

}  // namespace qz_exchanges::binance::ws::records

namespace qz_core::utils::json {

namespace bowm = qz_exchanges::binance::ws::records;

template <>
struct RecordInfo<bowm::AccountInfoUpdate> {
  using T = bowm::AccountInfoUpdate;
  using DeStr = qz_core::utils::deserializer::DeStr<double>;
  static constexpr std::string_view type_name = "AccountInfoUpdate";
  static constexpr auto fields = std::make_tuple(
      field<DeStr>("asset_balance", &T::asset_balance).also("b"),
      field<DeStr>("position_value", &T::position_value, Opt::Default).also("m"),
      field<DeStr>("unrealized_pnl", &T::unrealized_pnl, Opt::Default).also("u"),
      field<qz_core::utils::deserializer::StringOrFloatOpt>("unrealized_pnl_long", &T::unrealized_pnl_long).also("U"),
      field<DeStr>("maintenance_margin", &T::maintenance_margin, Opt::Default).also("M"),
      field<DeStr>("init_margin", &T::init_margin, Opt::Default).also("i"),
      field("margin_asset", &T::margin_asset).also("a"));
};

template <>
struct RecordInfo<bowm::OptionDataUpdate> {
  using T = bowm::OptionDataUpdate;
  static constexpr std::string_view type_name = "OptionDataUpdate";
  static constexpr auto fields = std::make_tuple(
      field("underlying", &T::underlying).also("ui"), field("delta", &T::delta).also("d"),
      field("theta", &T::theta).also("t"), field("gamma", &T::gamma).also("g"), field("vega", &T::vega).also("v"));
};

template <>
struct RecordInfo<bowm::PositionInfoUpdate> {
  using T = bowm::PositionInfoUpdate;
  using DeStr = qz_core::utils::deserializer::DeStr<double>;
  static constexpr std::string_view type_name = "PositionInfoUpdate";
  static constexpr auto fields = std::make_tuple(
      field("symbol", &T::symbol).also("s"), field<DeStr>("position_size", &T::position_size).also("c"),
      field<DeStr>("remain_position_size", &T::remain_position_size, Opt::Default).also("r"),
      field<DeStr>("position_value", &T::position_value).also("p"), field<DeStr>("avg_price", &T::avg_price).also("a"));
};

template <>
struct RecordInfo<bowm::AccountUpdate> {
  using T = bowm::AccountUpdate;
  static constexpr std::string_view type_name = "AccountUpdate";
  static constexpr auto fields = std::make_tuple(
      field("event_type", &T::event_type).also("e"), field("event_time", &T::event_time).also("E"),
      field("account_info", &T::account_info, Opt::Default).also("B"),
      field("option_data", &T::option_data, Opt::Default).also("G"),
      field("positions_info", &T::positions_info).also("P"), field("id", &T::id, Opt::Default).also("uid"));
};

}  // namespace qz_core::utils::json
