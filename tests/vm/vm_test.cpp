// The installed command through a real Linux kernel: one boot of Debian's
// kernel under QEMU, whose guest runs every case (guest_init.sh) and prints
// what it saw; the cases below judge those facts. The boards: the project's
// FT232R through ftdi_sio, the kernel's ACM function through cdc_acm,
// QEMU's own FTDI-style adapter on xHCI, and COM2 on an emulated 16550A that
// writes into a pseudo-terminal of this process.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstdio>
#include <fstream>
#include <map>
#include <memory>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/pseudo_terminal.h"
#include "tests/vm_paths.h"

namespace {

using testing_support::PseudoTerminal;

constexpr int SkipExit = 77;
constexpr int BootLimitSeconds = 240;
const std::string Marker = "@@tablica-vm ";

// What one boot gave: per case, its fact lines in order.
struct Boot {
  std::string skipped;
  std::string failed;
  std::map<std::string, std::vector<std::string>> facts;
  std::string onPty;
  termios ptyAtFirstByte{};
  std::string transcript;
  long bootMs = 0;
};
Boot boot;

std::string Run(const std::string& command, int& status) {
  std::string output;
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) {
    status = -1;
    return output;
  }
  char buffer[4096];
  while (std::fgets(buffer, sizeof buffer, pipe) != nullptr) output += buffer;
  const int ended = pclose(pipe);
  status = WIFEXITED(ended) ? WEXITSTATUS(ended) : -1;
  return output;
}

std::string LastLine(const std::string& text) {
  std::string trimmed = text;
  while (!trimmed.empty() && trimmed.back() == '\n') trimmed.pop_back();
  return trimmed.substr(trimmed.rfind('\n') == std::string::npos ? 0 : trimmed.rfind('\n') + 1);
}

void TakeLine(const std::string& line) {
  const auto at = line.find(Marker);
  if (at == std::string::npos) return;
  std::istringstream words(line.substr(at + Marker.size()));
  std::string name;
  words >> name;
  std::string rest;
  std::getline(words, rest);
  if (!rest.empty() && rest[0] == ' ') rest.erase(0, 1);
  while (!rest.empty() && (rest.back() == '\r' || rest.back() == ' ')) rest.pop_back();
  boot.facts[name].push_back(rest);
}

// TABLICA_VM_BENCH=N: N USB and N COM runs after the cases, for the benchmarks.
// TABLICA_VM_FILL_BENCH=N: N rounds of a 32-row fill and a loop of 32 runs.
std::string BenchRuns() {
  std::string asked;
  const char* runs = std::getenv("TABLICA_VM_BENCH");
  if (runs != nullptr && *runs != '\0') asked += std::string(" tablica.bench=") + runs;
  const char* fills = std::getenv("TABLICA_VM_FILL_BENCH");
  if (fills != nullptr && *fills != '\0') asked += std::string(" tablica.fillbench=") + fills;
  return asked;
}

