#pragma once
// Ctrl+C, a termination request, or the console closing, noted rather than
// obeyed at once: a program that writes frames finishes the one on the wire,
// then sends nothing more and closes what it holds.

#include <cstdint>

namespace os {

void CatchInterrupts();
bool Interrupted();
// Sleeps, returning early once interrupted.
void SleepUnlessInterrupted(std::uint32_t milliseconds);
// What was held is closed: a console that is closing may end the process now.
void InterruptHandled();

}  // namespace os
