// Helpers of the management message tests: messages by name, hex byte texts.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include <google/protobuf/descriptor.h>
#include <google/protobuf/message.h>

namespace qzapi_test {

// A default message of "qz.management.<name>" ("models.User", "models.Bot.Version").
inline std::unique_ptr<google::protobuf::Message> make(std::string_view name) {
  namespace pb = google::protobuf;
  const auto* d = pb::DescriptorPool::generated_pool()->FindMessageTypeByName("qz.management." + std::string(name));
  if (!d) return nullptr;
  return std::unique_ptr<pb::Message>(pb::MessageFactory::generated_factory()->GetPrototype(d)->New());
}

// "0a 00" <-> bytes.
inline std::string unhex(std::string_view h) {
  std::string out;
  int nibbles = 0, acc = 0;
  for (char c : h) {
    int v = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
    if (v < 0) continue;
    acc = acc * 16 + v;
    if (++nibbles == 2) {
      out.push_back(static_cast<char>(acc));
      nibbles = acc = 0;
    }
  }
  return out;
}
inline std::string hex(std::string_view bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  for (unsigned char b : bytes) {
    if (!out.empty()) out += ' ';
    out += kDigits[b >> 4];
    out += kDigits[b & 15];
  }
  return out;
}

}  // namespace qzapi_test
