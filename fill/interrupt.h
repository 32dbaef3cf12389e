#pragma once
// Ctrl+C, a termination request, or the console closing: the fill finishes
// the frame on the wire and sends nothing more.

namespace fill {

void CatchInterrupts();
bool Interrupted();
// The port is closed: a console that is closing may end the process now.
void InterruptHandled();

}  // namespace fill
