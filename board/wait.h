#pragma once
#include <cstdint>

namespace board {

struct WaitClock {
  std::uint32_t (*tickCount)();
  void (*sleep)(std::uint32_t milliseconds);
};
// The operating system's millisecond tick counter and its plain sleep.
extern const WaitClock SystemClock;

// Asked at each wake-up; true ends a wait early.
using StopCondition = bool (*)();

// Returns once the tick counter has advanced by more than count since start,
// as a signed 32-bit difference, so a wrap of the counter does not end the
// wait early; or sooner, once stop (when given) says so. It sleeps for the
// expected rest instead of spinning, then checks again: a sleep that a stop
// should cut short is the clock's to end early.
void WaitFrom(std::uint32_t start, std::int32_t count, const WaitClock& clock,
              StopCondition stop = nullptr);

// What WaitFrom, at the counter's reading now, would sleep next: 0 once it
// would return. A loop that waits in its own poll takes this as its timeout.
std::uint32_t WaitLeftFrom(std::uint32_t start, std::int32_t count, std::uint32_t now);

// WaitFrom the counter's reading now.
void WaitMilliseconds(std::int32_t count, const WaitClock& clock);
void WaitMilliseconds(std::int32_t count);

}  // namespace board
