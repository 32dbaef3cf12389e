#pragma once
// Ctrl+C, a termination request, or the console closing, noted rather than
// obeyed at once: a program that writes frames finishes the one on the wire,
// then sends nothing more and closes what it holds.

#include <cstdint>
#include <string>
#include <string_view>

namespace os {

void CatchInterrupts();
bool Interrupted();
// Sleeps, returning early once interrupted.
void SleepUnlessInterrupted(std::uint32_t milliseconds);
// What was held is closed: a console that is closing may end the process now.
void InterruptHandled();

// For a program whose one loop waits on sockets: the stop requests as a
// descriptor it waits on beside them, readable once one came. On Linux a
// signalfd of SIGTERM and SIGINT, which are blocked so that they reach the
// loop alone; on Windows a loopback datagram socket, sent to by Ctrl+C,
// Ctrl+Break and the console closing, whose handler then holds on until the
// loop's stop ends the process (instead of CatchInterrupts' flag), and by
// RequestStop. A SOCKET fits, as it is a handle.
using StopDescriptor = std::intptr_t;
constexpr StopDescriptor NoStopDescriptor = -1;
StopDescriptor WatchStopRequests();
// What asked, as a log names it ("SIGTERM", "Ctrl+C"), read off a descriptor
// that was readable; empty when what was there was no stop request.
std::string TakeStopRequest(StopDescriptor requests);
// A stop asked for from any thread, such as a service's control handler's:
// on Linux a SIGTERM to the process.
void RequestStop(std::string_view why);

}  // namespace os
