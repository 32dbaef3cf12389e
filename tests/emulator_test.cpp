#include <gtest/gtest.h>

#include "emulator/board_state.h"

namespace {

TEST(EmulatedBoard, ShowsRowsAndTheTestAsTheBoardWould) {
  emulator::BoardState board;
  const std::uint8_t row1[11] = {0, 20, 1, 2, 3, 4, 15, 15, 15, 15, 0};
  const std::uint8_t start[11] = {34};
  const std::uint8_t unknown[11] = {200, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1};
  emulator::ApplyFrame(board, row1);
  emulator::ApplyFrame(board, start);
  emulator::ApplyFrame(board, unknown);
  const std::string picture = emulator::DrawBoard(board);
  EXPECT_NE(picture.find("|   1 | 4.1 2 3 4  |         0  |"), std::string::npos) << picture;
  EXPECT_NE(picture.find("test RUNNING"), std::string::npos);
  const std::uint8_t stop[11] = {37};
  emulator::ApplyFrame(board, stop);
  EXPECT_FALSE(board.testRunning);
}

}  // namespace
