#pragma once
// The board as a person sees it, as a self-contained SVG document: every cell
// a seven-segment figure with its point, lit segments bright, unlit ones faint.
#include <array>
#include <cstdint>
#include <string>

#include "board/display/board_state.h"
#include "board/display/cell_look.h"

namespace board::display {

std::string RenderBoardSvg(const BoardState& state);

// What a shop's status adds to the cells: its board's own row count, the rows
// nobody knows (after an agent's start, or a board it could not reach), which
// a dark row would misreport as blanked, and the currency code of a row when
// its layout gives one. The default is the board the fill draws.
struct PictureRows {
  int count = LastRateRow;                       // rows 1 to count are drawn
  std::array<bool, LastRateRow> unknown{};       // [0] is row FirstRateRow
  std::array<std::string, LastRateRow> codes{};  // "" for none
};

std::string RenderBoardSvg(const BoardState& state, const PictureRows& rows);

// The picture's width and height for those rows, in its own units.
struct PictureSize {
  int width;
  int height;
};
PictureSize SizeOf(const PictureRows& rows);

// The legend's words for an unknown row.
constexpr const char* UnknownLegend = "NIEZNANY";

// Where the picture puts things, in its own units (one a pixel at scale 1,
// with its origin top left), so that a rendering of it can be sampled.
constexpr int PictureWidth = 480;
constexpr int PictureHeight = 2060;

struct PictureSpot {
  double x;
  double y;
};

// row 0 to LastRateRow - 1; cell 0 to 9, five buying cells, then five selling cells.
PictureSpot SegmentCentre(int row, int cell, Segment segment);
// The last selling cell's point is the no-sale sign: where a point would be,
// the picture leaves the board bare.
PictureSpot PointCentre(int row, int cell);
PictureSpot NoSaleCentre(int row);
PictureSpot TestLampCentre();

// 0xRRGGBB
constexpr std::uint32_t LitColour = 0xff3b1f;
constexpr std::uint32_t UnlitColour = 0x2e130d;
constexpr std::uint32_t BackgroundColour = 0x0b0b0b;
// An unknown row: grey, hatched, nothing like a dark one.
constexpr std::uint32_t UnknownColour = 0x5a5a5a;
constexpr std::uint32_t HatchColour = 0x9a9a9a;

}  // namespace board::display
