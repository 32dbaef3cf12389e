/*
 * Checks the board emulation, from frame bytes to what the board shows and what it keeps. RowOne
 * feeds one frame into a fresh BoardState through ApplyFrame and cuts row 1's line out of
 * DrawBoard's text, so each drawing case is one frame against one line. The text can come from the
 * picture view or from the raw cell-code view. Other tests drive frames that start and stop test
 * mode, and save and reload the state with SaveBoardState and LoadBoardState. The last test runs
 * tablica against the emulator's driver library and checks the state file and the board.svg drawn
 * beside it.
 */
#include <unistd.h>

#include <gtest/gtest.h>

#include <array>
#include <string>

#include "board/frame.h"
#include "board/display/board_picture.h"
#include "emulator/state_file.h"
#include "tests/built_paths.h"
#include "tests/support/files.h"
#include "tests/support/run_tablica.h"

namespace {

// The line of row 1 once a frame with these ten cells has set it.
std::string RowOne(const std::array<std::uint8_t, 10>& cells,
                   board::display::BoardView view = board::display::BoardView::Picture) {
  // Every byte outside the ten cells at BuyingOffset stays 0, so the cases differ only in their
  // cells.
  board::display::BoardState board;
  std::uint8_t frame[board::FrameBytes] = {0};
  for (int i = 0; i < 10; ++i) frame[board::BuyingOffset + i] = cells[i];
  board::display::ApplyFrame(board, frame);
  const std::string picture = board::display::DrawBoard(board, view);
  // The result runs from row 1's label up to its newline, without the newline itself, so the
  // expected lines carry no trailing newline.
  const auto start = picture.find("|   1 |");
  return picture.substr(start, picture.find('\n', start) - start);
}

struct Drawn {
  const char* what;
  std::array<std::uint8_t, 10> cells;
  const char* line;
};

TEST(EmulatedBoard, DrawsEachRowAsTheBoardShowsIt) {
  // The cell codes follow the legend: a code of 16 or more is a digit with a point, so 20 is 4
  // plus 16 and draws "4.", 18 draws "2.", 25 draws "9." and 30 is a dash with a point, while 15
  // is a blank cell. In the no-sale cases the point on the last selling cell (19 is 3 plus 16, and
  // 16 is 0 plus 16) becomes the sign after the row instead of a point. That holds even where the
  // selling rate is a lone 0 and stays dark. The same point on the last buying cell stays a point.
  const Drawn cases[] = {
      {"digits and points", {20, 1, 2, 3, 4, 20, 2, 3, 4, 5}, "|   1 | 4.1 2 3 4  | 4.2 3 4 5  |"},
      {"leading cells blank",
       {15, 1, 18, 3, 4, 15, 15, 25, 9, 9},
       "|   1 |   1 2.3 4  |     9.9 9  |"},
      {"a blanked selling rate is dark",
       {15, 1, 18, 3, 4, 15, 15, 15, 15, 0},
       "|   1 |   1 2.3 4  |            |"},
      {"a blanked buying rate is dark",
       {15, 15, 15, 15, 0, 20, 2, 3, 4, 5},
       "|   1 |            | 4.2 3 4 5  |"},
      {"a 0 after a digit is shown",
       {15, 15, 15, 1, 0, 15, 15, 15, 16, 5},
       "|   1 |       1 0  |       0.5  |"},
      {"no sale: the last selling point is the sign",
       {19, 9, 8, 7, 6, 20, 0, 1, 2, 19},
       "|   1 | 3.9 8 7 6  | 4.0 1 2 3  | BRAK SPRZEDAZY"},
      {"no sale on a blanked selling rate",
       {15, 15, 15, 15, 5, 15, 15, 15, 15, 16},
       "|   1 |         5  |            | BRAK SPRZEDAZY"},
      {"the last buying point is only a point",
       {20, 1, 2, 3, 20, 15, 15, 15, 15, 15},
       "|   1 | 4.1 2 3 4. |            |"},
      {"dashes, with a point",
       {15, 15, 15, 15, 14, 15, 15, 15, 30, 5},
       "|   1 |         -  |       -.5  |"},
      {"a code with no picture",
       {10, 13, 15, 15, 15, 15, 15, 15, 15, 15},
       "|   1 | ? ?        |            |"},
  };
  // The case's name goes with any mismatch, so a failure says which case it was.
  for (const Drawn& c : cases) EXPECT_EQ(RowOne(c.cells), c.line) << c.what;
}

TEST(EmulatedBoard, ShowsTheCellCodesOnRequest) {
  // In the cells view every code is printed as a right-aligned two-character number, points
  // included, and no sign follows the row.
  EXPECT_EQ(RowOne({15, 1, 18, 3, 4, 20, 0, 1, 2, 19}, board::display::BoardView::Cells),
            "|   1 | 15  1 18  3  4 | 20  0  1  2 19 |");
  EXPECT_EQ(RowOne({15, 15, 15, 15, 0, 15, 15, 15, 15, 15}, board::display::BoardView::Cells),
            "|   1 | 15 15 15 15  0 | 15 15 15 15 15 |");
}

TEST(EmulatedBoard, EndsWithALegend) {
  // The legend is drawn even for an empty board, and the two views end with different legends.
  const std::string picture = board::display::DrawBoard(board::display::BoardState{});
  EXPECT_NE(picture.find("\nBRAK SPRZEDAZY: kropka po kursie sprzedazy; kurs 0 jest wygaszony,"),
            std::string::npos)
      << picture;
  const std::string cells =
      board::display::DrawBoard(board::display::BoardState{}, board::display::BoardView::Cells);
  EXPECT_NE(cells.find("\nkody pozycji: 0 do 9 cyfra, 14 kreska, 15 pusta, +16 kropka"),
            std::string::npos)
      << cells;
}

TEST(EmulatedBoard, FollowsTheTestCommands) {
  // The three frames differ only in their first byte. After start the drawing says TEST WLACZONY.
  // The frame named unknown, whose first byte is 200, leaves every row as a fresh board has it.
  // Stop clears testRunning.
  board::display::BoardState board;
  const std::uint8_t start[board::FrameBytes] = {34};
  const std::uint8_t unknown[board::FrameBytes] = {200, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1};
  board::display::ApplyFrame(board, start);
  board::display::ApplyFrame(board, unknown);
  EXPECT_NE(board::display::DrawBoard(board).find("TEST WLACZONY"), std::string::npos);
  EXPECT_EQ(board.cells, board::display::BoardState{}.cells)
      << "an unknown row code changes no row";
  const std::uint8_t stop[board::FrameBytes] = {37};
  board::display::ApplyFrame(board, stop);
  EXPECT_FALSE(board.testRunning);
}

TEST(EmulatedBoard, KeepsItsStateInAFile) {
  board::display::BoardState board;
  const std::uint8_t row[board::FrameBytes] = {31, 20, 1, 2, 3, 4, 15, 15, 15, 15, 0};
  board::display::ApplyFrame(board, row);
  // The flag is set directly rather than through a frame, so the saved flag is checked apart from
  // the cells.
  board.testRunning = true;
  const testing_support::TemporaryFolder folder;
  const std::string path = folder.Path() + "/emulator_test.state";
  // A save returns 0 when it works. It also writes board.svg into the state file's folder,
  // rendered from the same board.
  ASSERT_EQ(emulator::SaveBoardState(path, board), 0);
  const board::display::BoardState loaded = emulator::LoadBoardState(path);
  EXPECT_EQ(loaded.cells, board.cells);
  EXPECT_TRUE(loaded.testRunning);
  EXPECT_EQ(testing_support::ReadFile(folder.Path() + "/board.svg"),
            board::display::RenderBoardSvg(board))
      << "the picture beside the state";
  // Loading a path that does not exist gives a fresh board's cells rather than failing.
  EXPECT_EQ(emulator::LoadBoardState(path + ".missing").cells, board::display::BoardState{}.cells);
}

// A frame through the driver library rewrites the picture beside the state
// unless QVD2XX_PICTURE is 0; the state is written either way.
TEST(EmulatedBoard, RedrawsItsPictureAfterAFrameUnlessToldNotTo) {
  // With QVD2XX_PICTURE unset or set to 1 the picture is drawn; only 0 stops it.
  const struct {
    const char* setting;
    bool drawn;
  } cases[] = {{nullptr, true}, {"QVD2XX_PICTURE=1", true}, {"QVD2XX_PICTURE=0", false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.setting ? c.setting : "unset");
    const testing_support::TemporaryFolder folder;
    const std::string state = folder.Path() + "/board.state";
    // tablica gets port USB, row 5 and the two rates. LD_LIBRARY_PATH makes it load the driver
    // library from the emulator's build folder, and that library keeps its state in the file
    // QVD2XX_STATE names.
    testing_support::Invocation run{{"USB", "5", "4.1234", "4.2345"}, {}};
    run.environment = {std::string("LD_LIBRARY_PATH=") + built::EmulatorDir,
                       "QVD2XX_STATE=" + state};
    if (c.setting) run.environment.push_back(c.setting);
    ASSERT_EQ(testing_support::RunTablica(run).exitCode, 0);
    const board::display::BoardState shown = emulator::LoadBoardState(state);
    // cells is indexed from 0, so index 4 holds row 5.
    EXPECT_NE(shown.cells[4], board::display::BoardState{}.cells[4]) << "row 5 has its rates";
    const std::string picture = folder.Path() + "/board.svg";
    if (c.drawn) {
      EXPECT_TRUE(testing_support::ReadFile(picture) == board::display::RenderBoardSvg(shown))
          << "board.svg beside the state draws what the frame left";
    } else {
      // access with F_OK returns nonzero when nothing exists at the path.
      EXPECT_NE(access(picture.c_str(), F_OK), 0) << "no picture when told not to draw it";
    }
  }
}

}  // namespace
