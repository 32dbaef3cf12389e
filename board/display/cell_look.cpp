#include "board/display/cell_look.h"

namespace board::display {

namespace {

constexpr std::uint8_t Bits(std::initializer_list<Segment> lit) {
  std::uint8_t bits = 0;
  for (const Segment segment : lit) bits = static_cast<std::uint8_t>(bits | 1U << segment);
  return bits;
}

// Symbols 10 to 13 light nothing: the board has no figure for them.
constexpr std::array<std::uint8_t, 16> SymbolSegments = {
    Bits({SegmentA, SegmentB, SegmentC, SegmentD, SegmentE, SegmentF}),            // 0
    Bits({SegmentB, SegmentC}),                                                    // 1
    Bits({SegmentA, SegmentB, SegmentD, SegmentE, SegmentG}),                      // 2
    Bits({SegmentA, SegmentB, SegmentC, SegmentD, SegmentG}),                      // 3
    Bits({SegmentB, SegmentC, SegmentF, SegmentG}),                                // 4
    Bits({SegmentA, SegmentC, SegmentD, SegmentF, SegmentG}),                      // 5
    Bits({SegmentA, SegmentC, SegmentD, SegmentE, SegmentF, SegmentG}),            // 6
    Bits({SegmentA, SegmentB, SegmentC}),                                          // 7
    Bits({SegmentA, SegmentB, SegmentC, SegmentD, SegmentE, SegmentF, SegmentG}),  // 8
    Bits({SegmentA, SegmentB, SegmentC, SegmentD, SegmentF, SegmentG}),            // 9
    0,
    0,
    0,
    0,
    Bits({SegmentG}),  // the dash
    0,                 // the blank
};

constexpr unsigned SymbolBits = CellPoint - 1;
constexpr int LastCell = CellsPerRate - 1;

}  // namespace

CellLook LookOf(CellCode code) {
  const unsigned symbol = code & SymbolBits;
  char text = '?';
  if (symbol <= 9) {
    text = static_cast<char>('0' + symbol);
  } else if (symbol == CellDash) {
    text = '-';
  } else if (symbol == CellBlank) {
    text = ' ';
  }
  return {SymbolSegments[symbol], (code & CellPoint) != 0, text};
}

bool RateBlanked(RateCells rate) {
  for (int i = 0; i < LastCell; ++i) {
    if (rate[i] != CellBlank) return false;
  }
  return (rate[LastCell] & SymbolBits) == 0;
}

bool NoSaleShown(RateCells selling) { return (selling[LastCell] & CellPoint) != 0; }

}  // namespace board::display
