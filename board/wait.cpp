#include "board/wait.h"

#include "os/tick.h"

namespace board {

const WaitClock SystemClock{os::TickCount, os::SleepMilliseconds};

std::uint32_t WaitLeftFrom(std::uint32_t start, std::int32_t count, std::uint32_t now) {
  const auto elapsed = static_cast<std::int32_t>(now - start);
  if (elapsed > count) return 0;
  // A counter that went back never makes the wait longer than a whole one.
  const std::int64_t rest = std::int64_t{count} + 1 - elapsed;
  const std::int64_t bound = std::int64_t{count} + 1;
  return static_cast<std::uint32_t>(rest < bound ? rest : bound);
}

void WaitFrom(std::uint32_t start, std::int32_t count, const WaitClock& clock, StopCondition stop) {
  for (;;) {
    const std::uint32_t left = WaitLeftFrom(start, count, clock.tickCount());
    if (left == 0 || (stop != nullptr && stop())) return;
    clock.sleep(left);
  }
}

void WaitMilliseconds(std::int32_t count, const WaitClock& clock) {
  WaitFrom(clock.tickCount(), count, clock);
}

void WaitMilliseconds(std::int32_t count) { WaitMilliseconds(count, SystemClock); }

}  // namespace board