// Boots the guest once and collects its console and what COM2 sent.
void BootGuest() {
  int status = 0;
  const std::string made = Run(std::string(vm::MakeImage) + " 2>&1", status);
  if (status == SkipExit) {
    boot.skipped = LastLine(made);
    return;
  }
  if (status != 0) {
    boot.failed = "making the guest image failed:\n" + made;
    return;
  }
  const std::string kernel = LastLine(made);
  const PseudoTerminal com2;
  termios raw = com2.State();
  cfmakeraw(&raw);
  com2.SetState(raw);

  int console[2];
  if (pipe(console) != 0) {
    boot.failed = "no pipe";
    return;
  }
  const std::string adapterFile = std::string(vm::OutDir) + "/adapter.out";
  std::remove(adapterFile.c_str());
  const std::vector<std::string> arguments = {"qemu-system-x86_64",
                                              "-M",
                                              "q35",
                                              "-m",
                                              "512",
                                              "-smp",
                                              "2",
                                              "-nographic",
                                              "-no-reboot",
                                              "-nic",
                                              "none",
                                              "-kernel",
                                              kernel,
                                              "-initrd",
                                              std::string(vm::OutDir) + "/initrd.cpio",
                                              "-append",
                                              "console=ttyS0 loglevel=3 panic=-1" + BenchRuns(),
                                              "-device",
                                              "qemu-xhci",
                                              "-chardev",
                                              "file,id=adapter,path=" + adapterFile,
                                              "-device",
                                              "usb-serial,chardev=adapter",
                                              "-chardev",
                                              "serial,id=com2,path=" + com2.SlavePath(),
                                              "-serial",
                                              "mon:stdio",
                                              "-serial",
                                              "chardev:com2"};
  const auto start = std::chrono::steady_clock::now();
  const pid_t qemu = fork();
  if (qemu == 0) {
    const int nothing = open("/dev/null", O_RDONLY);
    dup2(nothing, 0);
    dup2(console[1], 1);
    dup2(console[1], 2);
    std::vector<char*> argv;
    for (const auto& a : arguments) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    execvp(argv[0], argv.data());
    _exit(127);
  }
  close(console[1]);
  std::string pending;
  bool ended = false;
  for (;;) {
    using namespace std::chrono;
    const long elapsed =
        static_cast<long>(duration_cast<milliseconds>(steady_clock::now() - start).count());
    if (elapsed > BootLimitSeconds * 1000L) {
      kill(qemu, SIGKILL);
      boot.failed = "the guest did not finish within " + std::to_string(BootLimitSeconds) + " s";
      break;
    }
    pollfd watch[2] = {{console[0], POLLIN, 0}, {com2.Master(), POLLIN, 0}};
    if (poll(watch, 2, 200) < 0) continue;
    if ((watch[1].revents & POLLIN) != 0) {
      char bytes[256];
      const ssize_t n = read(com2.Master(), bytes, sizeof bytes);
      if (n > 0) {
        if (boot.onPty.empty()) boot.ptyAtFirstByte = com2.State();
        boot.onPty.append(bytes, static_cast<std::size_t>(n));
      }
    }
    if ((watch[0].revents & (POLLIN | POLLHUP)) != 0) {
      char text[4096];
      const ssize_t n = read(console[0], text, sizeof text);
      if (n <= 0) break;
      boot.transcript.append(text, static_cast<std::size_t>(n));
      pending.append(text, static_cast<std::size_t>(n));
      for (std::size_t end; (end = pending.find('\n')) != std::string::npos;) {
        const std::string line = pending.substr(0, end);
        if (line.find(Marker + "end") != std::string::npos) ended = true;
        TakeLine(line);
        pending.erase(0, end + 1);
      }
    }
  }
  int exited = 0;
  waitpid(qemu, &exited, 0);
  close(console[0]);
  boot.bootMs = static_cast<long>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                      std::chrono::steady_clock::now() - start)
                                      .count());
  std::ofstream(std::string(vm::OutDir) + "/console.log") << boot.transcript;
  if (!ended && boot.failed.empty()) boot.failed = "the guest ended before its last case";
}

class GuestEnvironment : public ::testing::Environment {
public:
  void SetUp() override { BootGuest(); }
};

// ---- reading the facts

std::map<std::string, std::string> KeyValues(const std::string& text) {
  std::map<std::string, std::string> values;
  std::istringstream words(text);
  for (std::string word; words >> word;) {
    const auto equals = word.find('=');
    if (equals != std::string::npos) values[word.substr(0, equals)] = word.substr(equals + 1);
  }
  return values;
}

// The fact lines of a case that start with a word, without it.
std::vector<std::string> Facts(const std::string& name, const std::string& kind) {
  std::vector<std::string> found;
  for (const auto& fact : boot.facts[name]) {
    if (fact.rfind(kind + " ", 0) == 0)
      found.push_back(fact.substr(kind.size() + 1));
    else if (fact == kind)
      found.push_back("");
  }
  return found;
}

