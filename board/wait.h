#pragma once
#include <cstdint>

namespace board {

struct WaitClock {
  std::uint32_t (*tickCount)();
  void (*sleep)(std::uint32_t milliseconds);
};

// Returns once the tick counter has advanced by more than count, as a signed
// 32-bit difference, so a wrap of the counter does not end the wait early.
// It sleeps for the expected rest instead of spinning, then checks again.
void WaitMilliseconds(std::int32_t count, const WaitClock& clock);
void WaitMilliseconds(std::int32_t count);

}  // namespace board
