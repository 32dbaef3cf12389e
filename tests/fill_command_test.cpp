// The built tablica-fill over pseudo-terminals that a private /dev shows as
// ttyS devices, and over USB through the emulated board.
#include <fcntl.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <regex>
#include <thread>

#include "tests/fill_paths.h"
#include "tests/support/expected_text.h"
#include "tests/support/files.h"
#include "tests/support/pseudo_terminal.h"
#include "tests/support/run_tablica.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using testing_support::Bytes;
using testing_support::Invocation;
using testing_support::Outcome;
using testing_support::PseudoTerminal;
using testing_support::TemporaryFolder;

// Each frame RowFrame builds is 11 bytes, a leading byte then ten cells, so a count of arrived
// bytes divided by this gives the whole frames received.
constexpr std::size_t FrameSize = 11;

// Returns names only, in the directory's own order.
std::vector<std::string> FilesIn(const TemporaryFolder& folder) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(folder.Path())) {
    names.push_back(entry.path().filename());
  }
  return names;
}

// The sanitizers reserve far more address space than any limit worth setting.
#if defined(__SANITIZE_ADDRESS__)
constexpr bool AddressSpaceCanBeLimited = false;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
// Clang reports AddressSanitizer through __has_feature rather than through the macro GCC defines.
constexpr bool AddressSpaceCanBeLimited = false;
#else
constexpr bool AddressSpaceCanBeLimited = true;
#endif
#else
constexpr bool AddressSpaceCanBeLimited = true;
#endif

// A run with its standard streams on descriptors of the test's choosing,
// which RunTablica does not offer: a terminal, /dev/full, an endless pipe.
struct DirectRun {
  std::vector<std::string> arguments;
  int input = -1;   // -1: /dev/null
  int output = -1;  // -1: a file, read back into the outcome
  int error = -1;   // -1: a file, read back into the outcome
  // Caps the child's address space at MemoryLimit, but only where AddressSpaceCanBeLimited allows
  // it.
  bool limitMemory = false;
  std::vector<std::string> environment;
};

// 256 MiB of address space: ample for a fill, far short of an unbounded read.
constexpr rlim_t MemoryLimit = rlim_t{256} << 20;

// Starts the built tablica-fill with the chosen descriptors as its standard streams and waits for
// it. argv begins with fill_built::Fill, and the environment is run.environment followed by the
// test's own variables. Descriptors opened here are closed here, and the output and error files
// are read back into the outcome. Descriptors the caller passes stay the caller's to close.
Outcome RunDirect(const DirectRun& run, const TemporaryFolder& folder) {
  const std::string outPath = folder.Path() + "/direct.out";
  const std::string errPath = folder.Path() + "/direct.err";
  const int out =
      run.output >= 0 ? run.output : open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  const int err =
      run.error >= 0 ? run.error : open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  const int in = run.input >= 0 ? run.input : open("/dev/null", O_RDONLY);
  std::vector<std::string> words{fill_built::Fill};
  words.insert(words.end(), run.arguments.begin(), run.arguments.end());
  std::vector<char*> argv;
  argv.reserve(words.size() + 1);
  // argv and envp point into words and variables, which outlive the execve call.
  for (std::string& word : words) argv.push_back(word.data());
  argv.push_back(nullptr);
  std::vector<std::string> variables(run.environment);
  for (char** variable = environ; *variable != nullptr; ++variable)
    variables.emplace_back(*variable);
  std::vector<char*> envp;
  envp.reserve(variables.size() + 1);
  for (std::string& variable : variables) envp.push_back(variable.data());
  envp.push_back(nullptr);
  const auto start = Clock::now();
  const pid_t pid = fork();
  if (pid == 0) {
    dup2(in, STDIN_FILENO);
    dup2(out, STDOUT_FILENO);
    dup2(err, STDERR_FILENO);
    if (run.limitMemory && AddressSpaceCanBeLimited) {
      const rlimit limit{MemoryLimit, MemoryLimit};
      setrlimit(RLIMIT_AS, &limit);
    }
    execve(argv[0], argv.data(), envp.data());
    // 127 marks an exec that failed.
    _exit(127);
  }
  if (run.output < 0) close(out);
  if (run.error < 0) close(err);
  if (run.input < 0) close(in);
  // A run that hangs is ended, and shows as killed.
  int status = 0;
  // Polls every 10 ms. After 20 s the child is killed and reaped, and its status then carries
  // SIGKILL.
  while (waitpid(pid, &status, WNOHANG) == 0) {
    if (Clock::now() - start > 20s) {
      kill(pid, SIGKILL);
      waitpid(pid, &status, 0);
      break;
    }
    std::this_thread::sleep_for(10ms);
  }
  Outcome outcome;
  outcome.took = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start);
  // exitCode is set only for a normal exit, and signal only for a run ended by a signal; the other
  // field keeps its Outcome default.
  if (WIFEXITED(status)) outcome.exitCode = WEXITSTATUS(status);
  if (WIFSIGNALED(status)) outcome.signal = WTERMSIG(status);
  if (run.output < 0) outcome.out = testing_support::ReadFile(outPath);
  if (run.error < 0) outcome.err = testing_support::ReadFile(errPath);
  return outcome;
}

