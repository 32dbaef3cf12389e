#pragma once
// The platform half of TComm: one implementation per operating system.
// Each call returns 0 or the platform's error code; none raises.
#include <cstdint>
#include <string>

#include "link/serial/comm.h"

namespace serial::native {

// What the platform part needs to put a line in force. XON and XOFF have no
// effect without flow control; no error, end-of-file or event character is
// ever set, and no line option (parity check, DSR sensitivity, sending on
// after XOFF, error-character replacement, stripping received zero bytes) is
// ever on.
struct LineSettings {
  TBaudRate baudRate;
  TDatabits databits;
  TParity parity;
  TStopbits stopbits;
  TFlowControl flowControl;
  int xonLimit;
  int xoffLimit;
  unsigned char xonChar;
  unsigned char xoffChar;
};

// The file the platform opens for a device name such as "\\.\COM3"; empty
// for a COM name that names no port.
std::string DevicePath(const std::string& deviceName);

int OpenPort(const std::string& deviceName, NativePort*& port);
bool IsCharacterDevice(const NativePort& port);
// Reads return at once; WriteBounded bounds the writes itself.
int SetTimeouts(NativePort& port);
int SetLine(NativePort& port, const LineSettings& line);
int SetQueueSizes(NativePort& port, int readSize, int writeSize);

struct WriteOutcome {
  int refusedWith;       // non-zero: the write could not be started
  std::int32_t written;  // the count, or -1 when the wait ran out
};
WriteOutcome WriteBounded(NativePort& port, const void* bytes, std::int32_t count,
                          int timeoutMilliseconds);

// Waits until what was written has left on the line, the UART's own FIFO
// included where the platform tells, or the bound has run out: what is still
// to go out then; 0 where the platform cannot tell.
int WaitSent(NativePort& port, int timeoutMilliseconds);

// Never discards what was written: the line still gets every queued byte.
void ClosePort(NativePort* port);

}  // namespace serial::native
