#pragma once
// What history --json prints, as values: the command line and the ledger's
// history request give the same objects.
#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "hq/ledger_db.h"

namespace hq {

// The shop's board at `at` (one object), or every change since `since`, or
// all of it, oldest first.
std::vector<nlohmann::json> HistoryLines(Db& db, const std::string& shop,
                                         std::optional<std::int64_t> at,
                                         std::optional<std::int64_t> since);

}  // namespace hq