class FillCommand : public testing::Test {
protected:
  // The file is written in binary mode, so "\r\n" line ends reach it byte for byte.
  std::string RatesFile(const std::string& text, const std::string& name = "rates.csv") const {
    const std::string path = folder_.Path() + "/" + name;
    std::ofstream(path, std::ios::binary) << text;
    return path;
  }
  // devices pairs a device name such as ttyS1 with the path the run sees under that name, such as
  // a pseudo-terminal's slave.
  static Invocation Fill(std::vector<std::string> arguments,
                         std::vector<std::pair<std::string, std::string>> devices = {}) {
    Invocation run{std::move(arguments), std::move(devices)};
    run.executable = fill_built::Fill;
    return run;
  }
  // Rows 1 to count, each with rates of its own.
  static std::string Rows(int count) {
    std::string text = "wiersz;kupno;sprzedaz\r\n";
    for (int row = 1; row <= count; ++row) {
      text += std::to_string(row) + ";" + std::to_string(row % 10) + ",1234;4,2" +
              std::to_string(row % 10) + "\r\n";
    }
    return text;
  }
  // The frame a row's line from Rows should produce. Row 3 gives 2, 19, 1, 2, 3, 4, 15, 15, 20, 2,
  // 3: first row - 1, then 3 with a point (3 + 16) and 1 2 3 4 for 3,1234. Then come two blanks, 4
  // with a point, 2 and 3 for 4,23.
  static std::string RowFrame(int row) {
    return Bytes({row - 1, 16 + row % 10, 1, 2, 3, 4, 15, 15, 20, 2, row % 10});
  }

  TemporaryFolder folder_;
};

// The file lists rows 3, 1 and 2, so the frames must follow the file order rather than the row
// numbers.
TEST_F(FillCommand, FramesArriveInFileOrderAtLeast800MsApartOnTheBoardsLine) {
  PseudoTerminal pty;
  const std::string file = RatesFile("3;3,1234;4,23\n1;1,1234;4,21\n2;2,1234;4,22\n");
  std::string arrived;
  std::vector<Clock::time_point> frameEnds;
  testing_support::RunWatch watch;
  watch.line = pty.Master();
  watch.arrived = [&](std::string_view bytes) {
    arrived += bytes;
    while (frameEnds.size() < arrived.size() / FrameSize) frameEnds.push_back(Clock::now());
  };
  const Outcome run =
      testing_support::RunTablica(Fill({"1", file}, {{"ttyS1", pty.SlavePath()}}), watch);
  EXPECT_EQ(run.exitCode, 0) << run.err;
  EXPECT_EQ(run.out, "");
  EXPECT_EQ(run.err, "");
  // Bytes still waiting in the terminal after the run are added before the comparison.
  arrived += pty.ReadArrived(50);
  EXPECT_EQ(arrived, RowFrame(3) + RowFrame(1) + RowFrame(2));
  ASSERT_EQ(frameEnds.size(), 3u);
  for (std::size_t i = 1; i < frameEnds.size(); ++i) {
    EXPECT_GE(frameEnds[i] - frameEnds[i - 1], 800ms) << "frame " << i + 1;
  }
  // Three frames, each followed by at least 800 ms, take more than 2400 ms.
  EXPECT_GT(run.took, 2400ms);  // the last frame's wait as well
  const termios line = pty.State();
  EXPECT_EQ(cfgetospeed(&line), speed_t{B1200});
  // CS8 alone among these bits means 8 data bits, no parity, one stop bit and no RTS/CTS flow
  // control.
  EXPECT_EQ(line.c_cflag & (CSIZE | PARENB | CSTOPB | CRTSCTS), tcflag_t{CS8});
}

