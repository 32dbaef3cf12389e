#include "chain/status.h"

#include <algorithm>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

namespace chain {
namespace {

nlohmann::json DigestOrNull(const std::string& digest) {
  return digest.empty() ? nlohmann::json(nullptr) : nlohmann::json(digest);
}

}  // namespace

std::string UtcTimestamp(std::time_t at) {
  std::tm parts{};
  gmtime_r(&at, &parts);
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &parts);
  return text;
}

std::string StatusJson(std::string_view shop, const Sync& sync, std::time_t at,
                       std::string_view version, const rates::Layout* layout) {
  const State state = StateOf(sync);
  nlohmann::json rows = nlohmann::json::array();
  for (std::size_t i = 0; i < sync.delivered.size(); ++i) {
    const auto& delivered = sync.delivered[i];
    // A row the agent has not given the board since it lost track shows
    // something nobody knows.
    rows.push_back({{"row", i + 1},
                    {"buying", delivered ? nlohmann::json(delivered->buying) : nullptr},
                    {"selling", delivered ? nlohmann::json(delivered->selling) : nullptr}});
  }
  nlohmann::json problems = nlohmann::json::array();
  if (state == State::Unreachable) {
    problems.push_back(sync.unreachable);
  } else {
    for (const std::string& problem : sync.problems) problems.push_back(problem);
  }
  nlohmann::json status = {
      {"shop", shop},
      {"state", StateName(state)},
      {"target", DigestOrNull(sync.targetDigest)},
      {"shown", DigestOrNull(sync.shownDigest)},
      {"serial", sync.shownSerial ? nlohmann::json(*sync.shownSerial) : nlohmann::json(nullptr)},
      {"rows", rows},
      {"problems", problems},
      {"at", UtcTimestamp(at)},
      {"version", version},
  };
  if (layout != nullptr) {
    std::vector<std::pair<std::int32_t, std::string>> byRow;
    byRow.reserve(layout->size());
    for (const auto& [code, row] : *layout) byRow.emplace_back(row, code);
    std::sort(byRow.begin(), byRow.end());
    nlohmann::json codes = nlohmann::json::array();
    for (const auto& [row, code] : byRow) codes.push_back({{"row", row}, {"code", code}});
    status["codes"] = codes;
  }
  // Problems quote the payload, which need not be UTF-8.
  return status.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace chain
