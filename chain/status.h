#pragma once
// The retained status document headquarters reads for each shop.
#include <ctime>
#include <string>
#include <string_view>

#include "chain/sync.h"

namespace chain {

// "2024-05-01T12:00:00Z".
std::string UtcTimestamp(std::time_t at);

// The JSON text of the sync as it stands.
std::string StatusJson(std::string_view shop, const Sync& sync, std::time_t at,
                       std::string_view version);

}  // namespace chain
