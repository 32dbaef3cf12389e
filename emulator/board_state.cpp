/*
 * Loads, saves, updates and draws one emulated board's state. The state file holds "test on" or
 * "test off", then one line per row of ten cell codes. ApplyFrame changes the state one frame at a
 * time, and DrawBoard renders it as a text table. SaveBoardState writes a ".partial" file and
 * renames it over the target.
 */
#include "emulator/board_state.h"

#include <cstdio>
#include <fstream>
#include <sstream>

namespace emulator {

BoardState LoadBoardState(const std::string& path) {
  BoardState state;
  std::ifstream in(path);
  std::string word;
  // A file whose first word is not "test", or that has no second word, gives a dark board; any
  // second word other than "on" means the test is off.
  if (!(in >> word) || word != "test" || !(in >> word)) return BoardState{};
  state.testRunning = word == "on";
  for (auto& row : state.cells) {
    for (auto& cell : row) {
      unsigned value = board::CellBlank;
      // If the numbers run out mid-board, the cells read so far are kept and the rest stay blank.
      if (!(in >> value)) return state;
      // The cast keeps only the low byte of a value above 255, so 300 becomes 44.
      cell = static_cast<std::uint8_t>(value);
    }
  }
  return state;
}

bool SaveBoardState(const std::string& path, const BoardState& state) {
  std::ostringstream text;
  text << "test " << (state.testRunning ? "on" : "off") << "\n";
  for (const auto& row : state.cells) {
    // unsigned{} prints each byte as a number rather than as a character.
    for (int i = 0; i < CellsPerRow; ++i) text << (i ? " " : "") << unsigned{row[i]};
    text << "\n";
  }
  // Written beside and renamed, so a viewer never sees half a board.
  const std::string partial = path + ".partial";
  {
    std::ofstream out(partial, std::ios::trunc);
    if (!(out << text.str())) return false;
  }
  if (std::rename(partial.c_str(), path.c_str()) == 0) return true;
  // Windows renames onto no existing file: a board set before would keep
  // its first state for good.
  std::remove(path.c_str());
  // This second rename runs only after the first one failed and the old file was removed.
  return std::rename(partial.c_str(), path.c_str()) == 0;
}

void ApplyFrame(BoardState& state, const std::uint8_t* frame) {
  const unsigned rowCode = frame[0];
  // Codes 0 to 31 copy the row's ten cells, starting at BuyingOffset in the frame.
  if (rowCode < BoardRows) {
    for (int i = 0; i < CellsPerRow; ++i) state.cells[rowCode][i] = frame[board::BuyingOffset + i];
  } else if (rowCode <= 37) {
    // For example, 36 sets the test running and 37 stops it.
    state.testRunning = rowCode % 2 == 0;
  }
}

namespace {

using Rate = const std::uint8_t*;  // the five cells of one rate

constexpr int LastCell = board::CellsPerRate - 1;
// Symbol masks a cell with CellPoint - 1 and PointLit tests CellPoint, which splits a cell into
// its symbol and its point.
constexpr unsigned SymbolBits = board::CellPoint - 1;

unsigned Symbol(std::uint8_t cell) { return cell & SymbolBits; }
bool PointLit(std::uint8_t cell) { return (cell & board::CellPoint) != 0; }

// The board blanks a rate of four blank cells and a 0 in the last.
bool Blanked(Rate rate) {
  for (int i = 0; i < LastCell; ++i) {
    if (rate[i] != board::CellBlank) return false;
  }
  // Only the last cell's symbol must be 0; its point is ignored here.
  return Symbol(rate[LastCell]) == 0;
}

// The board shows the point of the last selling cell as its no-sale sign.
bool NoSale(Rate selling) { return PointLit(selling[LastCell]); }

// Two columns a cell: its symbol, then its point when lit.
std::string DrawRate(Rate rate, bool lastPointIsSign) {
  // The spaces keep a blanked rate as wide as a drawn one, which is two columns per cell.
  if (Blanked(rate)) return std::string(2 * std::size_t{board::CellsPerRate}, ' ');
  std::string drawn;
  for (int i = 0; i < board::CellsPerRate; ++i) {
    const unsigned symbol = Symbol(rate[i]);
    if (symbol <= 9) {
      drawn += static_cast<char>('0' + symbol);
    } else if (symbol == board::CellDash) {
      drawn += '-';
    } else if (symbol == board::CellBlank) {
      drawn += ' ';
    } else {
      drawn += '?';  // a code the board has no picture for
    }
    // The selling rate's last point is the no-sale sign, so it is drawn as the sign after the row
    // instead of as a dot.
    drawn += PointLit(rate[i]) && !(lastPointIsSign && i == LastCell) ? '.' : ' ';
  }
  return drawn;
}

std::string DrawCodes(Rate rate) {
  std::string drawn;
  for (int i = 0; i < board::CellsPerRate; ++i) {
    char code[4];
    // Each code takes two columns with a space between codes, so five codes take 14 columns.
    std::snprintf(code, sizeof code, i ? " %2u" : "%2u", unsigned{rate[i]});
    drawn += code;
  }
  return drawn;
}

constexpr char NoSaleSign[] = "NO SALE";

}  // namespace

std::string DrawBoard(const BoardState& state, BoardView view) {
  const bool picture = view == BoardView::Picture;
  // The bars fit a rate plus a space on each side: 10 + 2 = 12 columns in the picture view, and 14
  // + 2 = 16 in the code view.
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
    // Rows are shown numbered from 1, padded to three columns.
    std::snprintf(number, sizeof number, "%3d", row + 1);
    out << "| " << number << " | ";
    if (picture) {
      out << DrawRate(buying, false) << " | " << DrawRate(selling, true) << " |";
      if (NoSale(selling)) out << " " << NoSaleSign;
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

std::string StateFileBeside(const std::string& file) {
  const auto slash = file.find_last_of("/\\");
  // With no slash, the current directory is used. For example, "bin/viewer" gives
  // "bin/board.state" and "viewer" gives "./board.state".
  return (slash == std::string::npos ? std::string(".") : file.substr(0, slash)) + "/board.state";
}

}  // namespace emulator
