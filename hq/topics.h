#pragma once
// The ledger's own topics, under tablica/v1/hq/, which no shop may use (no
// shop is named hq). Requests and replies carry the sender's name as the
// broker's acl grants it; the message itself never says who sent it.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace hq {

constexpr std::string_view PresenceTopic = "tablica/v1/hq/ledger";
// The chain's summary, in parts numbered from 0.
constexpr std::string_view SummaryPartsRoot = "tablica/v1/hq/summary/";
constexpr std::string_view SummaryPartsFilter = "tablica/v1/hq/summary/+";
constexpr std::string_view RequestsFilter = "tablica/v1/hq/requests/+";
constexpr std::string_view RequestsRoot = "tablica/v1/hq/requests/";
constexpr std::string_view RepliesRoot = "tablica/v1/hq/replies/";

inline std::string RequestTopic(std::string_view user) {
  return std::string(RequestsRoot) + std::string(user);
}
inline std::string SummaryPartTopic(std::size_t part) {
  return std::string(SummaryPartsRoot) + std::to_string(part);
}
// "tablica/v1/hq/summary/<n>" -> n, or none when the topic is not a part.
inline std::optional<std::size_t> SummaryPartOf(std::string_view topic) {
  if (!topic.starts_with(SummaryPartsRoot) || topic.size() == SummaryPartsRoot.size() ||
      topic.size() > SummaryPartsRoot.size() + 6)
    return std::nullopt;
  std::size_t part = 0;
  for (const char digit : topic.substr(SummaryPartsRoot.size())) {
    if (digit < '0' || digit > '9') return std::nullopt;
    part = part * 10 + static_cast<std::size_t>(digit - '0');
  }
  return part;
}
inline std::string ReplyTopic(std::string_view user) {
  return std::string(RepliesRoot) + std::string(user);
}

// "tablica/v1/<shop>/<leaf>" -> shop, or empty when the topic is not one.
inline std::string ShopOf(std::string_view topic, std::string_view leaf) {
  constexpr std::string_view Root = "tablica/v1/";
  if (!topic.starts_with(Root) || !topic.ends_with(leaf) ||
      topic.size() <= Root.size() + leaf.size() + 1)
    return {};
  const std::string_view middle =
      topic.substr(Root.size(), topic.size() - Root.size() - leaf.size());
  if (!middle.ends_with('/')) return {};
  const std::string_view shop = middle.substr(0, middle.size() - 1);
  if (shop.find('/') != std::string_view::npos || shop == "hq") return {};
  return std::string(shop);
}

}  // namespace hq
