#include "board/frame.h"

namespace board {

void EncodeRate(std::string_view text, BoardFrame& frame, int first) {
  const int firstCell = first;
  const int lastCell = first + CellsPerRate - 1;
  for (int i = firstCell; i <= lastCell; ++i) frame[i] = CellBlank;

  int current = lastCell;
  bool pointPending = false;
  auto stepLeft = [&] {
    if (current > firstCell) --current;
  };
  auto put = [&](CellCode symbol) {
    frame[current] = static_cast<CellCode>(symbol + (pointPending ? CellPoint : 0));
    pointPending = false;
    stepLeft();
  };

  // Read right to left: the last symbol typed lands in the last cell.
  for (std::size_t i = text.size(); i-- > 0;) {
    const char c = text[i];
    if (c == '.' || c == ',') {
      pointPending = true;
    } else if (c >= '0' && c <= '9') {
      put(static_cast<CellCode>(c - '0'));
    } else if (c == '-') {
      put(CellDash);
    } else if (c == ' ' && i + 1 != text.size()) {
      stepLeft();
      pointPending = false;
    }
  }
}

BoardFrame RatesFrame(std::int32_t rowNumber, std::string_view buying, std::string_view selling) {
  BoardFrame frame{};
  frame[0] = static_cast<std::uint8_t>(rowNumber - 1);
  EncodeRate(buying, frame, BuyingOffset);
  EncodeRate(selling, frame, SellingOffset);
  return frame;
}

BoardFrame TestFrame(std::int32_t rowNumber) {
  BoardFrame frame{};
  frame[0] = static_cast<std::uint8_t>(rowNumber - 1);
  return frame;
}

}  // namespace board
