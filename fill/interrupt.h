#pragma once
// Ctrl+C, a termination request, or the console closing: the fill finishes
// the frame on the wire and sends nothing more.

#include <cstdint>

namespace fill {

void CatchInterrupts();
bool Interrupted();
// Sleeps, returning early once interrupted.
void SleepUnlessInterrupted(std::uint32_t milliseconds);
// The port is closed: a console that is closing may end the process now.
void InterruptHandled();

}  // namespace fill
