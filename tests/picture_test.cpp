// The segment table behind every view of the board, and the picture's document.
#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>
#include <string>
#include <vector>

#include "board/display/board_picture.h"
#include "board/display/cell_look.h"

namespace {

// Lit segments as letters, a to g.
std::string LitLetters(const board::display::CellLook& look) {
  // Segment index s maps to letter 'a' + s, so index 0 is a and 6 is g, and the result lists lit
  // segments in index order.
  std::string letters;
  for (int s = 0; s < board::display::SegmentCount; ++s) {
    if (board::display::Lit(look, s)) letters += static_cast<char>('a' + s);
  }
  return letters;
}

// One expected look: the code, its lit segments as letters, whether the point is lit, and the
// character that stands for it.
struct Figure {
  int code;
  const char* segments;
  bool point;
  char text;
};

// Codes 16 to 31 repeat 0 to 15 with the point lit, so the value 16 lights the point and the low
// four bits choose the figure; 10 to 13 light nothing and read as a question mark.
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

// The SVG stands alone: a fixed size equal to its viewBox, no scripts, imports, fonts or images,
// and every href pointing inside the document with #.
TEST(BoardPicture, IsOneDocumentThatNeedsNothingElse) {
  board::display::BoardState board;
  // Ten cell codes for the first row; by the segment table, 20 is a 4 with its point lit.
  board.cells[0] = {20, 1, 2, 3, 4, 20, 2, 3, 4, 5};
  const std::string svg = board::display::RenderBoardSvg(board);
  // The first <svg found must be this exact opening, so nothing comes before the root element's
  // attributes.
  EXPECT_EQ(svg.find("<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"480\" height=\"2060\" "
                     "viewBox=\"0 0 480 2060\">"),
            svg.find("<svg"))
      << "its size in its own units, so it scales cleanly";
  for (const char* outside : {"<script", "url(", "@import", "@font-face", "<image", "xlink"}) {
    EXPECT_EQ(svg.find(outside), std::string::npos) << outside;
  }
  // href=" is six characters long, so at + 6 is the first character of the reference.
  for (auto at = svg.find("href=\""); at != std::string::npos; at = svg.find("href=\"", at + 1)) {
    EXPECT_EQ(svg[at + 6], '#') << "a reference outside the document: " << svg.substr(at, 40);
  }
  for (const char* word : {">KUPNO<", ">SPRZEDAZ<", ">TEST<", ">BRAK SPRZEDAZY<"}) {
    EXPECT_NE(svg.find(word), std::string::npos) << word;
  }
  // The last seven characters are the closing tag and its newline, so nothing follows the picture.
  EXPECT_EQ(svg.substr(svg.size() - 7), "</svg>\n");
}

// The picture's row lines, as RenderBoardSvg writes one a row: each begins
// with the row's number, right-aligned in the number column.
std::vector<std::string> RowLines(const std::string& svg) {
  // Lines are matched by how they start and by their font size; the order found is the row order
  // of the picture.
  std::vector<std::string> rows;
  std::istringstream lines(svg);
  for (std::string line; std::getline(lines, line);) {
    if (line.rfind("<text x=\"52\"", 0) == 0 &&
        line.find("font-size=\"22\"") != std::string::npos) {
      rows.push_back(line);
    }
  }
  return rows;
}

std::size_t Count(const std::string& text, const std::string& part) {
  std::size_t count = 0;
  // Searching again from at + 1 counts overlapping matches too.
  for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++count;
  return count;
}

TEST(BoardPicture, AStatusBoardHasItsOwnRowsUnknownRowsAndCodes) {
  using board::display::PictureRows;
  board::display::BoardState board;
  board.cells[0] = {20, 1, 2, 3, 4, 20, 2, 3, 4, 5};
  // Both rows get the same codes, so any difference between their lines comes from the row number
  // alone.
  board.cells[1] = {20, 1, 2, 3, 4, 20, 2, 3, 4, 5};
  const std::string fill = board::display::RenderBoardSvg(board);
  const std::vector<std::string> fillRows = RowLines(fill);
  // Default PictureRows draw all 32 rows.
  ASSERT_EQ(fillRows.size(), 32U);

  struct Case {
    const char* name;
    PictureRows rows;
    int width, height;
    std::vector<int> unknown;                        // row numbers drawn hatched
    std::vector<std::pair<int, std::string>> codes;  // row and its text in the picture
  };
  auto with = [](int count, std::vector<int> unknown,
                 std::vector<std::pair<int, std::string>> codes) {
    PictureRows rows;
    rows.count = count;
    // Row numbers in the cases start at 1, while the arrays are indexed from 0.
    for (const int row : unknown) rows.unknown[row - 1] = true;
    for (const auto& [row, code] : codes) rows.codes[row - 1] = code;
    return rows;
  };
  // The count is clamped to the range 1 to 32, and an unknown row beyond the count is neither
  // drawn nor given a legend: with 2 rows, hatching row 5 adds nothing. A three-letter code widens
  // the picture to 526, and the four-character A&<B widens it to 540.
  const std::vector<Case> cases = {
      {"the fill's board", PictureRows{}, 480, 2060, {}, {}},
      {"a board of 10 rows", with(10, {}, {}), 480, 740, {}, {}},
      {"one row", with(1, {}, {}), 480, 200, {}, {}},
      {"no rows is one", with(0, {}, {}), 480, 200, {}, {}},
      {"more than the board has is 32", with(40, {}, {}), 480, 2060, {}, {}},
      {"rows nobody knows", with(4, {1, 3}, {}), 480, 380, {1, 3}, {}},
      {"an unknown row beyond the board is not drawn", with(2, {5}, {}), 480, 260, {}, {}},
      {"codes beside their rows",
       with(10, {}, {{1, "USD"}, {2, "EUR"}, {9, "CHF"}}),
       526,
       740,
       {},
       {{1, ">USD<"}, {2, ">EUR<"}, {9, ">CHF<"}}},
      {"a code's text escaped", with(3, {2}, {{2, "A&<B"}}), 540, 320, {2}, {{2, ">A&amp;&lt;B<"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string svg = board::display::RenderBoardSvg(board, c.rows);
    const board::display::PictureSize size = board::display::SizeOf(c.rows);
    EXPECT_EQ(size.width, c.width);
    EXPECT_EQ(size.height, c.height);
    const std::string box = std::to_string(size.width) + " " + std::to_string(size.height);
    EXPECT_NE(svg.find("viewBox=\"0 0 " + box + "\""), std::string::npos) << box;
    const std::vector<std::string> rows = RowLines(svg);
    // Height is 140 plus 60 per row: 10 rows give 740, one row 200, and 32 rows 2060.
    ASSERT_EQ(static_cast<int>(rows.size()), size.height == 2060 ? 32 : (size.height - 140) / 60);
    for (std::size_t i = 0; i < rows.size(); ++i) {
      const int number = static_cast<int>(i) + 1;
      const bool unknown = std::find(c.unknown.begin(), c.unknown.end(), number) != c.unknown.end();
      std::string code;
      for (const auto& [row, text] : c.codes) {
        if (row == number) code = text;
      }
      const std::string& line = rows[i];
      // A known row is the fill's own; an unknown one has no cell at all, so
      // nothing of it reads as dark.
      EXPECT_EQ(line.find("class=\"unknown\"") != std::string::npos, unknown) << line;
      // A known row carries 70 use references, and an unknown row carries none.
      EXPECT_EQ(Count(line, "<use "), unknown ? 0U : 70U) << line;
      if (!unknown && code.empty()) {
        // A row with no code and no hatching must match the default picture's row line exactly.
        EXPECT_EQ(line, fillRows[i]);
      }
      if (!code.empty()) {
        EXPECT_NE(line.find(code), std::string::npos) << line;
      }
      if (!code.empty() && !unknown) {
        // A known row with a code starts with the default picture's line, so the code only adds to
        // it.
        EXPECT_EQ(line.rfind(fillRows[i], 0), 0U) << line;
      }
    }
    // The legend tells what the hatching means, once, when there is any.
    EXPECT_EQ(Count(svg, ">NIEZNANY<"), c.unknown.empty() ? 0U : 1U);
    // Hatched rows account for all but one of the class="unknown" marks; the one extra appears
    // once whenever any row is hatched.
    EXPECT_EQ(Count(svg, "class=\"unknown\""), c.unknown.empty() ? 0U : c.unknown.size() + 1);
    EXPECT_EQ(svg.find("url("), std::string::npos);
    EXPECT_EQ(Count(svg, ">BRAK SPRZEDAZY<"), 1U);
  }
  // Passing empty PictureRows gives the same picture, byte for byte, as the one-argument call.
  EXPECT_EQ(board::display::RenderBoardSvg(board, PictureRows{}), fill);
}

}  // namespace
