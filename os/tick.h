#pragma once
#include <cstdint>

namespace os {

// Milliseconds of a counter that wraps at 2^32, like the Windows tick count.
std::uint32_t TickCount();

void SleepMilliseconds(std::uint32_t milliseconds);

}  // namespace os
