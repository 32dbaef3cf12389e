#pragma once
// The board a fill would leave, built by the emulated board's own rules so
// that a dry run shows exactly what the board would show.
#include <vector>

#include "emulator/board_state.h"
#include "fill/rates_file.h"

namespace fill {

// A dark board that took the rows' frames in order.
emulator::BoardState BoardAfter(const std::vector<RateRow>& rows);

}  // namespace fill
