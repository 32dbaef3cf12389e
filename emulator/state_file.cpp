/*
 * Keeps a board as text: test on or test off, then one line of space-separated cell values per
 * row, read back in that order. Saving may also redraw the picture beside it.
 */
#include "emulator/state_file.h"

#include <fstream>
#include <sstream>

#include "board/display/picture_file.h"
#include "os/files.h"

namespace emulator {

using board::display::BoardState;

BoardState LoadBoardState(const std::string& path) {
  BoardState state;
  std::ifstream in(path);
  std::string word;
  // Without test and a second word the board is dark; any word but on means off.
  if (!(in >> word) || word != "test" || !(in >> word)) return BoardState{};
  state.testRunning = word == "on";
  for (auto& row : state.cells) {
    for (auto& cell : row) {
      unsigned value = board::CellBlank;
      // Cells not in the file keep their default.
      if (!(in >> value)) return state;
      // Only the low byte is kept: 300 becomes 44.
      cell = static_cast<std::uint8_t>(value);
    }
  }
  return state;
}

int SaveBoardState(const std::string& path, const BoardState& state, bool withPicture) {
  std::ostringstream text;
  text << "test " << (state.testRunning ? "on" : "off") << "\n";
  for (const auto& row : state.cells) {
    for (int i = 0; i < board::display::CellsPerRow; ++i) {
      text << (i ? " " : "") << unsigned{row[i]};
    }
    text << "\n";
  }
  if (const int failed = os::ReplaceFileWith(path, text.str()); failed != 0) return failed;
  if (!withPicture) return 0;
  // The picture is written only after the state file was replaced.
  return board::display::SaveBoardPicture(PictureFileBeside(path), state);
}

std::string FileBeside(const std::string& file, const std::string& name) {
  const auto slash = file.find_last_of("/\\");
  // No separator means the current directory: lib.so gives ./board.state.
  return (slash == std::string::npos ? std::string(".") : file.substr(0, slash)) + "/" + name;
}

std::string StateFileBeside(const std::string& file) { return FileBeside(file, "board.state"); }

std::string PictureFileBeside(const std::string& file) { return FileBeside(file, "board.svg"); }

}  // namespace emulator
