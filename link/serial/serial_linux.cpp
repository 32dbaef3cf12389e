// Serial ports on POSIX: "\\.\COMn" is /dev/ttyS(n-1), any other name a path.
// CMSPAR (mark and space parity) is Linux-only.
#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <chrono>
#include <cstdint>
#include <limits>

#include "link/serial/native_port_linux.h"

namespace serial {

struct NativePort {
  int fd;
};

namespace native {
namespace {

constexpr std::string_view ComPrefix = "\\\\.\\COM";

bool ToSpeed(TBaudRate rate, speed_t& speed) {
  switch (rate) {
    case br110: speed = B110; return true;
    case br300: speed = B300; return true;
    case br600: speed = B600; return true;
    case br1200: speed = B1200; return true;
    case br2400: speed = B2400; return true;
    case br4800: speed = B4800; return true;
    case br9600: speed = B9600; return true;
    case br19200: speed = B19200; return true;
    case br38400: speed = B38400; return true;
    case br57600: speed = B57600; return true;
    case br115200: speed = B115200; return true;
    case br14400:
    case br56000: return false;  // no such termios speed
  }
  return false;
}

bool ToCharacterSize(TDatabits bits, tcflag_t& size) {
  switch (bits) {
    case da5: size = CS5; return true;
    case da6: size = CS6; return true;
    case da7: size = CS7; return true;
    case da8: size = CS8; return true;
    case da4: return false;
  }
  return false;
}

int ElapsedSince(std::chrono::steady_clock::time_point start) {
  using namespace std::chrono;
  return static_cast<int>(duration_cast<milliseconds>(steady_clock::now() - start).count());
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

bool LineTook(const termios& asked, const termios& granted) {
  constexpr tcflag_t framing = CSIZE | CSTOPB | PARENB | PARODD | CMSPAR;
  return cfgetospeed(&asked) == cfgetospeed(&granted) &&
         cfgetispeed(&asked) == cfgetispeed(&granted) &&
         (asked.c_cflag & framing) == (granted.c_cflag & framing);
}

int OpenPort(const std::string& deviceName, NativePort*& port) {
  const std::string path = DevicePath(deviceName);
  if (path.empty()) return ENOENT;
  const int fd = open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return errno;
  // flock holds against every other run, root's included; TIOCEXCL holds
  // against other programs. A device that is no terminal is judged later.
  if (flock(fd, LOCK_EX | LOCK_NB) != 0 ||
      (ioctl(fd, TIOCEXCL) != 0 && errno != ENOTTY && errno != EINVAL)) {
    const int error = errno;
    close(fd);
    return error;
  }
  port = new NativePort{fd};
  return 0;
}

bool IsCharacterDevice(const NativePort& port) {
  struct stat status {};
  return fstat(port.fd, &status) == 0 && S_ISCHR(status.st_mode);
}

int SetTimeouts(NativePort& port, int, int) {
  termios state{};
  if (tcgetattr(port.fd, &state) != 0) return errno;
  state.c_cc[VMIN] = 0;
  state.c_cc[VTIME] = 0;
  return tcsetattr(port.fd, TCSANOW, &state) == 0 ? 0 : errno;
}

int SetLine(NativePort& port, const LineSettings& line) {
  termios state{};
  tcgetattr(port.fd, &state);  // a failure here only loses the old state

  speed_t speed = B0;
  tcflag_t characterSize = CS8;
  if (!ToSpeed(line.baudRate, speed) || !ToCharacterSize(line.databits, characterSize)) {
    return EINVAL;
  }
  const tcflag_t oldHandshake = state.c_cflag & CRTSCTS;
  const tcflag_t oldSoftware = state.c_iflag & (IXON | IXOFF | IXANY);

  // Every byte passes unchanged in both directions.
  state.c_iflag &= ~(IGNBRK | BRKINT | IGNPAR | PARMRK | INPCK | ISTRIP | INLCR | IGNCR | ICRNL |
                     IUCLC | IXON | IXOFF | IXANY | IMAXBEL);
  state.c_oflag &= ~OPOST;
  state.c_lflag &= ~(ISIG | ICANON | ECHO | ECHOE | ECHOK | ECHONL | ECHOCTL | ECHOPRT | ECHOKE |
                     IEXTEN | NOFLSH | TOSTOP);
  state.c_cflag &= ~(CSIZE | CSTOPB | PARENB | PARODD | CMSPAR | CRTSCTS | HUPCL);
  state.c_cflag |= characterSize | CREAD | CLOCAL;

  switch (line.parity) {
    case paNone: break;
    case paOdd: state.c_cflag |= PARENB | PARODD; break;
    case paEven: state.c_cflag |= PARENB; break;
    case paMark: state.c_cflag |= PARENB | CMSPAR | PARODD; break;
    case paSpace: state.c_cflag |= PARENB | CMSPAR; break;
  }
  if (line.stopbits != sb10) state.c_cflag |= CSTOPB;
  if ((line.options & coParityCheck) != 0 && line.parity != paNone) state.c_iflag |= INPCK;

  switch (line.flowControl) {
    case fcNone:
    case fcDTR: break;  // no DTR handshake in termios
    case fcCTS: state.c_cflag |= CRTSCTS; break;
    case fcSoftware: state.c_iflag |= IXON | IXOFF; break;
    case fcDefault:
      state.c_cflag |= oldHandshake;
      state.c_iflag |= oldSoftware;
      break;
  }
  state.c_cc[VSTART] = static_cast<cc_t>(line.eventChars.XonChar);
  state.c_cc[VSTOP] = static_cast<cc_t>(line.eventChars.XoffChar);
  cfsetispeed(&state, speed);
  cfsetospeed(&state, speed);
  if (tcsetattr(port.fd, TCSANOW, &state) != 0) return errno;
  // tcsetattr succeeds when any part took; a driver may substitute a speed
  // or a character size, which is a refusal all the same.
  termios granted{};
  if (tcgetattr(port.fd, &granted) != 0) return errno;
  if (!LineTook(state, granted)) return EINVAL;

  if (line.flowControl != fcDefault) {
    int lines = TIOCM_DTR | TIOCM_RTS;
    // A pseudo-terminal has no modem lines to drop.
    if (ioctl(port.fd, TIOCMBIC, &lines) != 0 && errno != ENOTTY && errno != EINVAL) {
      return errno;
    }
  }
  return 0;
}

// The kernel's queues are its own.
int SetQueueSizes(NativePort&, int, int) { return 0; }

WriteOutcome WriteBounded(NativePort& port, const void* bytes, std::int32_t count,
                          int timeoutMilliseconds) {
  const WriteProgress progress = WriteWithin(port, bytes, count, timeoutMilliseconds);
  if (progress.refusedWith != 0) return {progress.refusedWith, 0};
  return {0, progress.complete ? count : -1};
}

void ClosePort(NativePort* port) {
  if (port == nullptr) return;
  // Leave the device openable for others; the queued output is not touched.
  ioctl(port->fd, TIOCNXCL);
  close(port->fd);
  delete port;
}

}  // namespace native
}  // namespace serial

namespace serial::native {
namespace {

bool SpeedInBitsPerSecond(std::uint32_t bitsPerSecond, speed_t& speed) {
  static constexpr struct {
    std::uint32_t bitsPerSecond;
    speed_t speed;
  } Speeds[] = {
      {50, B50},           {75, B75},           {110, B110},         {134, B134},
      {150, B150},         {200, B200},         {300, B300},         {600, B600},
      {1200, B1200},       {1800, B1800},       {2400, B2400},       {4800, B4800},
      {9600, B9600},       {19200, B19200},     {38400, B38400},     {57600, B57600},
      {115200, B115200},   {230400, B230400},   {460800, B460800},   {500000, B500000},
      {576000, B576000},   {921600, B921600},   {1000000, B1000000}, {1152000, B1152000},
      {1500000, B1500000}, {2000000, B2000000}, {2500000, B2500000}, {3000000, B3000000},
      {3500000, B3500000}, {4000000, B4000000},
  };
  for (const auto& entry : Speeds) {
    if (entry.bitsPerSecond == bitsPerSecond) {
      speed = entry.speed;
      return true;
    }
  }
  return false;
}

bool NamedRate(speed_t speed, TBaudRate& rate) {
  for (int value = br110; value <= br115200; ++value) {
    speed_t named = B0;
    if (ToSpeed(static_cast<TBaudRate>(value), named) && named == speed) {
      rate = static_cast<TBaudRate>(value);
      return true;
    }
  }
  return false;
}

}  // namespace

bool HasLineSpeed(std::uint32_t bitsPerSecond) {
  speed_t speed = B0;
  return SpeedInBitsPerSecond(bitsPerSecond, speed);
}

int SetLine(NativePort& port, const LineSettings& line, std::uint32_t bitsPerSecond) {
  speed_t speed = B0;
  if (!SpeedInBitsPerSecond(bitsPerSecond, speed)) return EINVAL;
  LineSettings named = line;
  if (NamedRate(speed, named.baudRate)) return SetLine(port, named);

  // A speed without a TBaudRate: the rest of the line first, then the speed.
  named.baudRate = br9600;
  if (const int error = SetLine(port, named); error != 0) return error;
  termios state{};
  if (tcgetattr(port.fd, &state) != 0) return errno;
  cfsetispeed(&state, speed);
  cfsetospeed(&state, speed);
  if (tcsetattr(port.fd, TCSANOW, &state) != 0) return errno;
  termios now{};
  if (tcgetattr(port.fd, &now) != 0) return errno;
  return cfgetospeed(&now) == speed ? 0 : EINVAL;
}

WriteProgress WriteWithin(NativePort& port, const void* bytes, std::int32_t count,
                          int timeoutMilliseconds) {
  const auto start = std::chrono::steady_clock::now();
  const auto* next = static_cast<const unsigned char*>(bytes);
  std::size_t left = count > 0 ? static_cast<std::size_t>(count) : 0;
  WriteProgress progress{};

  ssize_t n = write(port.fd, next, left);
  if (n < 0) {
    if (errno != EAGAIN && errno != EINTR) {
      progress.refusedWith = errno;
      return progress;
    }
    n = 0;
  }
  for (;;) {
    next += n;
    left -= static_cast<std::size_t>(n);
    progress.written += static_cast<std::int32_t>(n);
    if (left == 0) {
      progress.complete = true;
      return progress;
    }
    const int rest = timeoutMilliseconds - ElapsedSince(start);
    if (rest <= 0) return progress;
    pollfd watch{port.fd, POLLOUT, 0};
    const int ready = poll(&watch, 1, rest);
    n = 0;
    if (ready < 0 && errno != EINTR) return progress;
    if (ready <= 0) continue;
    if ((watch.revents & (POLLERR | POLLHUP | POLLNVAL)) != 0) {
      progress.endedWith = EIO;
      return progress;
    }
    n = write(port.fd, next, left);
    if (n < 0) {
      const int error = errno;
      n = 0;
      if (error == EAGAIN || error == EINTR) continue;
      progress.endedWith = error;
      return progress;
    }
  }
}

}  // namespace serial::native