TEST_F(FillCommand, ATablicaRunDuringAFillIsRefusedWithError11) {
  PseudoTerminal pty;
  const std::string file = RatesFile(Rows(3));
  Outcome other;
  // A tablica run on the same port while the fill is sending must be refused with error 11, and
  // the fill must still send all three rows.
  const Outcome run = testing_support::RunTablicaDuring(
      Fill({"0", file}, {{"ttyS0", pty.SlavePath()}}), 1000, [&](pid_t, int) {
        other = testing_support::RunTablica(
            Invocation{{"0", "9", "9", "9"}, {{"ttyS0", pty.SlavePath()}}});
      });
  EXPECT_EQ(run.exitCode, 0) << run.err;
  EXPECT_EQ(other.exitCode, 1);
  EXPECT_TRUE(std::regex_match(
      other.err,
      std::regex(testing_support::ReportPattern(
          "ECommError", "tablica", "Error accessing specified device \\(Error: 11\\) \\."))))
      << other.err;
  EXPECT_EQ(pty.ReadArrived(), RowFrame(1) + RowFrame(2) + RowFrame(3));
}

struct RefusedCase {
  std::vector<std::string> arguments;  // "FILE" stands for the bad rates file
  int exitCode;
  std::string err;  // a pattern
};

TEST_F(FillCommand, ABadFileBadOptionsOrABadPortSendNothing) {
  const std::string bad = RatesFile("1;4,1234;4,2345\n2;14.1234;4\r\n\n1;4.O123;2\n", "bad.csv");
  const std::string good = RatesFile(Rows(2));
  const std::string layout = RatesFile("USD 1\nEUR 1\n", "layout.txt");
  const RefusedCase cases[] = {
      {{"1", bad},
       2,
       bad + ": linia 2: pole 2 \\(kupno\\): kurs zajmuje 6 pozycji, a tablica ma ich 5\n" + bad +
           ": linia 4: pole 1 \\(wiersz\\): wiersz 1 juz jest w linii 1\n" + bad +
           ": linia 4: pole 2 \\(kupno\\): znak 'O', ktorego tablica nie pokaze\n"},
      {{"1", folder_.Path() + "/missing.csv"},
       2,
       folder_.Path() + "/missing.csv: nie mozna odczytac pliku kursow: nie ma takiego pliku\n"},
      {{"--layout", layout, "1", good},
       2,
       layout + ": linia 2: wiersz 1 ma juz kod USD z linii 1\n"},
      {{"--speed", "1", good}, 2, "tablica-fill: nieznana opcja --speed\nUzycie: (.|\n)*"},
      {{"1"}, 2, "tablica-fill: oczekiwano dwoch argumentow(.|\n)*"},
      {{"x", good}, 1, "Nieprawidlowe okreslenie portu\n"},
      {{"USB ", bad}, 1, "Nieprawidlowe okreslenie portu\n"},
  };
  for (const auto& c : cases) {
    // Each case gets a fresh terminal, so bytes from one case cannot show up in another.
    PseudoTerminal pty;
    const Outcome run =
        testing_support::RunTablica(Fill(c.arguments, {{"ttyS1", pty.SlavePath()}}));
    EXPECT_EQ(run.exitCode, c.exitCode) << c.arguments[0];
    EXPECT_EQ(run.out, "");
    EXPECT_TRUE(std::regex_match(run.err, std::regex(c.err))) << run.err;
    EXPECT_EQ(pty.ReadArrived(100), "") << c.arguments[0];
    // The refusal must come before the 800 ms that follow a first frame.
    EXPECT_LT(run.took, 800ms);
  }
}

