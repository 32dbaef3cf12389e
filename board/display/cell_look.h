#pragma once
// How the board lights one cell, and the two rules by which it darkens a rate
// or shows its no-sale sign: the one table behind every view of the board.
#include <array>
#include <cstdint>

#include "board/frame.h"

namespace board::display {

// The seven segments of a cell, one bit each, in the usual lettering:
// a on top, then clockwise b to f, and g in the middle.
enum Segment : std::uint8_t {
  SegmentA,
  SegmentB,
  SegmentC,
  SegmentD,
  SegmentE,
  SegmentF,
  SegmentG,
  SegmentCount,
};

struct CellLook {
  std::uint8_t segments;  // bit n lit for Segment n
  bool point;
  char text;  // the symbol in the text picture: '?' for a code the board has no figure for
};

constexpr bool Lit(const CellLook& look, int segment) {
  return (look.segments >> segment & 1) != 0;
}

// Bits 5 to 7 of a code mean nothing to the board; the point follows bit 4 alone.
CellLook LookOf(CellCode code);

using RateCells = const std::uint8_t*;  // the five cells of one rate

// The board blanks a rate of four blank cells and a 0 in the last.
bool RateBlanked(RateCells rate);

// The board shows the point of the last selling cell as its no-sale sign.
bool NoSaleShown(RateCells selling);

}  // namespace board::display