std::string Fact(const std::string& name, const std::string& kind) {
  const auto found = Facts(name, kind);
  return found.empty() ? "" : found.front();
}

// "04-14-01" or "none" as bytes.
std::string Unhex(const std::string& hex) {
  std::string bytes;
  if (hex == "none") return bytes;
  for (std::size_t at = 0; at + 1 < hex.size(); at += 3) {
    bytes += static_cast<char>(std::stoi(hex.substr(at, 2), nullptr, 16));
  }
  return bytes;
}

std::string Spaced(const std::string& bytes) {
  std::string text;
  char pair[4];
  for (const char c : bytes) {
    std::snprintf(pair, sizeof pair, text.empty() ? "%02x" : " %02x",
                  static_cast<unsigned char>(c));
    text += pair;
  }
  return text;
}

// The bytes that reached the FT232R in a case, and the line in force for each.
struct BoardSaw {
  std::string bytes;
  std::vector<std::string> lines;
};
BoardSaw BoardRecord(const std::string& name) {
  BoardSaw saw;
  for (const auto& record : Facts(name, "board")) {
    const auto out = record.find(" out ");
    if (out == std::string::npos) continue;
    const auto bar = record.find(" | ", out);
    if (!saw.bytes.empty()) saw.bytes += " ";
    saw.bytes += record.substr(out + 5, bar - out - 5);
    saw.lines.push_back(record.substr(bar + 3));
  }
  return saw;
}

// ---- the cases

enum class Receiver { Board, Gadget, Pty, Nobody };

constexpr const char* RateFrame = "04 14 01 02 03 04 14 02 03 04 05";
constexpr const char* TestFrame = "20 00 00 00 00 00 00 00 00 00 00";
constexpr const char* BoardLine = "1200 8N1 flow=none dtr=0 rts=0";
constexpr long Wait = 800;

struct VmCase {
  const char* name;  // the guest's name for it
  int exitCode;
  const char* stderrPattern;  // "" for a silent run
  long atLeastMs;
  long atMostMs;  // a bound the behaviour promises; 0 for none
  Receiver receiver;
  const char* delivered;  // what the receiver got, "" for nothing
  void (*more)(const VmCase&);
};

void PrintTo(const VmCase& c, std::ostream* out) { *out << c.name; }

std::string ProbeText(const std::string& name) {
  return Unhex(KeyValues(Fact(name, "run"))["stdout"]);
}

void BoardIsDeviceOne(const VmCase& c) {
  const std::string text = ProbeText(c.name);
  // dummy_hcd's bus 1, port 1: the location D2XX gives as bus << 4 | port.
  EXPECT_NE(text.find("device 1: description \"Tablica kursow\" (14 bytes), serial \"QV000001\" "
                      "(8 bytes), ID 0403:6001, chip FT232R, location 0x11\n"),
            std::string::npos)
      << text;
  EXPECT_NE(text.find("Verdict: a USB run opens device 1"), std::string::npos) << text;
  EXPECT_NE(Fact("usb-board", "sysfs").find("/dummy_hcd.0/usb1/1-1/1-1:1.0/ttyUSB0/tty/ttyUSB0"),
            std::string::npos);
}

