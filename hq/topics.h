#pragma once
// The ledger's own topics, under tablica/v1/hq/, which no shop may use (no
// shop is named hq). Requests and replies carry the sender's name as the
// broker's acl grants it; the message itself never says who sent it.
#include <string>
#include <string_view>

namespace hq {

constexpr std::string_view PresenceTopic = "tablica/v1/hq/ledger";
constexpr std::string_view SummaryTopic = "tablica/v1/hq/summary";
constexpr std::string_view RequestsFilter = "tablica/v1/hq/requests/+";
constexpr std::string_view RequestsRoot = "tablica/v1/hq/requests/";
constexpr std::string_view RepliesRoot = "tablica/v1/hq/replies/";

inline std::string RequestTopic(std::string_view user) {
  return std::string(RequestsRoot) + std::string(user);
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