TEST_F(FillCommand, ADryRunShowsTheBoardAndOpensNothing) {
  PseudoTerminal pty;
  // The "-" argument reads the rates from standard input, which run.input feeds.
  Invocation run = Fill({"-n", "1", "-"}, {{"ttyS1", pty.SlavePath()}});
  run.input = "5;4,1234;4,2345.\n";
  const Outcome outcome = testing_support::RunTablica(run);
  EXPECT_EQ(outcome.exitCode, 0) << outcome.err;
  EXPECT_EQ(outcome.err, "");
  // The point after the selling rate makes the dry run print NO SALE. Row 6, which the input
  // leaves out, is drawn empty, and nothing reaches the terminal.
  EXPECT_NE(outcome.out.find("|   5 | 4.1 2 3 4  | 4.2 3 4 5  | NO SALE\n"), std::string::npos)
      << outcome.out;
  EXPECT_NE(outcome.out.find("|   6 |            |            |\n"), std::string::npos);
  EXPECT_EQ(pty.ReadArrived(100), "");
}

TEST_F(FillCommand, AnInterruptionLeavesWholeFramesOnlyAndNoLockFile) {
  // Each of the three signals must end the fill the same way: exit 130, the sent and unsent rows
  // listed, only whole frames on the line, and no lock file left in locks.
  for (const int signal : {SIGINT, SIGTERM, SIGHUP}) {
    PseudoTerminal pty;
    const TemporaryFolder locks;
    Invocation fill = Fill({"1", RatesFile(Rows(10))}, {{"ttyS1", pty.SlavePath()}});
    // The run uses locks as its lock folder, so a lock file left behind would show up in FilesIn.
    fill.lockFolderSource = locks.Path();
    const Outcome run =
        testing_support::RunTablicaDuring(fill, 1300, [&](pid_t pid, int) { kill(pid, signal); });
    EXPECT_EQ(run.exitCode, 130) << run.err;
    EXPECT_EQ(run.err, "Przerwano.\nWyslane wiersze: 1, 2\nNiewyslane wiersze: 3, 4, 5, 6, 7, 8, "
                       "9, 10\n");
    EXPECT_EQ(pty.ReadArrived(), RowFrame(1) + RowFrame(2));
    // The fill must stop soon after the signal rather than going on through the remaining rows.
    EXPECT_LT(run.took, 1800ms);
    EXPECT_EQ(FilesIn(locks), std::vector<std::string>{});
  }
}

TEST_F(FillCommand, ALineThatTakesNothingStopsTheFillWithExit3) {
  PseudoTerminal pty;
  // FillUp leaves the terminal taking no more bytes, so the first frame's write cannot finish.
  pty.FillUp();
  const Outcome run =
      testing_support::RunTablica(Fill({"1", RatesFile(Rows(3))}, {{"ttyS1", pty.SlavePath()}}));
  EXPECT_EQ(run.exitCode, 3);
  EXPECT_EQ(run.err, "Zapis wiersza 1 (linia 2) na /dev/ttyS1 nie skonczyl sie w 300 ms\n"
                     "Wyslane wiersze: zadne\nNiewyslane wiersze: 1, 2, 3\n");
}

TEST_F(FillCommand, ASerialPortErrorIsTheCommandsReport) {
  const Outcome run =
      testing_support::RunTablica(Fill({"1", RatesFile(Rows(3))}, {{"ttyS1", "/dev/null"}}));
  EXPECT_EQ(run.exitCode, 1);
  EXPECT_TRUE(std::regex_match(run.err, std::regex(testing_support::ReportPattern(
                                            "ECommError", "tablica-fill",
                                            "Error updating CommTimeouts \\(Error: 25\\) \\."))))
      << run.err;
}

