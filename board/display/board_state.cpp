#include "board/display/board_state.h"

#include <cstdio>
#include <sstream>

#include "board/display/cell_look.h"

namespace board::display {

void ApplyFrame(BoardState& state, const std::uint8_t* frame) {
  const std::int32_t row = std::int32_t{frame[0]} + 1;
  if (IsRateRow(row)) {
    auto& cells = state.cells[row - FirstRateRow];
    for (int i = 0; i < CellsPerRow; ++i) cells[i] = frame[BuyingOffset + i];
  } else if (IsTestRow(row)) {
    state.testRunning = row % 2 == 1;
  }
}

namespace {

using Rate = RateCells;

constexpr int LastCell = CellsPerRate - 1;

// Two columns a cell: its symbol, then its point when lit.
std::string DrawRate(Rate rate, bool lastPointIsSign) {
  if (RateBlanked(rate)) return std::string(2 * std::size_t{CellsPerRate}, ' ');
  std::string drawn;
  for (int i = 0; i < CellsPerRate; ++i) {
    const CellLook look = LookOf(rate[i]);
    drawn += look.text;
    drawn += look.point && !(lastPointIsSign && i == LastCell) ? '.' : ' ';
  }
  return drawn;
}

std::string DrawCodes(Rate rate) {
  std::string drawn;
  for (int i = 0; i < CellsPerRate; ++i) {
    char code[4];
    std::snprintf(code, sizeof code, i ? " %2u" : "%2u", unsigned{rate[i]});
    drawn += code;
  }
  return drawn;
}

constexpr char NoSaleSign[] = "NO SALE";

}  // namespace

std::string DrawBoard(const BoardState& state, BoardView view) {
  const bool picture = view == BoardView::Picture;
  const std::string bar = picture ? "------------" : "----------------";
  const std::string rule = "+-----+" + bar + "+" + bar + "+\n";
  std::ostringstream out;
  out << rule;
  out << (picture ? "| row |   buying   |  selling   |"
                  : "| row |     buying     |    selling     |")
      << "   test " << (state.testRunning ? "RUNNING" : "off") << "\n";
  out << rule;
  for (int row = 0; row < LastRateRow; ++row) {
    const Rate buying = &state.cells[row][0];
    const Rate selling = &state.cells[row][CellsPerRate];
    char number[8];
    std::snprintf(number, sizeof number, "%3d", row + FirstRateRow);
    out << "| " << number << " | ";
    if (picture) {
      out << DrawRate(buying, false) << " | " << DrawRate(selling, true) << " |";
      if (NoSaleShown(selling)) out << " " << NoSaleSign;
    } else {
      out << DrawCodes(buying) << " | " << DrawCodes(selling) << " |";
    }
    out << "\n";
  }
  out << rule;
  if (picture) {
    out << NoSaleSign << " marks a dot after the selling rate; a rate of 0 is blanked, dark like"
        << " one never set\n";
  } else {
    out << "cell codes: 0 to 9 a digit, " << unsigned{CellDash} << " a dash, "
        << unsigned{CellBlank} << " blank, +" << unsigned{CellPoint}
        << " a point after the symbol\n";
  }
  return out.str();
}

}  // namespace board::display
