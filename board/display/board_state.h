#pragma once
// What a board shows: the cells of its rows and its test, as the frames it
// took in left them, and that state drawn as text.
#include <array>
#include <cstdint>
#include <string>

#include "board/facts.h"
#include "board/frame.h"

namespace board::display {

constexpr int CellsPerRow = 2 * CellsPerRate;  // five buying cells, then five selling cells

// cells[0] is row FirstRateRow.
struct BoardState {
  std::array<std::array<std::uint8_t, CellsPerRow>, LastRateRow> cells;
  bool testRunning = false;
  BoardState() {
    for (auto& row : cells) row.fill(CellBlank);  // a board starts dark
  }
};

// Applies one frame of FrameBytes bytes as the board would: the row code is
// the row's number less one; a rate row's code sets that row, a test row's
// starts the test (odd rows) or stops it (even rows); anything else is ignored.
void ApplyFrame(BoardState& state, const std::uint8_t* frame);

enum class BoardView {
  Picture,  // as a person sees it: a blanked rate dark, the no-sale sign marked
  Cells,    // the cell codes the frames carried
};

// The board with a legend line under it.
std::string DrawBoard(const BoardState& state, BoardView view = BoardView::Picture);

}  // namespace board::display