TEST_F(FillCommand, AnEndlessOrDeviceInputEndsWithExit2WithinAMemoryLimit) {
  // The file is one byte over 1 MiB, the limit the expected messages name.
  const std::string large = RatesFile(std::string((1u << 20) + 1, '#'), "large.csv");
  PseudoTerminal terminal;
  struct Case {
    std::vector<std::string> arguments;
    const char* input;  // a file for standard input; nullptr: an endless pipe
    std::string err;
  };
  // Devices and terminals are refused by kind. Standard input from /dev/zero or from a pipe that
  // never ends stops at 1 MiB. Every case must exit 2 without a signal under the address-space
  // cap, so none of them reads without bound.
  const Case cases[] = {
      {{"-n", "USB", "/dev/zero"},
       "/dev/null",
       "/dev/zero: .*: to nie jest zwykly plik ani potok\n"},
      {{"-n", "USB", terminal.SlavePath()}, "/dev/null", ".*: to nie jest zwykly plik ani potok\n"},
      {{"-n", "USB", "-"}, "/dev/zero", "\\(standardowe wejscie\\): .*: wiekszy niz 1 MiB\n"},
      {{"-n", "USB", "-"}, nullptr, "\\(standardowe wejscie\\): .*: wiekszy niz 1 MiB\n"},
      {{"-n", "--layout", "/dev/zero", "USB", large},
       "/dev/null",
       "/dev/zero: nie mozna odczytac ukladu: to nie jest zwykly plik ani potok\\n"},
      {{"-n", "USB", large},
       "/dev/null",
       large + ": nie mozna odczytac pliku kursow: wiekszy niz 1 MiB\n"},
  };
  // With SIGPIPE ignored, the writer's write fails once no read end remains, instead of killing
  // the test process.
  std::signal(SIGPIPE, SIG_IGN);
  for (const Case& c : cases) {
    int pipeEnds[2] = {-1, -1};
    std::thread writer;
    int input = -1;
    if (c.input == nullptr) {
      // O_CLOEXEC keeps both ends out of the fill, apart from the read end that dup2 makes its
      // standard input.
      ASSERT_EQ(pipe2(pipeEnds, O_CLOEXEC), 0);
      input = pipeEnds[0];
      writer = std::thread([out = pipeEnds[1]] {
        const std::string lines(4096, 'y');
        while (write(out, lines.data(), lines.size()) > 0) {
        }
        close(out);
      });
    } else {
      input = open(c.input, O_RDONLY | O_CLOEXEC);
    }
    // Aggregate initialisation sets arguments and input and leaves the rest at their defaults.
    DirectRun run{c.arguments, input};
    run.limitMemory = true;
    const Outcome outcome = RunDirect(run, folder_);
    // Closing the read end after the fill has exited makes the writer's next write fail, which
    // ends its loop so join returns.
    close(input);
    if (writer.joinable()) writer.join();
    EXPECT_EQ(outcome.signal, 0) << c.err;
    EXPECT_EQ(outcome.exitCode, 2) << outcome.err;
    EXPECT_EQ(outcome.out, "");
    EXPECT_TRUE(std::regex_match(outcome.err, std::regex(c.err))) << outcome.err;
  }
}

// Every entry of the folder: its name, its kind and its content.
std::vector<std::string> FolderState(const TemporaryFolder& folder) {
  std::vector<std::string> state;
  for (const std::string& name : FilesIn(folder)) {
    const std::string path = folder.Path() + "/" + name;
    struct stat status {};
    // lstat describes a link as itself. Mode and inode reveal a replaced entry even when its
    // content is the same.
    lstat(path.c_str(), &status);
    std::string entry =
        name + " " + std::to_string(status.st_mode) + " " + std::to_string(status.st_ino);
    if (S_ISREG(status.st_mode)) entry += " " + testing_support::ReadFile(path);
    state.push_back(entry);
  }
  std::sort(state.begin(), state.end());
  return state;
}