// The real sysfs: the board on dummy_hcd's bus 1, QEMU's adapter on the
// xHCI's bus after dummy_hcd's two; the library lists by bus and port as numbers, so the board
// comes first, though its path (platform) sorts after the adapter's
// (pci0000:00) as text.
void BoardOnBus1ListedFirst(const VmCase&) {
  const auto ttys = Facts("adapter-later-bus", "tty");
  ASSERT_EQ(ttys.size(), 2u);
  for (const auto& tty : ttys) std::printf("adapter-later-bus tty %s\n", tty.c_str());
  std::ifstream adapter(std::string(vm::OutDir) + "/adapter.out");
  const std::string sent((std::istreambuf_iterator<char>(adapter)),
                         std::istreambuf_iterator<char>());
  EXPECT_EQ(Spaced(sent), "") << "QEMU's adapter got bytes";
  const std::string probe = ProbeText("adapter-later-bus-probe");
  EXPECT_EQ(KeyValues(Fact("adapter-later-bus-probe", "run"))["exit"], "0");
  EXPECT_NE(probe.find("device 1: description \"Tablica kursow\""), std::string::npos) << probe;
  EXPECT_NE(probe.find("device 2: description \"QEMU USB SERIAL\""), std::string::npos) << probe;
  EXPECT_NE(probe.find("Verdict: a USB run opens device 1"), std::string::npos) << probe;
}

void NothingHoldsTheTty(const VmCase& c) {
  EXPECT_EQ(Fact(c.name, "holders"), "0");
  // The same minor again: no one kept the old tty.
  EXPECT_EQ(Fact(c.name, "replugged"), "ttyUSB0");
}

// -1 for anything but a decimal number.
long Number(const std::string& text) {
  char* end = nullptr;
  const long value = std::strtol(text.c_str(), &end, 10);
  return text.empty() || *end != '\0' ? -1 : value;
}

// What the kernel does at close() with output a device has not taken: the
// facts a bound on a wedged board's run can be built on. Printed for the notes.
void ClosingMeasured(const VmCase& c) {
  for (const auto& fact : boot.facts["close-stalled"])
    std::printf("close-stalled %s\n", fact.c_str());
  for (const auto& fact : Facts(c.name, "close")) std::printf("close-live %s\n", fact.c_str());
  auto interrupted = KeyValues(Fact("close-stalled", "interrupted"));
  EXPECT_EQ(interrupted["closing-wait-cs"], "3000") << "the port's default: 30 s";
  EXPECT_EQ(interrupted["outq"], "11");
  // A signal ends the wait, for any user.
  EXPECT_LT(Number(interrupted["close-ms"]), 3000);
  // Only root may shorten closing_wait.
  EXPECT_EQ(Fact("close-stalled", "set-by-user"), "user-set=1 root-set=0");
  // Bytes a wedged board never took do not come later.
  EXPECT_EQ(BoardRecord("close-stalled").bytes, "");
  // A board that takes its bytes gets all of them, however long they take
  // on the line: 200 bytes at 1200 bit/s.
  EXPECT_EQ(BoardRecord(c.name).bytes, Spaced(std::string(200, '\x55')));
  EXPECT_GE(Number(KeyValues(Fact(c.name, "close"))["close-ms"]), 1000);
}

// Two wedged boards closed by two threads at once, in a program with a
// SIGRTMIN handler of its own, as it is and with no room for a queued
// signal: the program lives, each close ends within about the second a
// stalled close is given, and the handler is the program's still.
void TwoStalledClosesAtOnce(const VmCase& c) {
  EXPECT_EQ(Fact(c.name, "exit"), "0") << "the program did not survive its closes";
  const auto rounds = Facts(c.name, "round");
  ASSERT_EQ(rounds.size(), 5u);
  for (const auto& round : rounds) {
    std::printf("two-closes %s\n", round.c_str());
    auto facts = KeyValues(round);
    EXPECT_EQ(facts["opened"], "0,0") << round;
    EXPECT_EQ(facts["closed"], "0,0") << round;
    EXPECT_EQ(facts["handler"], "own") << round;
    std::istringstream times(facts["close-ms"]);
    for (std::string ms; std::getline(times, ms, ',');) {
      EXPECT_GE(Number(ms), 900) << round;
      EXPECT_LT(Number(ms), 3000) << round;
    }
  }
}

