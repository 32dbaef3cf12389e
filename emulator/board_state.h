#pragma once
// What an emulated board shows, kept in a small text file between runs.
#include <array>
#include <cstdint>
#include <string>

namespace emulator {

constexpr int kRows = 32;
constexpr int kCellsPerRow = 10;  // five buying cells, then five selling cells

struct BoardState {
  std::array<std::array<std::uint8_t, kCellsPerRow>, kRows> cells;
  bool testRunning = false;
  BoardState() {
    for (auto& row : cells) row.fill(15);  // a board starts dark
  }
};

// A missing or unreadable file is a dark board.
BoardState LoadBoardState(const std::string& path);
bool SaveBoardState(const std::string& path, const BoardState& state);

// Applies one frame as the board would: a row code of 0 to 31 sets that row,
// 32, 34 and 36 start the test, 33, 35 and 37 stop it; anything else is ignored.
void ApplyFrame(BoardState& state, const std::uint8_t* frame);

// The board as a person sees it: digits, dashes, blanks and lit points.
std::string DrawBoard(const BoardState& state);

// board.state in the given file's directory.
std::string StateFileBeside(const std::string& file);

}  // namespace emulator
