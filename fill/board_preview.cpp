/*
 * Starts from a default board and applies every row's frame in file order.
 */
#include "fill/board_preview.h"

namespace fill {

board::display::BoardState BoardAfter(const std::vector<RateRow>& rows) {
  board::display::BoardState state;
  for (const RateRow& row : rows) board::display::ApplyFrame(state, row.frame.data());
  return state;
}

}  // namespace fill