// Another user's open meets the exclusive mode (EBUSY), root's the lock
// every run takes (EWOULDBLOCK); the run's frame still goes out whole.
void SecondOpenerRefused(const VmCase& c) {
  auto run = KeyValues(Fact(c.name, "run"));
  EXPECT_EQ(run["user-open"], "16");
  EXPECT_EQ(run["root-lock"], "11");
  EXPECT_EQ(Spaced(boot.onPty.substr(std::min<std::size_t>(boot.onPty.size(), 11), 11)), TestFrame);
}

void LineReachedThePty(const VmCase&) {
  const termios& line = boot.ptyAtFirstByte;
  EXPECT_EQ(cfgetospeed(&line), static_cast<speed_t>(B1200));
  EXPECT_EQ(line.c_cflag & CSIZE, static_cast<tcflag_t>(CS8));
  EXPECT_EQ(line.c_cflag & (PARENB | CSTOPB), 0u);
  auto run = KeyValues(Fact("com-uart", "run"));
  // While bytes go out (the transmit count above the one before the run),
  // neither DTR nor RTS is on.
  const auto before = Fact("com-uart", "before");
  const auto txAt = before.find("tx:");
  ASSERT_NE(txAt, std::string::npos);
  const long txBefore = Number(before.substr(txAt + 3, before.find(' ', txAt) - txAt - 3));
  std::istringstream samples(run["uart"]);
  bool sent = false;
  for (std::string sample; std::getline(samples, sample, ',');) {
    const long tx = Number(sample.substr(0, sample.find(':')));
    if (tx <= txBefore) continue;
    sent = true;
    EXPECT_EQ(sample.substr(sample.find(':') + 1), "off") << run["uart"];
  }
  EXPECT_TRUE(sent) << run["uart"];
  // Held still as its write returns, the lines are off. The transmit count
  // is not asked there: on a loaded host the guest's 8250 driver may hand the
  // UART its first byte from the transmit interrupt only after the write has
  // returned (seen once, 0 bytes at the stop); the samples above cover the
  // bytes as they go out.
  const std::string atWrite = run["uart-at-write"];
  EXPECT_EQ(atWrite.substr(atWrite.find(':') + 1), "off") << atWrite;
}

std::string ErrorReport(const char* text) {
  return std::string("Exception ECommError in module tablica at [0-9A-F]{8}\\.\r\n") + text +
         "\r\n\r\n";
}
const std::string NoUart = ErrorReport("Error updating CommTimeouts \\(Error: 5\\) \\.");
const std::string NoPort = ErrorReport("Error accessing specified device \\(Error: 2\\) \\.");

// The frames of fill_cases.sh's 32 rows: row r buys (r mod 10),1234 and
// sells 4,2(r mod 10), cell by cell as tablica encodes them.
std::string FillFrames() {
  std::string frames;
  for (int row = 1; row <= 32; ++row) {
    const char digit = static_cast<char>(row % 10);
    frames += std::string{static_cast<char>(row - 1),
                          static_cast<char>(16 + digit),
                          1,
                          2,
                          3,
                          4,
                          15,
                          15,
                          20,
                          2,
                          digit};
  }
  return frames;
}
const std::string FillFramesSpaced = Spaced(FillFrames());
// Before the fill, COM2 got the rate frame of com-uart and the test frame of
// com-second-opener.
constexpr std::size_t FillComOffset = 22;

void FillReachedThePty(const VmCase&) {
  EXPECT_EQ(
      Spaced(boot.onPty.substr(std::min(boot.onPty.size(), FillComOffset), FillFrames().size())),
      FillFramesSpaced);
}

// Benchmark rounds of fill_cases.sh, when asked for: each round's fill and
// shell loop, printed for BENCHMARKS.
void PrintFillBench(const VmCase&) {
  for (const auto& fact : boot.facts["fill-bench"]) {
    auto values = KeyValues(fact);
    std::printf("fill-bench %s ms=%s cpu-ms=%s exit=%s\n", fact.substr(0, fact.find(' ')).c_str(),
                values["ms"].c_str(), values["cpu-ms"].c_str(), values["exit"].c_str());
  }
}

