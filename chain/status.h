#pragma once
// The retained status document headquarters reads for each shop.
#include <ctime>
#include <string>
#include <string_view>

#include "chain/sync.h"
#include "rates/rates_file.h"

namespace chain {

// "2024-05-01T12:00:00Z".
std::string UtcTimestamp(std::time_t at);

// The JSON text of the sync as it stands; with the agent's layout, its
// currency codes by row, so that headquarters can name a shop's currencies
// without a table in hand.
std::string StatusJson(std::string_view shop, const Sync& sync, std::time_t at,
                       std::string_view version, const rates::Layout* layout = nullptr);

}  // namespace chain
