#pragma once
// The board a fill would leave, built by the rules the emulated board shows
// it by, so that a dry run shows exactly what the board would show.
#include <vector>

#include "board/display/board_state.h"
#include "rates/rates_file.h"

namespace rates {

// A dark board that took the rows' frames in order.
board::display::BoardState BoardAfter(const std::vector<RateRow>& rows);

}  // namespace rates