const VmCase Cases[] = {
    {"usb-board", 0, "", Wait, 0, Receiver::Board, RateFrame, nullptr},
    {"usb-test-frame", 0, "", Wait, 0, Receiver::Board, TestFrame, nullptr},
    {"acm-board", 0, "", Wait, 0, Receiver::Gadget, RateFrame, nullptr},
    {"adapter-later-bus", 0, "", Wait, 0, Receiver::Board, RateFrame, BoardOnBus1ListedFirst},
    {"probe", 0, "", 0, 0, Receiver::Nobody, "", BoardIsDeviceOne},
    {"probe-open", 0, "", 0, 0, Receiver::Nobody, "", BoardIsDeviceOne},
    {"unplug-before-open", 0, "", Wait, 10000, Receiver::Board, "", NothingHoldsTheTty},
    {"unplug-at-open", 0, "", Wait, 10000, Receiver::Board, "", NothingHoldsTheTty},
    {"unplug-in-write", 0, "", Wait, 10000, Receiver::Board, "", NothingHoldsTheTty},
    // The bound a wedged board should get: the driver library's 5 s write
    // bound, 1 s at closing, the 800 ms wait and the start of a run under TCG.
    {"stalled-board", 0, "", Wait, 8000, Receiver::Board, "", nullptr},
    {"after-stall", 0, "", Wait, 0, Receiver::Board, RateFrame, nullptr},
    {"close-live", -1, "", 0, 0, Receiver::Nobody, "", ClosingMeasured},
    {"two-closes", -1, "", 0, 0, Receiver::Nobody, "", TwoStalledClosesAtOnce},
    {"com-uart", 0, "", Wait, 0, Receiver::Pty, RateFrame, LineReachedThePty},
    {"com-second-opener", 0, "", Wait, 0, Receiver::Nobody, "", SecondOpenerRefused},
    // 32 frames, each followed by 800 ms.
    {"fill-usb", 0, "", 32 * Wait, 60000, Receiver::Board, FillFramesSpaced.c_str(), nullptr},
    // QEMU's 16550A does not pace its output at 1200 bit/s: only the waits.
    {"fill-com", 0, "", 32 * Wait, 60000, Receiver::Nobody, "", FillReachedThePty},
    {"fill-bench", -1, "", 0, 0, Receiver::Nobody, "", PrintFillBench},
    {"com-no-uart", 1, NoUart.c_str(), 0, 0, Receiver::Nobody, "", nullptr},
    {"com-unregistered", 1, NoPort.c_str(), 0, 0, Receiver::Nobody, "", nullptr},
};

class RealKernel : public ::testing::TestWithParam<VmCase> {};

TEST_P(RealKernel, Case) {
  const VmCase& c = GetParam();
  if (!boot.skipped.empty()) GTEST_SKIP() << boot.skipped;
  ASSERT_EQ(boot.failed, "") << "console in " << vm::OutDir << "/console.log";
  if (c.exitCode >= 0) {
    auto run = KeyValues(Fact(c.name, "run"));
    ASSERT_FALSE(run.empty()) << "the guest reported no run of " << c.name;
    const long ms = Number(run["ms"]);
    EXPECT_EQ(run["exit"], std::to_string(c.exitCode));
    EXPECT_GE(ms, c.atLeastMs);
    if (c.atMostMs != 0) {
      EXPECT_LE(ms, c.atMostMs);
    }
    const std::string errors = Unhex(run["stderr"]);
    EXPECT_TRUE(std::regex_match(errors, std::regex(c.stderrPattern))) << errors;
    if (c.more != BoardIsDeviceOne) {
      EXPECT_EQ(run["stdout"], "none") << Unhex(run["stdout"]);
    }
    std::printf("%s: exit %s after %ld ms\n", c.name, run["exit"].c_str(), ms);
  }
  switch (c.receiver) {
  case Receiver::Board: {
    const BoardSaw saw = BoardRecord(c.name);
    EXPECT_EQ(saw.bytes, c.delivered);
    for (const auto& line : saw.lines) EXPECT_EQ(line, BoardLine);
    break;
  }
  case Receiver::Gadget: {
    std::string got = Fact(c.name, "gadget-got");
    while (!got.empty() && got.front() == ' ') got.erase(0, 1);
    EXPECT_EQ(got, c.delivered);
    break;
  }
  case Receiver::Pty:
    EXPECT_EQ(Spaced(boot.onPty.substr(0, 11)), c.delivered);
    break;
  case Receiver::Nobody:
    break;
  }
  if (c.more != nullptr) c.more(c);
}

