#pragma once
// The fill's reading of a rates file, as the agent checks a payload with it.
#include <string_view>

#include "agent/sync.h"
#include "fill/rates_file.h"

namespace agent {

// layout may be null: rows are then numbers.
CheckedTable ReadWithFill(std::string_view payload, const fill::Layout* layout);

}  // namespace agent
