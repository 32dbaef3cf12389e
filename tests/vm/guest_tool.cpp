// What the guest's case runner needs beyond busybox: runs with times, what
// another opener gets while a run holds its port, the modem lines a run
// leaves on a UART, and what close() does with output a device never took.
// Static, so that the bare initramfs runs it. Each subcommand prints one
// line of key=value facts; the host judges them.
//
//   vm_guest run MS [--held PATH | --uart N | --before-open PATH COMMAND] -- PROGRAM ARG...
//   vm_guest close PATH COUNT [--closing-wait CS] [--flush] [--tcooff] [--interrupt-after MS]
//   vm_guest closing-wait PATH CS        (as root, then as an unprivileged user)
#include <fcntl.h>
#include <linux/serial.h>
#include <poll.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/ptrace.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/user.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

constexpr uid_t Nobody = 65534;

using Clock = std::chrono::steady_clock;

long MsSince(Clock::time_point start) {
  using namespace std::chrono;
  return static_cast<long>(duration_cast<milliseconds>(Clock::now() - start).count());
}

std::string Hex(const std::string& bytes) {
  std::string text;
  char pair[4];
  for (const char c : bytes) {
    std::snprintf(pair, sizeof pair, text.empty() ? "%02x" : "-%02x",
                  static_cast<unsigned char>(c));
    text += pair;
  }
  return text.empty() ? "none" : text;
}

void Drain(int fd, std::string& into) {
  char buffer[4096];
  ssize_t n = 0;
  while ((n = read(fd, buffer, sizeof buffer)) > 0)
    into.append(buffer, static_cast<std::size_t>(n));
}

