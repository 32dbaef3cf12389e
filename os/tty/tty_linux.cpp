#include "os/tty/tty.h"

#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <thread>
#include <vector>

#include "os/tty/lock_files.h"

namespace os::tty {

struct Tty {
  int fd;
  pid_t opener;  // a forked child that closes its copy must leave the holds alone
  std::vector<std::string> lockFiles;
  std::atomic<bool> interrupted{false};
};

namespace {

bool ToSpeed(std::uint32_t bitsPerSecond, speed_t& speed) {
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

bool ToCharacterSize(int dataBits, tcflag_t& size) {
  switch (dataBits) {
  case 5:
    size = CS5;
    return true;
  case 6:
    size = CS6;
    return true;
  case 7:
    size = CS7;
    return true;
  case 8:
    size = CS8;
    return true;
  default:
    return false;
  }
}

// The line asked for, on top of the state the tty has now.
termios Asked(termios state, const LineSettings& line, speed_t speed, tcflag_t characterSize) {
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
  case Parity::None:
    break;
  case Parity::Odd:
    state.c_cflag |= PARENB | PARODD;
    break;
  case Parity::Even:
    state.c_cflag |= PARENB;
    break;
  case Parity::Mark:
    state.c_cflag |= PARENB | CMSPAR | PARODD;
    break;
  case Parity::Space:
    state.c_cflag |= PARENB | CMSPAR;
    break;
  }
  if (line.stopBits != 1) state.c_cflag |= CSTOPB;
  if (line.checkParity && line.parity != Parity::None) state.c_iflag |= INPCK;

  switch (line.handshake) {
  case Handshake::None:
    break;
  case Handshake::RtsCts:
    state.c_cflag |= CRTSCTS;
    break;
  case Handshake::XonXoff:
    state.c_iflag |= IXON | IXOFF;
    break;
  case Handshake::Kept:
    state.c_cflag |= oldHandshake;
    state.c_iflag |= oldSoftware;
    break;
  }
  state.c_cc[VSTART] = line.xonChar;
  state.c_cc[VSTOP] = line.xoffChar;
  cfsetispeed(&state, speed);
  cfsetospeed(&state, speed);
  return state;
}

int ElapsedSince(std::chrono::steady_clock::time_point start) {
  using namespace std::chrono;
  return static_cast<int>(duration_cast<milliseconds>(steady_clock::now() - start).count());
}

// How often a waiting write looks whether it has been interrupted.
constexpr int WriteSliceMilliseconds = 20;
// How often a close looks at the output queue.
constexpr auto DrainLook = std::chrono::milliseconds(10);

int QueuedOut(int fd) {
  int queued = 0;
  return ioctl(fd, TIOCOUTQ, &queued) == 0 ? queued : 0;
}

// Waits while the output queue shrinks; false once it has stalled with
// bytes left, which are then discarded from the tty's own queue.
bool Drains(int fd) {
  int queued = QueuedOut(fd);
  int least = queued;
  auto lastProgress = std::chrono::steady_clock::now();
  while (queued > 0) {
    if (ElapsedSince(lastProgress) >= CloseStallMilliseconds) {
      tcflush(fd, TCOFLUSH);
      return false;
    }
    std::this_thread::sleep_for(DrainLook);
    queued = QueuedOut(fd);
    if (queued < least) {
      least = queued;
      lastProgress = std::chrono::steady_clock::now();
    }
  }
  return true;
}

void Wake(int) {}

// A USB-serial close still waits the port's closing_wait (30 s by default)
// for the bytes already handed to the USB host, which tcflush cannot take
// back, and only root may shorten that wait. A signal ends it for anyone.
// The close is left to a process of our own that shares this one's
// descriptors (CLONE_FILES), so its close is the last and carries the wait:
// it has handlers, a mask, pending signals and an interval timer of its own,
// so the caller's stay untouched whatever they are and however many threads
// close at once. Its timer repeats SIGALRM until close() is back, so a
// signal that lands before the wait starts is no loss, and a plain signal
// needs no queue entry, so no RLIMIT_SIGPENDING stops it. It has no exit
// signal, so the caller sees no SIGCHLD and no wait() of the caller's own
// reaps it. Where no process can be made, the close waits as the kernel
// says.
void CloseWithoutWaiting(int fd) {
  const long child = syscall(SYS_clone, CLONE_FILES, nullptr, nullptr, nullptr, nullptr);
  if (child == 0) {
    // Only system calls here: the C library's state is a copy of a moment
    // in another thread's life.
    struct sigaction wake {};
    wake.sa_handler = Wake;  // no SA_RESTART: the wait ends
    sigaction(SIGALRM, &wake, nullptr);
    sigset_t only{};
    sigemptyset(&only);
    sigaddset(&only, SIGALRM);
    sigprocmask(SIG_UNBLOCK, &only, nullptr);
    const itimerval every10ms{{0, 10'000}, {0, 10'000}};
    setitimer(ITIMER_REAL, &every10ms, nullptr);
    close(fd);
    _exit(0);
  }
  if (child < 0) {
    close(fd);
    return;
  }
  while (waitpid(static_cast<pid_t>(child), nullptr, __WALL) < 0 && errno == EINTR) {
  }
}

// The first lock of any kind on the node, by any process, as /proc/locks
// lists them: "1: FLOCK  ADVISORY  WRITE 4242 00:05:87 0 EOF", the holder's
// number just before the node (-1 for an open file description's lock,
// which has none; a waiter's line has "->" before its kind).
std::optional<int> ProcLocksHolder(const std::string& path) {
  struct stat node {};
  if (stat(path.c_str(), &node) != 0) return std::nullopt;
  std::ifstream locks("/proc/locks");
  std::string line;
  while (std::getline(locks, line)) {
    std::istringstream words(line);
    std::string word, previous;
    while (words >> word) {
      unsigned major = 0, minor = 0;
      unsigned long inode = 0;
      int used = 0;
      if (std::sscanf(word.c_str(), "%x:%x:%lu%n", &major, &minor, &inode, &used) == 3 &&
          static_cast<std::size_t>(used) == word.size()) {
        if (major == ::major(node.st_dev) && minor == ::minor(node.st_dev) &&
            inode == node.st_ino) {
          int pid = 0;
          const auto [end, error] =
              std::from_chars(previous.data(), previous.data() + previous.size(), pid);
          const bool named = error == std::errc() && end == previous.data() + previous.size();
          return named && pid > 0 ? pid : 0;
        }
        break;
      }
      previous = word;
    }
  }
  return std::nullopt;
}

std::string ProgramOf(int pid) {
  if (pid <= 0) return "";
  std::ifstream comm("/proc/" + std::to_string(pid) + "/comm");
  std::string name;
  std::getline(comm, name);
  return name;
}

}  // namespace

bool HasSpeed(std::uint32_t bitsPerSecond) {
  speed_t speed = B0;
  return ToSpeed(bitsPerSecond, speed);
}

bool LineTook(const termios& asked, const termios& granted) {
  constexpr tcflag_t framing = CSIZE | CSTOPB | PARENB | PARODD | CMSPAR;
  return cfgetospeed(&asked) == cfgetospeed(&granted) &&
         cfgetispeed(&asked) == cfgetispeed(&granted) &&
         (asked.c_cflag & framing) == (granted.c_cflag & framing);
}

int Open(const std::string& path, Tty*& tty) {
  std::vector<std::string> lockFiles;
  if (const int error = TakeLockFiles(path, lockFiles)) return error;
  const int fd = open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  // A device that is no terminal is judged later.
  if (fd < 0 || flock(fd, LOCK_EX | LOCK_NB) != 0 ||
      (ioctl(fd, TIOCEXCL) != 0 && errno != ENOTTY && errno != EINVAL)) {
    const int error = errno;
    if (fd >= 0) close(fd);
    DropLockFiles(lockFiles);
    return error;
  }
  tty = new Tty{fd, getpid(), std::move(lockFiles)};
  return 0;
}

bool IsCharacterDevice(const Tty& tty) {
  struct stat status {};
  return fstat(tty.fd, &status) == 0 && S_ISCHR(status.st_mode);
}

int MakeReadsReturnAtOnce(Tty& tty) {
  termios state{};
  if (tcgetattr(tty.fd, &state) != 0) return errno;
  state.c_cc[VMIN] = 0;
  state.c_cc[VTIME] = 0;
  return tcsetattr(tty.fd, TCSANOW, &state) == 0 ? 0 : errno;
}

int SetLine(Tty& tty, const LineSettings& line) {
  termios before{};
  // A failure here only loses the old state, and with it the way back.
  const bool known = tcgetattr(tty.fd, &before) == 0;

  speed_t speed = B0;
  tcflag_t characterSize = CS8;
  if (!ToSpeed(line.bitsPerSecond, speed) || !ToCharacterSize(line.dataBits, characterSize)) {
    return EINVAL;
  }
  const termios asked = Asked(before, line, speed, characterSize);
  const auto refused = [&](int error) {
    if (known) tcsetattr(tty.fd, TCSANOW, &before);
    return error;
  };
  if (tcsetattr(tty.fd, TCSANOW, &asked) != 0) return refused(errno);
  // tcsetattr succeeds when any part took; a driver may substitute a speed
  // or a character size, which is a refusal all the same.
  termios granted{};
  if (tcgetattr(tty.fd, &granted) != 0) return refused(errno);
  if (!LineTook(asked, granted)) return refused(EINVAL);

  if (line.handshake != Handshake::Kept) {
    int lines = TIOCM_DTR | TIOCM_RTS;
    // A pseudo-terminal has no modem lines to drop.
    if (ioctl(tty.fd, TIOCMBIC, &lines) != 0 && errno != ENOTTY && errno != EINVAL) {
      return refused(errno);
    }
  }
  return 0;
}

WriteProgress WriteWithin(Tty& tty, const void* bytes, std::int32_t count,
                          int timeoutMilliseconds) {
  const auto start = std::chrono::steady_clock::now();
  const auto* next = static_cast<const unsigned char*>(bytes);
  std::size_t left = count > 0 ? static_cast<std::size_t>(count) : 0;
  WriteProgress progress{};

  ssize_t n = write(tty.fd, next, left);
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
    if (rest <= 0 || tty.interrupted) return progress;
    pollfd watch{tty.fd, POLLOUT, 0};
    const int ready = poll(&watch, 1, std::min(rest, WriteSliceMilliseconds));
    n = 0;
    if (ready < 0 && errno != EINTR) {
      progress.endedWith = errno;
      return progress;
    }
    if (ready <= 0) continue;
    if ((watch.revents & (POLLERR | POLLHUP | POLLNVAL)) != 0) {
      progress.endedWith = EIO;
      return progress;
    }
    n = write(tty.fd, next, left);
    if (n < 0) {
      const int error = errno;
      n = 0;
      if (error == EAGAIN || error == EINTR) continue;
      progress.endedWith = error;
      return progress;
    }
  }
}