INSTANTIATE_TEST_SUITE_P(Guest, RealKernel, ::testing::ValuesIn(Cases), [](const auto& info) {
  std::string name = info.param.name;
  for (char& ch : name)
    if (ch == '-') ch = '_';
  return name;
});

// The probe run by a user outside the board's tty group names the node, its
// group and the command that lets the user in, and ends with 1, with --open
// as well; once the user is in the group, the board opens.
TEST(RealKernelUser, TheProbeTellsAUserOutsideTheTtysGroupWhatToDo) {
  if (!boot.skipped.empty()) GTEST_SKIP() << boot.skipped;
  ASSERT_EQ(boot.failed, "") << "console in " << vm::OutDir << "/console.log";
  const std::string refused =
      "/dev/ttyUSB0 is not open to user alice (owner root, group dialout, crw-rw----): sudo "
      "adduser alice dialout, then log in again\n";
  const std::pair<const char*, std::string> refusals[] = {
      {"probe-user", ": "},
      {"probe-user-open", ", FT_OpenEx gives status 3 (FT_DEVICE_NOT_OPENED): "}};
  for (const auto& [name, gives] : refusals) {
    const std::string text = ProbeText(name);
    EXPECT_EQ(KeyValues(Fact(name, "run"))["exit"], "1") << name;
    EXPECT_NE(text.find("Verdict: no board is reached: device 1 (serial \"QV000001\") cannot be "
                        "opened" +
                        gives + refused),
              std::string::npos)
        << name << "\n"
        << text;
  }
  const std::string admitted = ProbeText("probe-user-dialout");
  EXPECT_EQ(KeyValues(Fact("probe-user-dialout", "run"))["exit"], "0") << admitted;
  EXPECT_NE(admitted.find("Verdict: a USB run opens device 1 (serial \"QV000001\") and writes to "
                          "it; it opened just now and was closed again\n"),
            std::string::npos)
      << admitted;
}

// Medians of the benchmark runs, wall and CPU, USB against COM.
void PrintBench() {
  std::map<std::string, std::vector<long>> wall;
  std::map<std::string, std::vector<long>> cpu;
  for (const auto& run : boot.facts["bench"]) {
    const std::string kind = run.substr(0, run.find(' '));
    auto values = KeyValues(run);
    wall[kind].push_back(Number(values["ms"]));
    cpu[kind].push_back(Number(values["cpu-ms"]));
  }
  for (auto* table : {&wall, &cpu}) {
    for (auto& [kind, values] : *table) std::sort(values.begin(), values.end());
  }
  for (const auto& [kind, values] : wall) {
    std::printf("bench %s: %zu runs, median wall %ld ms, median CPU %ld ms\n", kind.c_str(),
                values.size(), values[values.size() / 2], cpu[kind][values.size() / 2]);
  }
}

}  // namespace

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  ::testing::AddGlobalTestEnvironment(new GuestEnvironment);
  const int result = RUN_ALL_TESTS();
  if (result == 0 && !boot.skipped.empty()) {
    std::printf("vm: every case skipped: %s\n", boot.skipped.c_str());
    return SkipExit;
  }
  std::printf("vm: guest ran %ld ms\n", boot.bootMs);
  PrintBench();
  return result;
}
