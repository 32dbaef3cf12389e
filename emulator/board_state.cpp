#include "emulator/board_state.h"

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "emulator/board_picture.h"
#include "emulator/cell_look.h"

namespace emulator {

BoardState LoadBoardState(const std::string& path) {
  BoardState state;
  std::ifstream in(path);
  std::string word;
  if (!(in >> word) || word != "test" || !(in >> word)) return BoardState{};
  state.testRunning = word == "on";
  for (auto& row : state.cells) {
    for (auto& cell : row) {
      unsigned value = board::CellBlank;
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
    for (int i = 0; i < CellsPerRow; ++i) text << (i ? " " : "") << unsigned{row[i]};
    text << "\n";
  }
  return ReplaceFileWith(path, text.str()) && SaveBoardPicture(PictureFileBeside(path), state);
}

bool ReplaceFileWith(const std::string& path, const std::string& text) {
  const std::string partial = path + ".partial";
  {
    std::ofstream out(partial, std::ios::trunc);
    if (!(out << text)) return false;
  }
  // std::rename keeps an existing file on Windows; this replaces it there too.
  std::error_code failed;
  std::filesystem::rename(partial, path, failed);
  return !failed;
}

void ApplyFrame(BoardState& state, const std::uint8_t* frame) {
  const unsigned rowCode = frame[0];
  if (rowCode < BoardRows) {
    for (int i = 0; i < CellsPerRow; ++i) state.cells[rowCode][i] = frame[board::BuyingOffset + i];
  } else if (rowCode <= 37) {
    state.testRunning = rowCode % 2 == 0;
  }
}

namespace {

using Rate = RateCells;

constexpr int LastCell = board::CellsPerRate - 1;

// Two columns a cell: its symbol, then its point when lit.
std::string DrawRate(Rate rate, bool lastPointIsSign) {
  if (RateBlanked(rate)) return std::string(2 * std::size_t{board::CellsPerRate}, ' ');
  std::string drawn;
  for (int i = 0; i < board::CellsPerRate; ++i) {
    const CellLook look = LookOf(rate[i]);
    drawn += look.text;
    drawn += look.point && !(lastPointIsSign && i == LastCell) ? '.' : ' ';
  }
  return drawn;
}

std::string DrawCodes(Rate rate) {
  std::string drawn;
  for (int i = 0; i < board::CellsPerRate; ++i) {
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
  for (int row = 0; row < BoardRows; ++row) {
    const Rate buying = &state.cells[row][0];
    const Rate selling = &state.cells[row][board::CellsPerRate];
    char number[8];
    std::snprintf(number, sizeof number, "%3d", row + 1);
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
    out << "cell codes: 0 to 9 a digit, " << unsigned{board::CellDash} << " a dash, "
        << unsigned{board::CellBlank} << " blank, +" << unsigned{board::CellPoint}
        << " a point after the symbol\n";
  }
  return out.str();
}

std::string FileBeside(const std::string& file, const std::string& name) {
  const auto slash = file.find_last_of("/\\");
  return (slash == std::string::npos ? std::string(".") : file.substr(0, slash)) + "/" + name;
}

std::string StateFileBeside(const std::string& file) { return FileBeside(file, "board.state"); }

}  // namespace emulator
