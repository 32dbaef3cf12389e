#include "fill/progress.h"

namespace fill {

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

}  // namespace fill
