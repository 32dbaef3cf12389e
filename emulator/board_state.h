#pragma once
// What an emulated board shows, kept in a small text file between runs.
#include <array>
#include <cstdint>
#include <string>

#include "board/frame.h"

namespace emulator {

constexpr int BoardRows = 32;
constexpr int FrameBytes = static_cast<int>(std::tuple_size_v<board::BoardFrame>);
constexpr int CellsPerRow = 2 * board::CellsPerRate;  // five buying cells, then five selling cells

struct BoardState {
  std::array<std::array<std::uint8_t, CellsPerRow>, BoardRows> cells;
  bool testRunning = false;
  BoardState() {
    for (auto& row : cells) row.fill(board::CellBlank);  // a board starts dark
  }
};

// A missing or unreadable file is a dark board.
BoardState LoadBoardState(const std::string& path);
// Also rewrites the board's picture, board.svg beside the file, so that a
// browser showing it follows the board.
bool SaveBoardState(const std::string& path, const BoardState& state);

// Written beside and renamed, so a reader never sees half a file.
bool ReplaceFileWith(const std::string& path, const std::string& text);

// Applies one frame of FrameBytes bytes as the board would: a row code of 0 to
// 31 sets that row, 32, 34 and 36 start the test, 33, 35 and 37 stop it;
// anything else is ignored.
void ApplyFrame(BoardState& state, const std::uint8_t* frame);

enum class BoardView {
  Picture,  // as a person sees it: a blanked rate dark, the no-sale sign marked
  Cells,    // the cell codes the frames carried
};

// The board with a legend line under it.
std::string DrawBoard(const BoardState& state, BoardView view = BoardView::Picture);

// The named file in the given file's directory.
std::string FileBeside(const std::string& file, const std::string& name);
// board.state in the given file's directory.
std::string StateFileBeside(const std::string& file);

}  // namespace emulator
