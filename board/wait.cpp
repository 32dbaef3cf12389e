#include "board/wait.h"

#include "os/tick.h"

namespace board {

const WaitClock SystemClock{os::TickCount, os::SleepMilliseconds};

void WaitFrom(std::uint32_t start, std::int32_t count, const WaitClock& clock, StopCondition stop) {
  for (;;) {
    const auto elapsed = static_cast<std::int32_t>(clock.tickCount() - start);
    if (elapsed > count || (stop != nullptr && stop())) return;
    const std::int64_t rest = std::int64_t{count} + 1 - elapsed;
    const std::int64_t bound = std::int64_t{count} + 1;
    clock.sleep(static_cast<std::uint32_t>(rest < bound ? rest : bound));
  }
}

void WaitMilliseconds(std::int32_t count, const WaitClock& clock) {
  WaitFrom(clock.tickCount(), count, clock);
}

void WaitMilliseconds(std::int32_t count) { WaitMilliseconds(count, SystemClock); }

}  // namespace board
