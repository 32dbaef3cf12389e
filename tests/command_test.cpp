// The built command, run as a user runs it, against pseudo-terminals that a
// private /dev shows as ttyS devices.
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <regex>

#include "tests/support/expected_text.h"
#include "tests/support/files.h"
#include "tests/support/pseudo_terminal.h"
#include "tests/support/run_tablica.h"
#include "tests/support/timing.h"

namespace {

using namespace std::chrono_literals;
using testing_support::Bytes;
using testing_support::Invocation;
using testing_support::Outcome;
using testing_support::PseudoTerminal;
using testing_support::RunTablica;
using testing_support::RunTablicaAnsweringLater;

using testing_support::UsageText;

// Binds the program name "tablica". The result is used as a regex, so callers escape parentheses
// and dots in their messages.
std::string ReportPattern(const std::string& kind, const std::string& message) {
  return testing_support::ReportPattern(kind, "tablica", message);
}

// Each list has fewer than two arguments. The run must print the usage on standard output, must
// not have ended before the Enter is typed, and must then exit with 0.
TEST(Usage, IsShownForFewerThanTwoArgumentsAndWaitsForEnter) {
  for (const std::vector<std::string>& arguments :
       {std::vector<std::string>{}, {"abc"}, {"USB"}, {"-2"}}) {
    bool ended = false;
    const Outcome run =
        RunTablicaAnsweringLater(Invocation{arguments, {}, std::nullopt}, 300, "\n", ended);
    EXPECT_FALSE(ended) << "ended before Enter";
    EXPECT_EQ(run.out, UsageText);
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(run.exitCode, 0);
  }
}

// An empty standard input ends at once, and the usage still prints with exit status 0 instead of
// waiting.
TEST(Usage, DoesNotWaitAtTheEndOfInput) {
  const Outcome run = RunTablica(Invocation{{}, {}, std::string()});
  EXPECT_EQ(run.out, UsageText);
  EXPECT_EQ(run.exitCode, 0);
}

TEST(Usage, ReadsNoMoreThanOneLine) {
  // The command and cat share one standard input, a pipe, as two commands of
  // a script do: whatever follows the first line is cat's to read.
  Invocation shared{{"-c", "\"$0\"; exec cat", testing_support::TablicaExecutable()},
                    {},
                    std::string("typed\nrest\nmore")};
  // Running /bin/sh makes the first argument its script and the tablica path its $0. `exec cat`
  // then replaces the shell, reading the same pipe from where tablica stopped.
  shared.executable = "/bin/sh";
  const Outcome run = RunTablica(shared);
  // The output is the usage followed by exactly what cat read. Any byte tablica read beyond
  // "typed\n" would be missing from it.
  EXPECT_EQ(run.out, UsageText + "rest\nmore");
  EXPECT_EQ(run.err, "");
  EXPECT_EQ(run.exitCode, 0);
}

struct ArgumentErrorCase {
  std::vector<std::string> arguments;
  int exitCode;
  std::string line;
};

// Port errors end with 1 and row errors with 2. {"x", "y"} gives the port error, so the port is
// judged first. A leading blank is taken (" 4" runs on ttyS4 below), but a trailing one is
// refused. Row 4294967297, that is 2^32 + 1, is refused rather than wrapped around.
TEST(ArgumentErrors, PrintOneLineAndEndWithTheirCode) {
  const std::string& port = testing_support::PortError;
  const std::string& row = testing_support::RowError;
  const ArgumentErrorCase cases[] = {
      {{"x", "1"}, 1, port},    {{"-2", "5"}, 1, port}, {{"2147483647", "5"}, 1, port},
      {{"USB ", "5"}, 1, port}, {{"4 ", "5"}, 1, port}, {{"4.0", "5"}, 1, port},
      {{"x", "y"}, 1, port},    {{"0", "0"}, 2, row},   {{"0", "39"}, 2, row},
      {{"USB", "-1"}, 2, row},  {{"0", "abc"}, 2, row}, {{"0", "4294967297"}, 2, row},
  };
  for (const auto& c : cases) {
    const Outcome run = RunTablica(Invocation{c.arguments});
    EXPECT_EQ(run.exitCode, c.exitCode) << c.arguments[0] << " " << c.arguments[1];
    EXPECT_EQ(run.out, c.line);
    // Argument errors print on standard output, not standard error.
    EXPECT_EQ(run.err, "");
  }
}

struct FrameCase {
  std::vector<std::string> arguments;
  std::string device;
  std::string frame;
};

// Each case pairs the arguments with the device name they must open: "$A" and "0x0a" both name
// ttyS10, "+2" names ttyS2, and "033" and "$20" are taken as rows.
TEST(SerialRuns, SendOneFrameToTheChosenPortThenWait) {
  const FrameCase cases[] = {
      {{"2", "5", "4.1234", "4.2345"}, "ttyS2", Bytes({4, 20, 1, 2, 3, 4, 20, 2, 3, 4, 5})},
      {{"0", "32", "3,9876", "4.0123."}, "ttyS0", Bytes({31, 19, 9, 8, 7, 6, 20, 0, 1, 2, 19})},
      {{"$A", "11", "0", ""}, "ttyS10", Bytes({10, 15, 15, 15, 15, 0, 15, 15, 15, 15, 15})},
      {{" 4", "14"}, "ttyS4", Bytes({13, 15, 15, 15, 15, 15, 15, 15, 15, 15, 15})},
      {{"+2", "033", "1", "2"}, "ttyS2", Bytes({32, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0})},
      {{"0x0a", "38"}, "ttyS10", Bytes({37, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0})},
      {{"0", "$20", "1", "2", "fifth"}, "ttyS0", Bytes({31, 15, 15, 15, 15, 1, 15, 15, 15, 15, 2})},
  };
  for (const auto& c : cases) {
    // A fresh pseudo-terminal per case is shown to the run under the case's device name.
    PseudoTerminal pty;
    const Outcome run = RunTablica(Invocation{c.arguments, {{c.device, pty.SlavePath()}}});
    EXPECT_EQ(run.exitCode, 0) << run.err;
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err, "");
    // Sending the frame is followed by a wait, so the run lasts longer than 800 ms.
    EXPECT_GT(run.took, 800ms);
    EXPECT_EQ(pty.ReadArrived(), c.frame) << c.arguments[0] << " " << c.arguments[1];
    const termios line = pty.State();
    EXPECT_EQ(cfgetospeed(&line), speed_t{B1200});
    // Masking leaves only CS8: 8 data bits, no parity, one stop bit and no RTS/CTS flow control.
    EXPECT_EQ(line.c_cflag & (CSIZE | PARENB | CSTOPB | CRTSCTS), tcflag_t{CS8});
    // With OPOST cleared, the frame's bytes reach the line without output processing.
    EXPECT_EQ(line.c_oflag & OPOST, 0u);
  }
}

