#include "emulator/board_state.h"

#include <cstdio>
#include <fstream>
#include <sstream>

namespace emulator {

BoardState LoadBoardState(const std::string& path) {
  BoardState state;
  std::ifstream in(path);
  std::string word;
  if (!(in >> word) || word != "test" || !(in >> word)) return BoardState{};
  state.testRunning = word == "on";
  for (auto& row : state.cells) {
    for (auto& cell : row) {
      unsigned value = 15;
      if (!(in >> value)) return state;
      cell = static_cast<std::uint8_t>(value);
    }
  }
  return state;
}

bool SaveBoardState(const std::string& path, const BoardState& state) {
  std::ostringstream text;
  text << "test " << (state.testRunning ? "on" : "off") << "\n";
  for (const auto& row : state.cells) {
    for (int i = 0; i < kCellsPerRow; ++i) text << (i ? " " : "") << unsigned{row[i]};
    text << "\n";
  }
  // Written beside and renamed, so a viewer never sees half a board.
  const std::string partial = path + ".partial";
  {
    std::ofstream out(partial, std::ios::trunc);
    if (!(out << text.str())) return false;
  }
  return std::rename(partial.c_str(), path.c_str()) == 0;
}

void ApplyFrame(BoardState& state, const std::uint8_t* frame) {
  const unsigned rowCode = frame[0];
  if (rowCode < kRows) {
    for (int i = 0; i < kCellsPerRow; ++i) state.cells[rowCode][i] = frame[1 + i];
  } else if (rowCode <= 37) {
    state.testRunning = rowCode % 2 == 0;
  }
}

namespace {

// Two columns a cell: its symbol, then its point when lit.
std::string DrawCells(const std::uint8_t* cells) {
  std::string drawn;
  for (int i = 0; i < 5; ++i) {
    const unsigned symbol = cells[i] & 0x0F;
    const bool point = (cells[i] & 0x10) != 0;
    if (symbol <= 9) {
      drawn += static_cast<char>('0' + symbol);
    } else if (symbol == 14) {
      drawn += '-';
    } else if (symbol == 15) {
      drawn += ' ';
    } else {
      drawn += '?';  // a code the board has no picture for
    }
    drawn += point ? '.' : ' ';
  }
  return drawn;
}

}  // namespace

std::string DrawBoard(const BoardState& state) {
  std::ostringstream out;
  out << "+-----+------------+------------+\n";
  out << "| row |   buying   |  selling   |   test " << (state.testRunning ? "RUNNING" : "off")
      << "\n";
  out << "+-----+------------+------------+\n";
  for (int row = 0; row < kRows; ++row) {
    char number[8];
    std::snprintf(number, sizeof number, "%3d", row + 1);
    out << "| " << number << " | " << DrawCells(&state.cells[row][0]) << " | "
        << DrawCells(&state.cells[row][5]) << " |\n";
  }
  out << "+-----+------------+------------+\n";
  return out.str();
}

std::string StateFileBeside(const std::string& file) {
  const auto slash = file.find_last_of("/\\");
  return (slash == std::string::npos ? std::string(".") : file.substr(0, slash)) + "/board.state";
}

}  // namespace emulator
