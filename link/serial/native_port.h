#pragma once
// The platform half of TComm: one implementation per operating system.
// Each call returns 0 or the platform's error code; none raises.
#include <cstdint>
#include <string>

#include "link/serial/comm.h"

namespace serial::native {

// What the platform part needs to put a line in force.
struct LineSettings {
  TBaudRate baudRate;
  TDatabits databits;
  TParity parity;
  TStopbits stopbits;
  TFlowControl flowControl;
  TCommOptions options;
  TCommEventChars eventChars;
  int xonLimit;
  int xoffLimit;
};

// The file the platform opens for a device name such as "\\.\COM3"; empty
// for a COM name that names no port.
std::string DevicePath(const std::string& deviceName);

int OpenPort(const std::string& deviceName, NativePort*& port);
bool IsCharacterDevice(const NativePort& port);
void StartEventWatch(NativePort& port, TCommEvents events);
int SetTimeouts(NativePort& port, int readTimeout, int writeTimeout);
int SetLine(NativePort& port, const LineSettings& line);
int SetQueueSizes(NativePort& port, int readSize, int writeSize);

struct WriteOutcome {
  int refusedWith;       // non-zero: the write could not be started
  std::int32_t written;  // the count, or -1 when the wait ran out
};
WriteOutcome WriteBounded(NativePort& port, const void* bytes, std::int32_t count,
                          int timeoutMilliseconds);

// Never discards what was written: the line still gets every queued byte.
void ClosePort(NativePort* port);

}  // namespace serial::native

// For the USB driver library, which sets D2XX speeds in bit/s and reports how
// far a write got. Defined on POSIX only.
namespace serial::native {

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