struct ReportCase {
  std::string what;
  std::vector<std::pair<std::string, std::string>> devices;
  std::string message;
};

// Each failure must end with 1 through the ECommError report on standard error, and without the
// wait a successful run makes.
TEST(SerialRuns, PortErrorsEndThroughTheReportWithoutWaiting) {
  const testing_support::TemporaryFile file;
  const std::string& regular = file.Path();
  const ReportCase cases[] = {
      {"no such port", {}, "Error accessing specified device \\(Error: 2\\) \\."},
      {"a regular file",
       {{"ttyS0", regular}},
       "Invalid device handle, access denied \\(Error: -1\\) \\."},
      {"no terminal", {{"ttyS0", "/dev/null"}}, "Error updating CommTimeouts \\(Error: 25\\) \\."},
  };
  for (const auto& c : cases) {
    const Outcome run = RunTablica(Invocation{{"0", "5", "1", "2"}, c.devices});
    EXPECT_EQ(run.exitCode, 1) << c.what;
    EXPECT_EQ(run.out, "") << c.what;
    EXPECT_TRUE(std::regex_match(run.err, std::regex(ReportPattern("ECommError", c.message))))
        << c.what << ": " << run.err;
    EXPECT_LT(run.took, testing_support::WithoutTheWait) << c.what;
  }
}

TEST(SerialRuns, APortHeldByAnotherRunIsRefused) {
  PseudoTerminal pty;
  // A second descriptor takes a non-blocking exclusive flock and holds it until the run returns.
  const int holder = open(pty.SlavePath().c_str(), O_RDWR | O_NOCTTY);
  ASSERT_EQ(flock(holder, LOCK_EX | LOCK_NB), 0);
  const Outcome run = RunTablica(Invocation{{"0", "5", "1", "2"}, {{"ttyS0", pty.SlavePath()}}});
  close(holder);
  EXPECT_EQ(run.exitCode, 1);
  EXPECT_TRUE(std::regex_match(
      run.err, std::regex(ReportPattern("ECommError",
                                        "Error accessing specified device \\(Error: 11\\) \\."))))
      << run.err;
  // The refused run must have written nothing to the line.
  EXPECT_EQ(pty.ReadArrived(50), "");
}

TEST(SerialRuns, ALineThatTakesNothingEndsTheRunNormallyAfterTheWriteBound) {
  PseudoTerminal pty;
  // With the terminal filled, the run's write cannot be taken.
  pty.FillUp();
  const Outcome run = RunTablica(Invocation{{"0", "5", "1", "2"}, {{"ttyS0", pty.SlavePath()}}});
  EXPECT_EQ(run.exitCode, 0) << run.err;
  EXPECT_EQ(run.out + run.err, "");
  EXPECT_GT(run.took, 1100ms);  // the 300 ms bound, then the 800 ms wait
}

// Every spelling of USB, and port -1, takes the USB path. Without the driver library nothing is
// printed, the status is 0 and the wait still happens.
TEST(UsbRuns, WithoutADriverLibrarySendNothingAndEndNormally) {
  for (const std::string port : {"USB", "usb", "Usb", "-1"}) {
    const Outcome run = RunTablica(Invocation{{port, "5", "1", "2"}});
    EXPECT_EQ(run.exitCode, 0) << port;
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err, "");
    EXPECT_GT(run.took, 800ms);
  }
}

TEST(ConsoleFailures, AnUnwritableStandardOutputIsReportedNotFatal) {
  using testing_support::StandardOutput;
  const std::pair<StandardOutput, std::string> cases[] = {
      {StandardOutput::ReaderGone, "I/O error 32\\."},
      {StandardOutput::Closed, "I/O error 9\\."},
  };
  // Each argument list writes to standard output: the usage, a port error and a row error.
  for (const auto& [output, message] : cases) {
    for (const std::vector<std::string>& arguments :
         {std::vector<std::string>{}, {"x", "1"}, {"0", "99"}}) {
      Invocation run{arguments};
      run.output = output;
      const Outcome outcome = RunTablica(run);
      // Signal 0 means the run was not killed, for example by SIGPIPE from a pipe with no reader;
      // it must instead end with 1 and an EInOutError report.
      EXPECT_EQ(outcome.signal, 0);
      EXPECT_EQ(outcome.exitCode, 1);
      EXPECT_TRUE(std::regex_match(outcome.err, std::regex(ReportPattern("EInOutError", message))))
          << outcome.err;
    }
  }
}

}  // namespace
