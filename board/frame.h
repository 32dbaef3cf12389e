#pragma once
#include <array>
#include <cstdint>
#include <string_view>

#include "board/facts.h"

namespace board {

// Row code, five buying cells, five selling cells; nothing else goes on the line.
using BoardFrame = std::array<std::uint8_t, FrameBytes>;

using CellCode = std::uint8_t;
constexpr CellCode CellDash = 14;
constexpr CellCode CellBlank = 15;
constexpr CellCode CellPoint = 16;

constexpr int BuyingOffset = 1;
constexpr int SellingOffset = 6;
constexpr int CellsPerRate = 5;

// Writes the five cells of one rate at frame[first .. first + 4]. Never fails:
// what cannot be shown is skipped, surplus symbols pile up in the first cell.
void EncodeRate(std::string_view text, BoardFrame& frame, int first);

BoardFrame RatesFrame(std::int32_t rowNumber, std::string_view buying, std::string_view selling);
BoardFrame TestFrame(std::int32_t rowNumber);

}  // namespace board