// Each picture path must be refused with exit 2 and its reason, and the folder must stay as it
// was. The hard link counts as the rates file, so the check goes by file, not by name.
TEST_F(FillCommand, APictureNeverReplacesAnInputAFifoOrADevice) {
  const std::string rates = RatesFile("USD;4,1234;4,2345\n", "kursy.csv");
  const std::string layout = RatesFile("USD 1\n", "waluty.txt");
  const std::string hardLink = folder_.Path() + "/kursy-link.csv";
  ASSERT_EQ(link(rates.c_str(), hardLink.c_str()), 0);
  const std::string fifo = folder_.Path() + "/fifo";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  const std::string device = folder_.Path() + "/null";
  ASSERT_EQ(symlink("/dev/null", device.c_str()), 0);
  const std::pair<std::string, std::string> cases[] = {
      {rates, "to jest plik kursow"},      {hardLink, "to jest plik kursow"},
      {layout, "to jest plik ukladu"},     {fifo, "to nie jest zwykly plik"},
      {device, "to nie jest zwykly plik"},
  };
  for (const auto& [picture, why] : cases) {
    const std::vector<std::string> before = FolderState(folder_);
    const Outcome run = testing_support::RunTablica(
        Fill({"-n", "--svg", picture, "--layout", layout, "USB", rates}));
    EXPECT_EQ(run.exitCode, 2) << picture;
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err, picture + ": nie mozna zapisac obrazu tablicy: " + why + "\n");
    EXPECT_EQ(FolderState(folder_), before) << picture;
  }
}

TEST_F(FillCommand, AFailedWriteToStandardOutputIsSaidWithExit2) {
  // /dev/full fails every write with ENOSPC. The table, an SVG on standard output and the help
  // text must each be reported with exit 2.
  const int full = open("/dev/full", O_WRONLY | O_CLOEXEC);
  ASSERT_GE(full, 0);
  for (const std::vector<std::string>& arguments :
       {std::vector<std::string>{"-n", "USB", RatesFile(Rows(2))},
        std::vector<std::string>{"-n", "--svg", "-", "USB", RatesFile(Rows(2))},
        std::vector<std::string>{"--help"}}) {
    DirectRun run{arguments};
    run.output = full;
    const Outcome outcome = RunDirect(run, folder_);
    EXPECT_EQ(outcome.exitCode, 2) << arguments.back();
    EXPECT_EQ(outcome.err, "tablica-fill: nie mozna pisac na standardowe wyjscie: brak miejsca na "
                           "urzadzeniu\n");
  }
  close(full);
}

}  // namespace

