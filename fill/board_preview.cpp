#include "fill/board_preview.h"

namespace fill {

emulator::BoardState BoardAfter(const std::vector<RateRow>& rows) {
  emulator::BoardState state;
  for (const RateRow& row : rows) emulator::ApplyFrame(state, row.frame.data());
  return state;
}

}  // namespace fill
