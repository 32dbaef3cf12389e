// The segment table behind every view of the board, and the picture's document.
#include <gtest/gtest.h>

#include <string>

#include "board/display/board_picture.h"
#include "board/display/cell_look.h"

namespace {

// Lit segments as letters, a to g.
std::string LitLetters(const board::display::CellLook& look) {
  std::string letters;
  for (int s = 0; s < board::display::SegmentCount; ++s) {
    if (board::display::Lit(look, s)) letters += static_cast<char>('a' + s);
  }
  return letters;
}

struct Figure {
  int code;
  const char* segments;
  bool point;
  char text;
};

TEST(SegmentTable, LightsEveryCodeAsTheBoardDoes) {
  const Figure figures[] = {
      {0, "abcdef", false, '0'},
      {1, "bc", false, '1'},
      {2, "abdeg", false, '2'},
      {3, "abcdg", false, '3'},
      {4, "bcfg", false, '4'},
      {5, "acdfg", false, '5'},
      {6, "acdefg", false, '6'},
      {7, "abc", false, '7'},
      {8, "abcdefg", false, '8'},
      {9, "abcdfg", false, '9'},
      // The board has no figure for 10 to 13.
      {10, "", false, '?'},
      {11, "", false, '?'},
      {12, "", false, '?'},
      {13, "", false, '?'},
      {14, "g", false, '-'},
      {15, "", false, ' '},
      {16, "abcdef", true, '0'},
      {17, "bc", true, '1'},
      {18, "abdeg", true, '2'},
      {19, "abcdg", true, '3'},
      {20, "bcfg", true, '4'},
      {21, "acdfg", true, '5'},
      {22, "acdefg", true, '6'},
      {23, "abc", true, '7'},
      {24, "abcdefg", true, '8'},
      {25, "abcdfg", true, '9'},
      {26, "", true, '?'},
      {27, "", true, '?'},
      {28, "", true, '?'},
      {29, "", true, '?'},
      {30, "g", true, '-'},
      {31, "", true, ' '},
      // Bits 5 to 7 mean nothing to the board.
      {32 + 4, "bcfg", false, '4'},
      {128 + 16 + 14, "g", true, '-'},
  };
  for (const Figure& f : figures) {
    const board::display::CellLook look =
        board::display::LookOf(static_cast<board::CellCode>(f.code));
    EXPECT_EQ(LitLetters(look), f.segments) << "code " << f.code;
    EXPECT_EQ(look.point, f.point) << "code " << f.code;
    EXPECT_EQ(look.text, f.text) << "code " << f.code;
  }
}

TEST(BoardPicture, IsOneDocumentThatNeedsNothingElse) {
  board::display::BoardState board;
  board.cells[0] = {20, 1, 2, 3, 4, 20, 2, 3, 4, 5};
  const std::string svg = board::display::RenderBoardSvg(board);
  EXPECT_EQ(svg.find("<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"480\" height=\"2060\" "
                     "viewBox=\"0 0 480 2060\">"),
            svg.find("<svg"))
      << "its size in its own units, so it scales cleanly";
  for (const char* outside : {"<script", "url(", "@import", "@font-face", "<image", "xlink"}) {
    EXPECT_EQ(svg.find(outside), std::string::npos) << outside;
  }
  for (auto at = svg.find("href=\""); at != std::string::npos; at = svg.find("href=\"", at + 1)) {
    EXPECT_EQ(svg[at + 6], '#') << "a reference outside the document: " << svg.substr(at, 40);
  }
  for (const char* word : {">KUPNO<", ">SPRZEDAZ<", ">TEST<", ">BRAK SPRZEDAZY<"}) {
    EXPECT_NE(svg.find(word), std::string::npos) << word;
  }
  EXPECT_EQ(svg.substr(svg.size() - 7), "</svg>\n");
}

}  // namespace
