#include <windows.h>

#include "os/tick.h"

namespace os {

std::uint32_t TickCount() { return GetTickCount(); }

void SleepMilliseconds(std::uint32_t milliseconds) { Sleep(milliseconds); }

}  // namespace os
