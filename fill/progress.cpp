#include "fill/progress.h"

#include "board/facts.h"
#include "os/console.h"
#include "os/tick.h"

namespace fill {
namespace {

int MillisecondsSince(std::uint32_t start) { return static_cast<int>(os::TickCount() - start); }

void Draw(Progress& progress, const std::string& line) {
  std::string text = "\r" + line;
  if (line.size() < progress.drawn) text += std::string(progress.drawn - line.size(), ' ');
  progress.drawn = line.size();
  (void)os::WriteStandardError(text);
}

}  // namespace

std::string ProgressLine(std::size_t done, std::size_t total, int millisecondsLeft) {
  const std::size_t filled = total == 0 ? BarWidth : done * BarWidth / total;
  const int seconds = (millisecondsLeft + 999) / 1000;
  return "Wiersz " + std::to_string(done) + " z " + std::to_string(total) + " [" +
         std::string(filled, '#') + std::string(BarWidth - filled, '.') + "] zostalo ok. " +
         std::to_string(seconds) + " s";
}

std::string SummaryLine(std::size_t sent, int milliseconds) {
  const int tenths = (milliseconds + 50) / 100;
  return "Wyslano wierszy: " + std::to_string(sent) + " w " + std::to_string(tenths / 10) + "," +
         std::to_string(tenths % 10) + " s";
}

int MillisecondsLeft(std::size_t done, std::size_t total, int elapsedMilliseconds) {
  if (done == 0 || done >= total) return 0;
  return static_cast<int>(static_cast<long long>(elapsedMilliseconds) *
                          static_cast<long long>(total - done) / static_cast<long long>(done));
}

Progress StartProgress(bool shown, std::size_t total) {
  Progress progress{shown, total, os::TickCount(), 0};
  if (shown) Draw(progress, ProgressLine(0, total, static_cast<int>(total) * board::FramePaceMs));
  return progress;
}

void ShowSent(Progress& progress, std::size_t sent) {
  if (!progress.shown) return;
  const int elapsed = MillisecondsSince(progress.start);
  Draw(progress,
       ProgressLine(sent, progress.total, MillisecondsLeft(sent, progress.total, elapsed)));
}

void EndProgress(Progress& progress, bool delivered, std::size_t sent) {
  if (!progress.shown) return;
  if (delivered) Draw(progress, SummaryLine(sent, MillisecondsSince(progress.start)));
  (void)os::WriteStandardError("\n");
  progress.shown = false;
}

}  // namespace fill
