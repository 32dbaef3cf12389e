/*
 * Draws the fill's progress on standard error as one line rewritten after a carriage return.
 * StartProgress shows row 0 with an estimate from the frame pace, and ShowSent makes a new
 * estimate from the elapsed time. EndProgress adds the summary only on full delivery, ends the
 * line and turns later calls off.
 */
#include "fill/progress.h"

#include <algorithm>

#include "board/facts.h"
#include "os/console.h"
#include "os/terminal.h"
#include "os/tick.h"

namespace fill {
namespace {

int MillisecondsSince(std::uint32_t start) { return static_cast<int>(os::TickCount() - start); }

// A negative width becomes 0, which the line builders read as no limit.
std::size_t Columns() { return static_cast<std::size_t>(std::max(os::StandardErrorColumns(), 0)); }

// The blanks that clear the rest of a longer line stay within the width too,
// should the terminal have narrowed since.
void Draw(Progress& progress, const std::string& line) {
  const std::size_t columns = Columns();
  const std::size_t erased =
      std::min(progress.drawn, FitToColumns(std::string(progress.drawn, ' '), columns).size());
  std::string text = "\r" + line;
  if (line.size() < erased) text += std::string(erased - line.size(), ' ');
  progress.drawn = line.size();
  (void)os::WriteStandardError(text);
}

}  // namespace

std::string FitToColumns(const std::string& text, std::size_t columns) {
  if (columns == 0 || text.size() < columns) return text;
  // The last column stays empty: 40 characters in 40 columns keep 39.
  return text.substr(0, columns - 1);
}

std::string ProgressLine(std::size_t done, std::size_t total, int millisecondsLeft,
                         std::size_t columns) {
  // Rounds up, so 1001 ms shows as 2 s.
  const int seconds = (millisecondsLeft + 999) / 1000;
  const std::string head = "Wiersz " + std::to_string(done) + " z " + std::to_string(total);
  const std::string tail = " zostalo ok. " + std::to_string(seconds) + " s";
  const std::size_t words = head.size() + tail.size() + 3;  // and " [" and "]"
  std::size_t bar = BarWidth;
  // With 50 columns and 32 characters of words, a bar of 18 or more shrinks to 17.
  if (columns != 0 && words + bar >= columns) bar = columns > words + 1 ? columns - 1 - words : 0;
  std::string line = head;
  if (bar > 0) {
    // 3 of 10 rows on a 17-place bar fill 5 places; a total of 0 fills the bar.
    const std::size_t filled = total == 0 ? bar : done * bar / total;
    line += " [" + std::string(filled, '#') + std::string(bar - filled, '.') + "]";
  }
  return FitToColumns(line + tail, columns);
}

std::string SummaryLine(std::size_t sent, int milliseconds) {
  // 12345 ms rounds to 123 tenths, shown as 12,3 s.
  const int tenths = (milliseconds + 50) / 100;
  return "Wyslano wierszy: " + std::to_string(sent) + " w " + std::to_string(tenths / 10) + "," +
         std::to_string(tenths % 10) + " s";
}

int MillisecondsLeft(std::size_t done, std::size_t total, int elapsedMilliseconds) {
  // There is no estimate before the first row or after the last; 6000 ms for 3 of 10 rows leaves
  // 14000.
  if (done == 0 || done >= total) return 0;
  return static_cast<int>(static_cast<long long>(elapsedMilliseconds) *
                          static_cast<long long>(total - done) / static_cast<long long>(done));
}

Progress StartProgress(bool shown, std::size_t total) {
  Progress progress{shown, total, os::TickCount(), 0};
  if (shown) {
    Draw(progress, ProgressLine(0, total, static_cast<int>(total) * board::FramePaceMs, Columns()));
  }
  return progress;
}

void ShowSent(Progress& progress, std::size_t sent) {
  if (!progress.shown) return;
  const int elapsed = MillisecondsSince(progress.start);
  Draw(progress, ProgressLine(sent, progress.total, MillisecondsLeft(sent, progress.total, elapsed),
                              Columns()));
}

void EndProgress(Progress& progress, bool delivered, std::size_t sent) {
  if (!progress.shown) return;
  if (delivered) {
    Draw(progress, FitToColumns(SummaryLine(sent, MillisecondsSince(progress.start)), Columns()));
  }
  (void)os::WriteStandardError("\n");
  progress.shown = false;
}

}  // namespace fill
