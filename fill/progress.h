#pragma once
// The progress line shown on a terminal while a fill goes on.
#include <cstddef>
#include <cstdint>
#include <string>

namespace fill {

constexpr int BarWidth = 20;

// "Wiersz 3 z 32 [##....] zostalo ok. 27 s", without a line end. On a
// terminal of that many columns (0: unknown) the line stays short of the last
// one, so it never wraps: the bar narrows first, then the words are cut.
std::string ProgressLine(std::size_t done, std::size_t total, int millisecondsLeft,
                         std::size_t columns = 0);
// The longest text that fits such a terminal as above.
std::string FitToColumns(const std::string& text, std::size_t columns);
// "Wyslano 32 wierszy w 28,6 s", without a line end.
std::string SummaryLine(std::size_t sent, int milliseconds);
// Counted from what the sent rows took each.
int MillisecondsLeft(std::size_t done, std::size_t total, int elapsedMilliseconds);

// One line on standard error, redrawn in place after each row.
struct Progress {
  bool shown = false;  // nothing is drawn when no one watches
  std::size_t total = 0;
  std::uint32_t start = 0;  // os::TickCount() when the fill began
  std::size_t drawn = 0;    // the length of the line on screen, so a shorter one blanks its tail
};

// Draws the first line, its time left counted from the board's pace.
Progress StartProgress(bool shown, std::size_t total);
void ShowSent(Progress& progress, std::size_t sent);
// Closes the line, with the summary when every row was delivered, so that
// whatever is said next starts on a line of its own.
void EndProgress(Progress& progress, bool delivered, std::size_t sent);

}  // namespace fill