void InterruptWrite(Tty& tty) { tty.interrupted = true; }

int WaitSent(Tty& tty, int timeoutMilliseconds, SentTo upTo) {
  const auto start = std::chrono::steady_clock::now();
  int queued = QueuedOut(tty.fd);
  while (queued > 0 && !tty.interrupted && ElapsedSince(start) < timeoutMilliseconds) {
    std::this_thread::sleep_for(DrainLook);
    queued = QueuedOut(tty.fd);
  }
  if (queued > 0 || upTo == SentTo::Device) return queued;
  for (;;) {
    int status = 0;
    if (ioctl(tty.fd, TIOCSERGETLSR, &status) != 0 || (status & TIOCSER_TEMT) != 0) return 0;
    if (tty.interrupted || ElapsedSince(start) >= timeoutMilliseconds) return 1;
    // A character takes 8.3 ms at 1200 bit/s: a finer look than the queue's
    // keeps the wait after a frame from starting late.
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
}

void Close(Tty* tty) {
  if (tty == nullptr) return;
  if (tty->opener != getpid()) {
    close(tty->fd);
  } else {
    // Leave the device openable for others.
    ioctl(tty->fd, TIOCNXCL);
    if (Drains(tty->fd)) {
      close(tty->fd);
    } else {
      CloseWithoutWaiting(tty->fd);
    }
  }
  DropLockFiles(tty->lockFiles);
  delete tty;
}

std::optional<PortHolder> HolderOf(const std::string& path) {
  if (const auto lock = HeldLockOf(path)) {
    return PortHolder{lock->pid, ProgramOf(lock->pid), PortHolder::SeenIn::LockFile, lock->file};
  }
  if (const auto pid = ProcLocksHolder(path)) {
    return PortHolder{*pid, ProgramOf(*pid), PortHolder::SeenIn::ProcLocks, ""};
  }
  return std::nullopt;
}

bool IsHeld(const std::string& path) { return HolderOf(path).has_value(); }

}  // namespace os::tty
