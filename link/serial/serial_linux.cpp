// Serial ports on Linux: "\\.\COMn" is /dev/ttyS(n-1), any other name a
// path; TComm's settings become the tty layer's.
#include <cerrno>
#include <charconv>
#include <cstdint>
#include <limits>

#include "link/serial/native_port.h"
#include "os/tty/tty.h"

namespace serial {

struct NativePort {
  os::tty::Tty* tty;
};

namespace native {
namespace {

constexpr std::string_view ComPrefix = "\\\\.\\COM";

// Indexed by enumerator: the enumerations and these tables are made from
// the same list, in one order.
std::uint32_t BitsPerSecond(TBaudRate rate) {
  static constexpr std::uint32_t Speeds[] = {
#define SERIAL_BAUD_RATE(enumerator, bitsPerSecond) bitsPerSecond,
#include "link/serial/line_values.def"
  };
  return Speeds[rate];
}

os::tty::Parity ToParity(TParity parity) {
  static constexpr os::tty::Parity Parities[] = {
#define SERIAL_PARITY(enumerator, ttyParity, dcbParity) os::tty::Parity::ttyParity,
#include "link/serial/line_values.def"
  };
  return Parities[parity];
}

int StopBits(TStopbits stopbits) {
  static constexpr int Counts[] = {
#define SERIAL_STOPBITS(enumerator, ttyStopBits, dcbStopBits) ttyStopBits,
#include "link/serial/line_values.def"
  };
  return Counts[stopbits];
}

os::tty::Handshake ToHandshake(TFlowControl flow) {
  switch (flow) {
  case fcNone:
  case fcDTR:
    return os::tty::Handshake::None;  // no DTR handshake in termios
  case fcCTS:
    return os::tty::Handshake::RtsCts;
  case fcSoftware:
    return os::tty::Handshake::XonXoff;
  case fcDefault:
    return os::tty::Handshake::Kept;
  }
  return os::tty::Handshake::None;
}

}  // namespace

std::string DevicePath(const std::string& deviceName) {
  const std::string_view name = deviceName;
  if (!name.starts_with(ComPrefix)) return deviceName;
  // Only the number the command writes (1 to 2^31-1, no leading zero) names
  // a port; any other COM name names none, never a file of the current folder.
  const std::string_view digits = name.substr(ComPrefix.size());
  std::uint64_t number = 0;
  const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), number);
  if (error != std::errc() || end != digits.data() + digits.size() || digits[0] == '0' ||
      number < 1 || number > std::numeric_limits<std::int32_t>::max()) {
    return "";
  }
  return "/dev/ttyS" + std::to_string(number - 1);
}

int OpenPort(const std::string& deviceName, NativePort*& port) {
  const std::string path = DevicePath(deviceName);
  if (path.empty()) return ENOENT;
  os::tty::Tty* tty = nullptr;
  if (const int error = os::tty::Open(path, tty)) return error;
  port = new NativePort{tty};
  return 0;
}

bool IsCharacterDevice(const NativePort& port) { return os::tty::IsCharacterDevice(*port.tty); }

int SetTimeouts(NativePort& port) { return os::tty::MakeReadsReturnAtOnce(*port.tty); }

int SetLine(NativePort& port, const LineSettings& line) {
  // da4 has no termios character size: 4 is refused like a missing speed.
  const os::tty::LineSettings settings{
      .bitsPerSecond = BitsPerSecond(line.baudRate),
      .dataBits = 4 + static_cast<int>(line.databits),
      .parity = ToParity(line.parity),
      .stopBits = StopBits(line.stopbits),
      .handshake = ToHandshake(line.flowControl),
      .checkParity = false,
      .xonChar = line.xonChar,
      .xoffChar = line.xoffChar,
  };
  return os::tty::SetLine(*port.tty, settings);
}

// The kernel's queues are its own.
int SetQueueSizes(NativePort&, int, int) { return 0; }

WriteOutcome WriteBounded(NativePort& port, const void* bytes, std::int32_t count,
                          int timeoutMilliseconds) {
  const auto progress = os::tty::WriteWithin(*port.tty, bytes, count, timeoutMilliseconds);
  if (progress.refusedWith != 0) return {progress.refusedWith, 0};
  return {0, progress.complete ? count : -1};
}

int WaitSent(NativePort& port, int timeoutMilliseconds) {
  return os::tty::WaitSent(*port.tty, timeoutMilliseconds, os::tty::SentTo::Line);
}

void ClosePort(NativePort* port) {
  if (port == nullptr) return;
  os::tty::Close(port->tty);
  delete port;
}

}  // namespace native
}  // namespace serial