// The errno another opener gets, 0 for none; in a child so the user changes.
int OtherOpener(const std::string& path, bool asNobody) {
  const pid_t child = fork();
  if (child == 0) {
    if (asNobody && (setgid(Nobody) != 0 || setuid(Nobody) != 0)) _exit(254);
    const int fd = open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
    if (fd < 0) _exit(errno);
    // Root passes the exclusive mode; the lock every run takes still holds.
    const int locked = asNobody ? 0 : flock(fd, LOCK_EX | LOCK_NB);
    _exit(locked != 0 ? errno : 0);
  }
  int status = 0;
  waitpid(child, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// The modem lines and the transmit count of one UART, as the kernel shows them.
std::string UartLine(int port) {
  std::ifstream table("/proc/tty/driver/serial");
  const std::string prefix = std::to_string(port) + ":";
  for (std::string line; std::getline(table, line);) {
    if (line.rfind(prefix, 0) == 0) return line;
  }
  return "";
}

std::string UartSample(int port) {
  const std::string line = UartLine(port);
  std::istringstream words(line);
  std::string tx = "?";
  std::string lines;
  for (std::string word; words >> word;) {
    if (word.rfind("tx:", 0) == 0) tx = word.substr(3);
    if (word.find("RTS") != std::string::npos || word.find("DTR") != std::string::npos)
      lines = word;
  }
  return tx + ":" + (lines.empty() ? "off" : lines);
}

// Where a traced run is held still for a moment.
enum class StopAt { Exclusive, AfterWrite, BeforeOpen };

std::string PathIn(pid_t pid, unsigned long long address) {
  char path[256] = {};
  std::ifstream memory("/proc/" + std::to_string(pid) + "/mem", std::ios::binary);
  memory.seekg(static_cast<std::streamoff>(address));
  memory.read(path, sizeof path - 1);
  return path;
}

bool IsStop(StopAt at, pid_t pid, const user_regs_struct& call, bool leaving,
            const std::string& path) {
  switch (at) {
  case StopAt::Exclusive:  // the lock comes before
    return leaving && call.orig_rax == SYS_ioctl && call.rsi == TIOCEXCL;
  case StopAt::AfterWrite:  // the frame, the one write of a silent run
    return leaving && call.orig_rax == SYS_write && call.rdi > 2;
  case StopAt::BeforeOpen:
    return !leaving && call.orig_rax == SYS_openat && PathIn(pid, call.rsi) == path;
  }
  return false;
}

// Follows the run's system calls from its exec to the stop, and leaves it
// untraced from there; false when the run ended first, with its status.
bool TraceTo(pid_t child, StopAt at, const std::string& path, int& status) {
  if (waitpid(child, &status, 0) != child || !WIFSTOPPED(status)) return false;  // at its exec
  ptrace(PTRACE_SETOPTIONS, child, nullptr, reinterpret_cast<void*>(PTRACE_O_TRACESYSGOOD));
  bool leaving = true;  // the stop after exec is no system call: the next is an entry
  int pass = 0;
  for (;;) {
    ptrace(PTRACE_SYSCALL, child, nullptr, reinterpret_cast<void*>(static_cast<long>(pass)));
    pass = 0;
    if (waitpid(child, &status, 0) != child || !WIFSTOPPED(status)) return false;
    if (WSTOPSIG(status) != (SIGTRAP | 0x80)) {
      pass = WSTOPSIG(status) == SIGTRAP ? 0 : WSTOPSIG(status);
      continue;
    }
    leaving = !leaving;
    user_regs_struct registers{};
    ptrace(PTRACE_GETREGS, child, nullptr, &registers);
    if (IsStop(at, child, registers, leaving, path)) return true;
  }
}

int Run(int argc, char** argv) {
  if (argc < 4) return 2;
  const long limitMs = std::atol(argv[2]);
  std::string held;
  std::string opened;
  std::string beforeOpen;
  int uart = -1;
  int at = 3;
  for (; at < argc && std::strcmp(argv[at], "--") != 0; ++at) {
    if (std::strcmp(argv[at], "--held") == 0 && at + 1 < argc)
      held = argv[++at];
    else if (std::strcmp(argv[at], "--uart") == 0 && at + 1 < argc)
      uart = std::atoi(argv[++at]);
    else if (std::strcmp(argv[at], "--before-open") == 0 && at + 2 < argc) {
      opened = argv[++at];
      beforeOpen = argv[++at];
    }
  }
  if (at + 1 >= argc) return 2;
  char** program = argv + at + 1;

  int out[2];
  int err[2];
  if (pipe2(out, O_CLOEXEC) != 0 || pipe2(err, O_CLOEXEC) != 0) return 3;
  int userOpen = -2;
  int rootLock = -2;
  const auto start = Clock::now();
  const pid_t child = fork();
  if (child == 0) {
    dup2(out[1], 1);
    dup2(err[1], 2);
    if (!held.empty() || uart >= 0 || !opened.empty()) ptrace(PTRACE_TRACEME, 0, nullptr, nullptr);
    execv(program[0], program);
    _exit(127);
  }
  // A traced run is held still where a case looks at it, then let go.
  int status = 0;
  bool running = true;
  std::string atWrite;
  if (!held.empty() && (running = TraceTo(child, StopAt::Exclusive, "", status))) {
    userOpen = OtherOpener(held, true);
    rootLock = OtherOpener(held, false);
  } else if (uart >= 0 && (running = TraceTo(child, StopAt::AfterWrite, "", status))) {
    atWrite = UartSample(uart);
  } else if (!opened.empty() && (running = TraceTo(child, StopAt::BeforeOpen, opened, status))) {
    const int done = std::system(beforeOpen.c_str());
    std::printf("before-open=%d ", done);
  }
  if (running) ptrace(PTRACE_DETACH, child, nullptr, nullptr);
  close(out[1]);
  close(err[1]);
  fcntl(out[0], F_SETFL, O_NONBLOCK);
  fcntl(err[0], F_SETFL, O_NONBLOCK);

  std::string stdoutText;
  std::string stderrText;
  std::string samples;
  std::string lastSample;
  bool killed = false;
  rusage usage{};
  while (running) {
    if (wait4(child, &status, WNOHANG, &usage) == child) break;
    if (MsSince(start) > limitMs && !killed) {
      kill(child, SIGKILL);
      killed = true;
    }
    if (uart >= 0) {
      const std::string sample = UartSample(uart);
      if (sample != lastSample) samples += (samples.empty() ? "" : ",") + sample;
      lastSample = sample;
    }
    Drain(out[0], stdoutText);
    Drain(err[0], stderrText);
    if (uart < 0) {
      pollfd watch[2] = {{out[0], POLLIN, 0}, {err[0], POLLIN, 0}};
      poll(watch, 2, 5);
    }
  }
  const long elapsed = MsSince(start);
  Drain(out[0], stdoutText);
  Drain(err[0], stderrText);
  const long cpuMs = (usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) * 1000L +
                     (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1000L;
  std::printf("exit=%s ms=%ld cpu-ms=%ld stdout=%s stderr=%s",
              killed              ? "killed"
              : WIFEXITED(status) ? std::to_string(WEXITSTATUS(status)).c_str()
                                  : "signal",
              elapsed, cpuMs, Hex(stdoutText).c_str(), Hex(stderrText).c_str());
  if (!held.empty()) std::printf(" user-open=%d root-lock=%d", userOpen, rootLock);
  if (uart >= 0) std::printf(" uart=%s uart-at-write=%s", samples.c_str(), atWrite.c_str());
  std::printf("\n");
  return 0;
}

int OpenRaw(const char* path) {
  const int fd = open(path, O_RDWR | O_NOCTTY | O_NONBLOCK);
  if (fd < 0) return -1;
  termios state{};
  tcgetattr(fd, &state);
  cfmakeraw(&state);
  state.c_cflag |= CLOCAL;
  cfsetspeed(&state, B1200);
  tcsetattr(fd, TCSANOW, &state);
  return fd;
}

int QueuedOut(int fd) {
  int queued = -1;
  return ioctl(fd, TIOCOUTQ, &queued) == 0 ? queued : -errno;
}

// close() of a tty whose output the device has not taken.
int Close(int argc, char** argv) {
  if (argc < 4) return 2;
  const int count = std::atoi(argv[3]);
  int closingWait = -1;
  bool flush = false;
  bool stopOutput = false;
  long interruptAfterMs = 0;
  for (int at = 4; at < argc; ++at) {
    if (std::strcmp(argv[at], "--closing-wait") == 0 && at + 1 < argc)
      closingWait = std::atoi(argv[++at]);
    else if (std::strcmp(argv[at], "--interrupt-after") == 0 && at + 1 < argc)
      interruptAfterMs = std::atol(argv[++at]);
    else if (std::strcmp(argv[at], "--flush") == 0)
      flush = true;
    else if (std::strcmp(argv[at], "--tcooff") == 0)
      stopOutput = true;
  }
  const int fd = OpenRaw(argv[2]);
  if (fd < 0) {
    std::printf("open-errno=%d\n", errno);
    return 0;
  }
  serial_struct serial{};
  const int got = ioctl(fd, TIOCGSERIAL, &serial);
  std::printf("closing-wait-cs=%d", got == 0 ? serial.closing_wait : -errno);
  if (closingWait >= 0) {
    serial.closing_wait = static_cast<unsigned short>(closingWait);
    std::printf(" set-closing-wait=%d", ioctl(fd, TIOCSSERIAL, &serial) == 0 ? 0 : errno);
  }
  const std::string bytes(static_cast<std::size_t>(count), '\x55');
  const ssize_t written = write(fd, bytes.data(), bytes.size());
  std::printf(" written=%zd outq=%d", written, QueuedOut(fd));
  usleep(500 * 1000);
  std::printf(" outq-after-500ms=%d", QueuedOut(fd));
  if (flush) {
    std::printf(" flush=%d outq-after-flush=%d", tcflush(fd, TCOFLUSH) == 0 ? 0 : errno,
                QueuedOut(fd));
  }
  if (stopOutput) std::printf(" tcooff=%d", tcflow(fd, TCOOFF) == 0 ? 0 : errno);
  if (interruptAfterMs > 0) {
    // A handler of its own, without SA_RESTART: the signal ends the wait.
    struct sigaction wake {};
    wake.sa_handler = [](int) {};
    sigaction(SIGALRM, &wake, nullptr);
    itimerval timer{};
    timer.it_value.tv_sec = interruptAfterMs / 1000;
    timer.it_value.tv_usec = static_cast<suseconds_t>(interruptAfterMs % 1000 * 1000);
    setitimer(ITIMER_REAL, &timer, nullptr);
  }
  const auto start = Clock::now();
  const int closed = close(fd);
  std::printf(" close=%d close-ms=%ld\n", closed == 0 ? 0 : errno, MsSince(start));
  return 0;
}

int SetClosingWait(const char* path, int centiseconds) {
  const int fd = open(path, O_RDWR | O_NOCTTY | O_NONBLOCK);
  if (fd < 0) return errno;
  serial_struct serial{};
  int result = ioctl(fd, TIOCGSERIAL, &serial) == 0 ? 0 : errno;
  if (result == 0) {
    serial.closing_wait = static_cast<unsigned short>(centiseconds);
    result = ioctl(fd, TIOCSSERIAL, &serial) == 0 ? 0 : errno;
  }
  close(fd);
  return result;
}

// Whether a user other than root may shorten the wait.
int ClosingWait(int argc, char** argv) {
  if (argc < 4) return 2;
  const int centiseconds = std::atoi(argv[3]);
  const pid_t child = fork();
  if (child == 0) {
    if (setgid(Nobody) != 0 || setuid(Nobody) != 0) _exit(254);
    _exit(SetClosingWait(argv[2], centiseconds));
  }
  int status = 0;
  waitpid(child, &status, 0);
  const int asUser = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  std::printf("user-set=%d root-set=%d\n", asUser, SetClosingWait(argv[2], centiseconds));
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string command = argc > 1 ? argv[1] : "";
  if (command == "run") return Run(argc, argv);
  if (command == "close") return Close(argc, argv);
  if (command == "closing-wait") return ClosingWait(argc, argv);
  std::fprintf(stderr, "usage: vm_guest run|close|closing-wait ...\n");
  return 2;
}
