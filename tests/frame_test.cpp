#include <gtest/gtest.h>

#include "board/frame.h"

namespace {

using Cells = std::array<int, 5>;

struct RateCase {
  std::string text;
  Cells cells;
};

Cells CellsAt(const board::BoardFrame& frame, int first) {
  return {frame[first], frame[first + 1], frame[first + 2], frame[first + 3], frame[first + 4]};
}

void PrintTo(const RateCase& c, std::ostream* os) { *os << '"' << c.text << '"'; }

class EncodeRateTest : public testing::TestWithParam<RateCase> {};

TEST_P(EncodeRateTest, FillsFiveCellsAndNothingElse) {
  for (int first : {board::BuyingOffset, board::SellingOffset}) {
    board::BoardFrame frame;
    frame.fill(0xAA);
    board::EncodeRate(GetParam().text, frame, first);
    EXPECT_EQ(CellsAt(frame, first), GetParam().cells) << '"' << GetParam().text << '"';
    for (int i = 0; i < 11; ++i) {
      if (i < first || i >= first + 5) {
        EXPECT_EQ(frame[i], 0xAA) << "offset " << i;
      }
    }
  }
}

INSTANTIATE_TEST_SUITE_P(
    WorkedExamples, EncodeRateTest,
    testing::Values(RateCase{"4.1234", {20, 1, 2, 3, 4}}, RateCase{"3,9876", {19, 9, 8, 7, 6}},
                    RateCase{"12.34", {15, 1, 18, 3, 4}}, RateCase{"9.99", {15, 15, 25, 9, 9}},
                    RateCase{"0.5", {15, 15, 15, 16, 5}}, RateCase{"0", {15, 15, 15, 15, 0}},
                    RateCase{"", {15, 15, 15, 15, 15}}, RateCase{"-", {15, 15, 15, 15, 14}},
                    RateCase{"-.5", {15, 15, 15, 30, 5}}, RateCase{"1-2", {15, 15, 1, 14, 2}},
                    RateCase{"4.1234.", {20, 1, 2, 3, 20}}, RateCase{"5.", {15, 15, 15, 15, 21}},
                    RateCase{".5", {15, 15, 15, 15, 5}}, RateCase{"1..2", {15, 15, 15, 17, 2}},
                    RateCase{"12,3,4", {15, 1, 18, 19, 4}}, RateCase{"1a.2", {15, 15, 15, 17, 2}},
                    RateCase{"abc", {15, 15, 15, 15, 15}}, RateCase{"1 2", {15, 15, 1, 15, 2}},
                    RateCase{"1 .5", {15, 15, 1, 15, 5}}, RateCase{"  7", {15, 15, 15, 15, 7}},
                    RateCase{"7 ", {15, 15, 15, 15, 7}}, RateCase{"12  ", {15, 15, 1, 2, 15}},
                    RateCase{"123456", {1, 3, 4, 5, 6}}, RateCase{"4.12345", {20, 2, 3, 4, 5}},
                    RateCase{"4.0123.", {20, 0, 1, 2, 19}},
                    RateCase{std::string(256, '9') + "12345", {9, 2, 3, 4, 5}},
                    // Blanks walk to the first cell and no further; bytes above 127 are skipped.
                    RateCase{"1      2", {1, 15, 15, 15, 2}},
                    RateCase{"\xb3"
                             "5\xff",
                             {15, 15, 15, 15, 5}}));

TEST(RatesFrame, CarriesTheRowCodeThenBothRates) {
  EXPECT_EQ(board::RatesFrame(5, "4.1234", "4.2345"),
            (board::BoardFrame{4, 20, 1, 2, 3, 4, 20, 2, 3, 4, 5}));
  EXPECT_EQ(board::RatesFrame(32, "3,9876", "4.0123."),
            (board::BoardFrame{31, 19, 9, 8, 7, 6, 20, 0, 1, 2, 19}));
  EXPECT_EQ(board::RatesFrame(1, "", ""),
            (board::BoardFrame{0, 15, 15, 15, 15, 15, 15, 15, 15, 15, 15}));
}

TEST(TestFrame, IsTheRowCodeAndTenZeroBytes) {
  for (std::int32_t row = 33; row <= 38; ++row) {
    board::BoardFrame expected{};
    expected[0] = static_cast<std::uint8_t>(row - 1);
    EXPECT_EQ(board::TestFrame(row), expected) << row;
  }
}

}  // namespace
