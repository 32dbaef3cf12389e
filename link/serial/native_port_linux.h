#pragma once
// POSIX only: what the project's own USB driver library needs beyond the
// calls of native_port.h (speeds in bit/s, how far a write got), and the
// check that a device kept the line it was given.
#include <termios.h>

#include <cstdint>

#include "link/serial/native_port.h"

namespace serial::native {

// Speed, character size, parity and stop bits as asked.
bool LineTook(const termios& asked, const termios& granted);

// Whether termios has the speed.
bool HasLineSpeed(std::uint32_t bitsPerSecond);
// As SetLine, with the speed in bit/s in place of line.baudRate; EINVAL for
// a speed termios lacks.
int SetLine(NativePort& port, const LineSettings& line, std::uint32_t bitsPerSecond);

struct WriteProgress {
  int refusedWith = 0;      // non-zero: the write could not be started
  int endedWith = 0;        // non-zero: the device failed after the start
  std::int32_t written = 0; // handed to the device so far
  bool complete = false;    // all of it, within the wait
};
WriteProgress WriteWithin(NativePort& port, const void* bytes, std::int32_t count,
                          int timeoutMilliseconds);

}  // namespace serial::native