namespace {

// Runs the fill over USB. LD_LIBRARY_PATH chooses which driver library loads, QVD2XX_STATE puts
// the emulator's state file in the test folder, and script adds further variables.
class UsbFill : public FillCommand {
protected:
  Outcome RunOverUsb(const std::string& driverDir, std::vector<std::string> script,
                     const std::string& rows) {
    Invocation run = Fill({"USB", RatesFile(rows)});
    run.environment = {"LD_LIBRARY_PATH=" + driverDir, "QVD2XX_STATE=" + StatePath()};
    run.environment.insert(run.environment.end(), script.begin(), script.end());
    return testing_support::RunTablica(run);
  }
  std::string StatePath() const { return folder_.Path() + "/board.state"; }
};

TEST_F(UsbFill, TheEmulatedBoardShowsTheWholeFile) {
  const Outcome run = RunOverUsb(fill_built::EmulatorDir, {}, Rows(32));
  EXPECT_EQ(run.exitCode, 0) << run.err;
  EXPECT_EQ(run.out + run.err, "");
  // 32 frames, each followed by at least 800 ms.
  EXPECT_GT(run.took, 32 * 800ms);
  // The state file is "test off", then one line per row with its ten cells in decimal.
  std::string expected = "test off\n";
  for (int row = 1; row <= 32; ++row) {
    const std::string frame = RowFrame(row);
    // cell starts at 1 to skip the frame's leading byte, and the tenth cell ends the line.
    for (std::size_t cell = 1; cell < FrameSize; ++cell) {
      expected += std::to_string(static_cast<unsigned char>(frame[cell])) +
                  (cell + 1 < FrameSize ? " " : "\n");
    }
  }
  EXPECT_EQ(testing_support::ReadFile(StatePath()), expected);

  // The dry run's picture of the file is the emulated board's after the fill.
  const Outcome preview =
      testing_support::RunTablica(Fill({"--dry-run", "--svg", "-", "USB", RatesFile(Rows(32))}));
  EXPECT_EQ(preview.exitCode, 0) << preview.err;
  // The dry run's SVG must equal the board.svg the emulator wrote beside its state.
  EXPECT_EQ(preview.out, testing_support::ReadFile(folder_.Path() + "/board.svg"));
}

struct NotReachedCase {
  std::string driverDir;
  std::vector<std::string> script;
  std::string why;  // a pattern: the probe's own words may change, the facts they name may not
};

TEST_F(UsbFill, ABoardNotReachedIsExplainedWithTheRowsSentAndNot) {
  const std::string notReached = "Nie osiagnieto tablicy przez USB: ";
  // Each way of not reaching the board must exit 3 and list all three rows as unsent. The cases
  // are a folder with no library, a device list, an open status of 3, a write that takes 5 of 11
  // bytes, and the NoWriteDir library, where the report names 0 of 11 bytes.
  const NotReachedCase cases[] = {
      {folder_.Path(), {}, notReached + ".*libqvd2xx\\.so.*"},
      {fill_built::EmulatorDir,
       {"QVD2XX_DEVICES=USB Serial Port|A1;Tablica kursow|B2"},
       notReached + ".*first listed device.*\"USB Serial Port\".*"},
      {fill_built::EmulatorDir, {"QVD2XX_STATUS=FT_OpenEx=3"}, notReached + ".*cannot be opened.*"},
      {fill_built::EmulatorDir,
       {"QVD2XX_WRITTEN=5"},
       "Tablica przez USB przyjela 5 z 11 bajtow wiersza 1 \\(linia 2\\); wiersz 1 moze "
       "pokazywac czesc ramki"},
      {fill_built::NoWriteDir,
       {},
       "Tablica przez USB przyjela 0 z 11 bajtow wiersza 1 \\(linia 2\\)"},
  };
  for (const auto& c : cases) {
    const Outcome run = RunOverUsb(c.driverDir, c.script, Rows(3));
    EXPECT_EQ(run.exitCode, 3) << c.why;
    EXPECT_EQ(run.out, "");
    EXPECT_TRUE(std::regex_match(
        run.err, std::regex(c.why + "\nWyslane wiersze: zadne\nNiewyslane wiersze: 1, 2, 3\n")))
        << run.err;
  }
}

TEST_F(UsbFill, TheProgressLineFitsANarrowTerminalAndNeverWraps) {
  PseudoTerminal terminal;
  constexpr unsigned short Columns = 30;
  const winsize size{24, Columns, 0, 0};
  // TIOCSWINSZ on the slave sets the 30-column size that the fill, whose standard error is this
  // terminal, will find.
  ASSERT_EQ(ioctl(terminal.Slave(), TIOCSWINSZ, &size), 0);
  DirectRun run{{"USB", RatesFile(Rows(2))}};
  run.error = terminal.Slave();
  run.environment = {"LD_LIBRARY_PATH=" + std::string(fill_built::EmulatorDir),
                     "QVD2XX_STATE=" + StatePath()};
  const Outcome outcome = RunDirect(run, folder_);
  EXPECT_EQ(outcome.exitCode, 0);
  const std::string shown = terminal.ReadArrived(200);
  EXPECT_NE(shown.find("Wiersz 2 z 2"), std::string::npos) << shown;
  EXPECT_NE(shown.find("Wyslano wierszy: 2"), std::string::npos) << shown;
  std::size_t longest = 0;
  std::size_t from = 0;
  // The loop runs to i == size, so the text after the last line end is measured too; every stretch
  // must stay under 30 columns.
  for (std::size_t i = 0; i <= shown.size(); ++i) {
    if (i == shown.size() || shown[i] == '\r' || shown[i] == '\n') {
      longest = std::max(longest, i - from);
      from = i + 1;
    }
  }
  EXPECT_LT(longest, std::size_t{Columns}) << shown;
}

}  // namespace
