// Serial ports on Windows: "\\.\COMn" is the system's own device name.
#include <windows.h>

#include "link/serial/native_port.h"

namespace serial {

struct NativePort {
  HANDLE handle;
};

namespace native {
namespace {

int LastError() { return static_cast<int>(GetLastError()); }

// Indexed by enumerator: the enumerations and these tables are made from
// the same list, in one order.
DWORD ToBaud(TBaudRate rate) {
  static constexpr DWORD Speeds[] = {
#define SERIAL_BAUD_RATE(enumerator, bitsPerSecond) bitsPerSecond,
#include "link/serial/line_values.def"
  };
  return Speeds[rate];
}

BYTE ToParity(TParity parity) {
  static constexpr BYTE Parities[] = {
#define SERIAL_PARITY(enumerator, ttyParity, dcbParity) dcbParity,
#include "link/serial/line_values.def"
  };
  return Parities[parity];
}

BYTE ToStopBits(TStopbits stopbits) {
  static constexpr BYTE StopBits[] = {
#define SERIAL_STOPBITS(enumerator, ttyStopBits, dcbStopBits) dcbStopBits,
#include "link/serial/line_values.def"
  };
  return StopBits[stopbits];
}

}  // namespace

std::string DevicePath(const std::string& deviceName) { return deviceName; }

int OpenPort(const std::string& deviceName, NativePort*& port) {
  const HANDLE handle = CreateFileA(DevicePath(deviceName).c_str(), GENERIC_READ | GENERIC_WRITE, 0,
                                    nullptr, OPEN_EXISTING, FILE_FLAG_OVERLAPPED, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return LastError();
  port = new NativePort{handle};
  return 0;
}

bool IsCharacterDevice(const NativePort& port) {
  const DWORD type = GetFileType(port.handle);
  return type == FILE_TYPE_CHAR || type == FILE_TYPE_UNKNOWN;
}

int SetTimeouts(NativePort& port) {
  COMMTIMEOUTS timeouts{};
  timeouts.ReadIntervalTimeout = MAXDWORD;
  return SetCommTimeouts(port.handle, &timeouts) ? 0 : LastError();
}

int SetLine(NativePort& port, const LineSettings& line) {
  DCB dcb{};
  dcb.DCBlength = sizeof dcb;
  GetCommState(port.handle, &dcb);  // a failure here only loses the old state

  dcb.BaudRate = ToBaud(line.baudRate);
  dcb.ByteSize = static_cast<BYTE>(4 + line.databits);
  dcb.Parity = ToParity(line.parity);
  dcb.StopBits = ToStopBits(line.stopbits);
  dcb.XonChar = static_cast<char>(line.xonChar);
  dcb.XoffChar = static_cast<char>(line.xoffChar);
  dcb.ErrorChar = 0;
  dcb.EofChar = 0;
  dcb.EvtChar = 0;
  dcb.XonLim = static_cast<WORD>(line.xonLimit);
  dcb.XoffLim = static_cast<WORD>(line.xoffLimit);

  if (line.flowControl != fcDefault) {
    dcb.fOutxCtsFlow = FALSE;
    dcb.fOutxDsrFlow = FALSE;
    dcb.fDtrControl = DTR_CONTROL_DISABLE;
    dcb.fRtsControl = RTS_CONTROL_DISABLE;
    dcb.fOutX = FALSE;
    dcb.fInX = FALSE;
    switch (line.flowControl) {
    case fcCTS:
      dcb.fOutxCtsFlow = TRUE;
      dcb.fRtsControl = RTS_CONTROL_HANDSHAKE;
      break;
    case fcDTR:
      dcb.fOutxDsrFlow = TRUE;
      dcb.fDtrControl = DTR_CONTROL_HANDSHAKE;
      break;
    case fcSoftware:
      dcb.fOutX = TRUE;
      dcb.fInX = TRUE;
      break;
    default:
      break;
    }
  }
  dcb.fBinary = TRUE;
  dcb.fParity = FALSE;
  dcb.fDsrSensitivity = FALSE;
  dcb.fTXContinueOnXoff = FALSE;
  dcb.fErrorChar = FALSE;
  dcb.fNull = FALSE;
  dcb.fAbortOnError = FALSE;
  return SetCommState(port.handle, &dcb) ? 0 : LastError();
}

int SetQueueSizes(NativePort& port, int readSize, int writeSize) {
  return SetupComm(port.handle, static_cast<DWORD>(readSize), static_cast<DWORD>(writeSize))
             ? 0
             : LastError();
}

WriteOutcome WriteBounded(NativePort& port, const void* bytes, std::int32_t count,
                          int timeoutMilliseconds) {
  OVERLAPPED overlapped{};
  overlapped.hEvent = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  if (overlapped.hEvent == nullptr) return {LastError(), 0};

  const DWORD size = count > 0 ? static_cast<DWORD>(count) : 0;
  WriteOutcome outcome{0, -1};
  DWORD transferred = 0;
  if (WriteFile(port.handle, bytes, size, nullptr, &overlapped) ||
      GetLastError() == ERROR_IO_PENDING) {
    if (WaitForSingleObject(overlapped.hEvent, static_cast<DWORD>(timeoutMilliseconds)) ==
        WAIT_OBJECT_0) {
      // A write that completed with a failure still gives its count.
      GetOverlappedResult(port.handle, &overlapped, &transferred, FALSE);
      outcome.written = static_cast<std::int32_t>(transferred);
    } else {
      // Nothing may refer to the caller's bytes or to this OVERLAPPED once we
      // return: cancel, and wait until the system has let go of both.
      CancelIoEx(port.handle, &overlapped);
      GetOverlappedResult(port.handle, &overlapped, &transferred, TRUE);
    }
  } else {
    outcome.refusedWith = LastError();
  }
  CloseHandle(overlapped.hEvent);
  return outcome;
}

int WaitSent(NativePort& port, int timeoutMilliseconds) {
  const ULONGLONG start = GetTickCount64();
  for (;;) {
    DWORD errors = 0;
    COMSTAT status{};
    if (!ClearCommError(port.handle, &errors, &status)) return 0;
    if (status.cbOutQue == 0 ||
        GetTickCount64() - start >= static_cast<ULONGLONG>(timeoutMilliseconds)) {
      return static_cast<int>(status.cbOutQue);
    }
    Sleep(5);
  }
}

void ClosePort(NativePort* port) {
  if (port == nullptr) return;
  CloseHandle(port->handle);  // never purged: queued bytes still go out
  delete port;
}

}  // namespace native
}  // namespace serial
