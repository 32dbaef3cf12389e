#pragma once
// The progress line shown on a terminal while a fill goes on, as plain text.
#include <cstddef>
#include <string>

namespace fill {

constexpr int BarWidth = 20;

// "Wiersz 3 z 32 [##....] zostalo ok. 27 s", without a line end.
std::string ProgressLine(std::size_t done, std::size_t total, int millisecondsLeft);
// "Wyslano 32 wierszy w 28,6 s", without a line end.
std::string SummaryLine(std::size_t sent, int milliseconds);
// Counted from what the sent rows took each.
int MillisecondsLeft(std::size_t done, std::size_t total, int elapsedMilliseconds);

}  // namespace fill
