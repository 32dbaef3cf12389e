// The board's picture as a real browser draws it: headless Chromium turns the
// SVG into a PNG, and each segment is read back at the spot the picture puts it.
#include <png.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "board/display/board_picture.h"
#include "tests/support/files.h"

namespace {

// Holds a decoded screenshot as packed RGB, three bytes per pixel in rows of width pixels. Width
// and height stay 0 when Shoot could not produce an image.
struct Screenshot {
  int width = 0;
  int height = 0;
  std::vector<std::uint8_t> rgb;

  // Truncates the spot's coordinates toward zero to pick the pixel, so spot (2.7, 1.2) in a
  // 10-pixel-wide shot reads bytes 36 to 38, as 3 * (1 * 10 + 2) = 36. The spot must lie inside
  // the image; the tests check the size before calling this.
  std::uint32_t At(board::display::PictureSpot spot) const {
    const auto x = static_cast<int>(spot.x);
    const auto y = static_cast<int>(spot.y);
    const std::uint8_t* pixel = &rgb[3 * (static_cast<std::size_t>(y) * width + x)];
    // Packs red into bits 16 to 23, green into 8 to 15 and blue into 0 to 7, the layout that
    // Distance and Hex read back.
    return std::uint32_t{pixel[0]} << 16 | std::uint32_t{pixel[1]} << 8 | pixel[2];
  }
};

// `command -v` exits with 0 only when chromium is found on PATH, and its output is discarded.
bool ChromiumInstalled() { return std::system("command -v chromium >/dev/null 2>&1") == 0; }

// A window the picture's size draws one of its units on one pixel.
Screenshot Shoot(const board::display::BoardState& board, const std::string& folder) {
  // Writes the SVG into the folder, has chromium screenshot it, then decodes the PNG. Any failure
  // adds a non-fatal test failure and returns a Screenshot of size 0 by 0, which the callers' size
  // assertions then stop at.
  const std::string svg = folder + "/board.svg";
  const std::string png = folder + "/board.png";
  // The temporary stream is destroyed at the end of this statement, which flushes and closes the
  // SVG before chromium reads it.
  std::ofstream(svg) << board::display::RenderBoardSvg(board);
  const std::string command =
      "chromium --headless --no-sandbox --disable-gpu --hide-scrollbars --window-size=" +
      std::to_string(board::display::PictureWidth) + "," +
      std::to_string(board::display::PictureHeight) + " --screenshot=" + png + " file://" + svg +
      " >/dev/null 2>&1";
  Screenshot shot;
  // A nonzero status from the shell, including chromium's own failure, ends the read here.
  if (std::system(command.c_str()) != 0) {
    ADD_FAILURE() << "chromium failed: " << command;
    return shot;
  }
  // The simplified libpng reader needs a zeroed structure whose version is set before the header
  // is read.
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  if (png_image_begin_read_from_file(&image, png.c_str()) == 0) {
    ADD_FAILURE() << png << ": " << image.message;
    return shot;
  }
  // Setting the format between the two reads makes libpng convert whatever the file holds into
  // 8-bit RGB, so PNG_IMAGE_SIZE asks for width * height * 3 bytes, matching the stride At uses.
  image.format = PNG_FORMAT_RGB;
  shot.rgb.resize(PNG_IMAGE_SIZE(image));
  if (png_image_finish_read(&image, nullptr, shot.rgb.data(), 0, nullptr) == 0) {
    ADD_FAILURE() << png << ": " << image.message;
    return shot;
  }
  // The size is set only after a full read, so a failed shot keeps width and height at 0.
  shot.width = static_cast<int>(image.width);
  shot.height = static_cast<int>(image.height);
  return shot;
}

// Sums the absolute per-channel differences: 0x102030 against 0x0f2234 gives 1 + 2 + 4 = 7.
int Distance(std::uint32_t a, std::uint32_t b) {
  int sum = 0;
  for (int shift : {16, 8, 0})
    sum += std::abs(static_cast<int>((a >> shift & 0xff) - (b >> shift & 0xff)));
  return sum;
}

// Lit or faint, or neither when the spot shows something else.
const char* Seen(std::uint32_t colour) {
  // A margin of 30 lets small shifts in the rendered colour still count. Lit is tested first, so a
  // colour within 30 of both reads as lit.
  if (Distance(colour, board::display::LitColour) < 30) return "lit";
  if (Distance(colour, board::display::UnlitColour) < 30) return "dark";
  return "neither lit nor dark";
}

// Eight bytes hold '#', six hex digits and the NUL, enough for the 24-bit colours At returns.
std::string Hex(std::uint32_t colour) {
  char text[8];
  std::snprintf(text, sizeof text, "#%06x", static_cast<unsigned>(colour));
  return text;
}

const char* Expected(bool lit) { return lit ? "lit" : "dark"; }

// Skipping in SetUp keeps the test body from running when chromium is absent, and each test gets
// its own temporary folder for the SVG and PNG.
class InABrowser : public testing::Test {
protected:
  void SetUp() override {
    if (!ChromiumInstalled()) GTEST_SKIP() << "no chromium on PATH";
  }
  testing_support::TemporaryFolder folder_;
};

// One table entry: the code put into a cell and what that cell should then show.
struct Cell {
  const char* what;
  int row;
  int cell;  // 0 to 9, buying then selling
  std::uint8_t code;
  const char* lit;  // the segments, a to g
  bool point;
};

TEST_F(InABrowser, EverySegmentShowsAsItsCodeSays) {
  const Cell cells[] = {
      {"8 and its point", 0, 0, 24, "abcdefg", true},
      {"a 1", 1, 2, 1, "bc", false},
      {"a dash", 2, 6, 14, "g", false},
      {"a blank among digits", 3, 3, 15, "", false},
      {"beside it", 3, 4, 2, "abdeg", false},
      {"a blanked rate: four blanks and a 0", 4, 9, 0, "", false},
      {"a 1 before a 0", 5, 3, 1, "bc", false},
      {"a 0 after a digit is shown", 5, 4, 0, "abcdef", false},
      {"the selling rate's last point is the sign, not a point", 6, 9, 19, "abcdg", false},
      {"the buying rate's last point is a point", 6, 4, 19, "abcdg", true},
  };
  // The last case puts its code in cell 9 of row 6, whose point the picture draws as that row's
  // no-sale sign. So only this row's sign should be lit.
  const int noSaleRow = 6;
  board::display::BoardState board;
  // Turning the test on lights the test lamp checked at the end.
  board.testRunning = true;
  // Cells not listed keep the BoardState default, and only the listed cells are checked.
  for (const Cell& c : cells) board.cells[c.row][c.cell] = c.code;
  const Screenshot shot = Shoot(board, folder_.Path());
  // These assertions end the test on a failed or wrongly sized shot before At indexes into the
  // pixel buffer.
  ASSERT_EQ(shot.width, board::display::PictureWidth);
  ASSERT_EQ(shot.height, board::display::PictureHeight);

  for (const Cell& c : cells) {
    for (int s = 0; s < board::display::SegmentCount; ++s) {
      // Segment s is expected lit when its letter appears in the cell's list: for "bc", s = 1
      // gives 'b', found, so lit; s = 0 gives 'a', absent, so dark.
      const bool lit = std::string(c.lit).find(static_cast<char>('a' + s)) != std::string::npos;
      const std::uint32_t colour = shot.At(
          board::display::SegmentCentre(c.row, c.cell, static_cast<board::display::Segment>(s)));
      EXPECT_STREQ(Seen(colour), Expected(lit))
          << c.what << ": segment " << static_cast<char>('a' + s) << " reads " << Hex(colour);
    }
    const std::uint32_t point = shot.At(board::display::PointCentre(c.row, c.cell));
    // The last cell of a row has no point of its own at PointCentre, so that spot must show
    // neither colour.
    EXPECT_STREQ(Seen(point), c.cell == board::display::CellsPerRow - 1 ? "neither lit nor dark"
                                                                        : Expected(c.point))
        << c.what << ": point reads " << Hex(point);
  }
  // Rows 0 to 6 are checked, so the dark signs of rows with no such case are covered as well.
  for (int row = 0; row <= noSaleRow; ++row) {
    const std::uint32_t colour = shot.At(board::display::NoSaleCentre(row));
    EXPECT_STREQ(Seen(colour), Expected(row == noSaleRow))
        << "no-sale sign of row " << row + 1 << " reads " << Hex(colour);
  }
  const std::uint32_t lamp = shot.At(board::display::TestLampCentre());
  EXPECT_STREQ(Seen(lamp), "lit") << "test lamp reads " << Hex(lamp);
}

// A default BoardState with the test off must show every segment, point, no-sale sign and the lamp
// in the faint colour.
TEST_F(InABrowser, ADarkBoardShowsEveryFigureFaint) {
  const Screenshot shot = Shoot(board::display::BoardState{}, folder_.Path());
  ASSERT_EQ(shot.width, board::display::PictureWidth);
  for (int row = 0; row < board::LastRateRow; ++row) {
    for (int cell = 0; cell < board::display::CellsPerRow; ++cell) {
      for (int s = 0; s < board::display::SegmentCount; ++s) {
        const std::uint32_t colour = shot.At(
            board::display::SegmentCentre(row, cell, static_cast<board::display::Segment>(s)));
        // ASSERT stops at the first wrong spot rather than reporting every segment of a failed
        // render.
        ASSERT_STREQ(Seen(colour), "dark") << "row " << row + 1 << " cell " << cell + 1
                                           << " segment " << s << " reads " << Hex(colour);
      }
      // The last cell's point spot is skipped for the same reason as in the test above.
      if (cell != board::display::CellsPerRow - 1) {
        ASSERT_STREQ(Seen(shot.At(board::display::PointCentre(row, cell))), "dark");
      }
    }
    ASSERT_STREQ(Seen(shot.At(board::display::NoSaleCentre(row))), "dark") << "row " << row + 1;
  }
  EXPECT_STREQ(Seen(shot.At(board::display::TestLampCentre())), "dark")
      << "the test lamp, test off";
}

}  // namespace
