#include "rates/board_preview.h"

namespace rates {

board::display::BoardState BoardAfter(const std::vector<RateRow>& rows) {
  board::display::BoardState state;
  for (const RateRow& row : rows) board::display::ApplyFrame(state, row.frame.data());
  return state;
}

}  // namespace rates
