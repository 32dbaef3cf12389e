// The built tablica-fill over pseudo-terminals that a private /dev shows as
// ttyS devices, and over USB through the emulated board.
#include <signal.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <regex>

#include "tests/fill_paths.h"
#include "tests/support/expected_text.h"
#include "tests/support/files.h"
#include "tests/support/pseudo_terminal.h"
#include "tests/support/run_tablica.h"
#include "tests/support/timing.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using testing_support::Bytes;
using testing_support::Invocation;
using testing_support::Outcome;
using testing_support::PseudoTerminal;
using testing_support::TemporaryFolder;

constexpr std::size_t FrameSize = 11;

std::vector<std::string> FilesIn(const TemporaryFolder& folder) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(folder.Path())) {
    names.push_back(entry.path().filename());
  }
  return names;
}

class FillCommand : public testing::Test {
protected:
  std::string RatesFile(const std::string& text, const std::string& name = "rates.csv") const {
    const std::string path = folder_.Path() + "/" + name;
    std::ofstream(path, std::ios::binary) << text;
    return path;
  }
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
  static std::string RowFrame(int row) {
    return Bytes({row - 1, 16 + row % 10, 1, 2, 3, 4, 15, 15, 20, 2, row % 10});
  }

  TemporaryFolder folder_;
};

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
  const auto started = Clock::now();
  const Outcome run =
      testing_support::RunTablica(Fill({"1", file}, {{"ttyS1", pty.SlavePath()}}), watch);
  EXPECT_EQ(run.exitCode, 0) << run.err;
  EXPECT_EQ(run.out, "");
  EXPECT_EQ(run.err, "");
  arrived += pty.ReadArrived(50);
  EXPECT_EQ(arrived, RowFrame(3) + RowFrame(1) + RowFrame(2));
  ASSERT_EQ(frameEnds.size(), 3u);
  // The reader only ever stamps a frame late: from the start of the run each
  // frame has all the waits before it. Between two stamps a late first one
  // takes some of the gap away, so there the reader is allowed its lateness.
  for (std::size_t i = 1; i < frameEnds.size(); ++i) {
    EXPECT_GE(frameEnds[i] - started, static_cast<int>(i) * 800ms) << "frame " << i + 1;
    EXPECT_GE(frameEnds[i] - frameEnds[i - 1], 800ms - testing_support::ReaderAllowance)
        << "frame " << i + 1;
  }
  EXPECT_GT(run.took, 2400ms);  // the last frame's wait as well
  const termios line = pty.State();
  EXPECT_EQ(cfgetospeed(&line), speed_t{B1200});
  EXPECT_EQ(line.c_cflag & (CSIZE | PARENB | CSTOPB | CRTSCTS), tcflag_t{CS8});
}

TEST_F(FillCommand, ATablicaRunDuringAFillIsRefusedWithError11) {
  PseudoTerminal pty;
  const std::string file = RatesFile(Rows(3));
  Outcome other;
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
       bad + ": linia 2: pole 2 \\(kupno\\): kurs zajmuje 6 pol, a tablica ma ich 5\n" + bad +
           ": linia 4: pole 1 \\(wiersz\\): wiersz 1 juz jest w linii 1\n" + bad +
           ": linia 4: pole 2 \\(kupno\\): znak 'O', ktorego tablica nie pokaze\n"},
      {{"1", folder_.Path() + "/missing.csv"},
       2,
       folder_.Path() +
           "/missing.csv: nie mozna odczytac pliku kursow: No such file or directory\n"},
      {{"--layout", layout, "1", good},
       2,
       layout + ": linia 2: wiersz 1 ma juz kod USD z linii 1\n"},
      {{"--speed", "1", good}, 2, "tablica-fill: nieznana opcja --speed\nUzycie: (.|\n)*"},
      {{"1"}, 2, "tablica-fill: oczekiwano dwoch argumentow(.|\n)*"},
      {{"x", good}, 1, "Nieprawidlowe okreslenie portu\n"},
      {{"USB ", bad}, 1, "Nieprawidlowe okreslenie portu\n"},
  };
  for (const auto& c : cases) {
    PseudoTerminal pty;
    const Outcome run =
        testing_support::RunTablica(Fill(c.arguments, {{"ttyS1", pty.SlavePath()}}));
    EXPECT_EQ(run.exitCode, c.exitCode) << c.arguments[0];
    EXPECT_EQ(run.out, "");
    EXPECT_TRUE(std::regex_match(run.err, std::regex(c.err))) << run.err;
    EXPECT_EQ(pty.ReadArrived(100), "") << c.arguments[0];
    EXPECT_LT(run.took, testing_support::WithoutTheWait);
  }
}

TEST_F(FillCommand, ADryRunShowsTheBoardAndOpensNothing) {
  PseudoTerminal pty;
  Invocation run = Fill({"-n", "1", "-"}, {{"ttyS1", pty.SlavePath()}});
  run.input = "5;4,1234;4,2345.\n";
  const Outcome outcome = testing_support::RunTablica(run);
  EXPECT_EQ(outcome.exitCode, 0) << outcome.err;
  EXPECT_EQ(outcome.err, "");
  EXPECT_NE(outcome.out.find("|   5 | 4.1 2 3 4  | 4.2 3 4 5  | NO SALE\n"), std::string::npos)
      << outcome.out;
  EXPECT_NE(outcome.out.find("|   6 |            |            |\n"), std::string::npos);
  EXPECT_EQ(pty.ReadArrived(100), "");
}

TEST_F(FillCommand, AnInterruptionLeavesWholeFramesOnlyAndNoLockFile) {
  for (const int signal : {SIGINT, SIGTERM}) {
    PseudoTerminal pty;
    const TemporaryFolder locks;
    Invocation fill = Fill({"1", RatesFile(Rows(10))}, {{"ttyS1", pty.SlavePath()}});
    fill.lockFolderSource = locks.Path();
    Clock::time_point signalled;
    const Outcome run = testing_support::RunTablicaDuring(fill, 1300, [&](pid_t pid, int) {
      signalled = Clock::now();
      kill(pid, signal);
    });
    const auto endedAfterSignal = Clock::now() - signalled;
    EXPECT_EQ(run.exitCode, 130) << run.err;
    EXPECT_EQ(run.err, "Przerwano.\nWyslane wiersze: 1, 2\nNiewyslane wiersze: 3, 4, 5, 6, 7, 8, "
                       "9, 10\n");
    EXPECT_EQ(pty.ReadArrived(), RowFrame(1) + RowFrame(2));
    EXPECT_LT(endedAfterSignal, testing_support::AtOnce);
    EXPECT_EQ(FilesIn(locks), std::vector<std::string>{});
  }
}

TEST_F(FillCommand, ALineThatTakesNothingStopsTheFillWithExit3) {
  PseudoTerminal pty;
  pty.FillUp();
  const Outcome run =
      testing_support::RunTablica(Fill({"1", RatesFile(Rows(3))}, {{"ttyS1", pty.SlavePath()}}));
  EXPECT_EQ(run.exitCode, 3);
  EXPECT_EQ(run.err, "Zapis wiersza 1 (linia 2) na \\\\.\\COM2 nie skonczyl sie w 300 ms\n"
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

}  // namespace

namespace {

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
  EXPECT_GT(run.took, 32 * 800ms);
  std::string expected = "test off\n";
  for (int row = 1; row <= 32; ++row) {
    const std::string frame = RowFrame(row);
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
  EXPECT_EQ(preview.out, testing_support::ReadFile(folder_.Path() + "/board.svg"));
}

struct NotReachedCase {
  std::string driverDir;
  std::vector<std::string> script;
  std::string why;  // a pattern: the probe's own words may change, the facts they name may not
};

TEST_F(UsbFill, ABoardNotReachedIsExplainedWithTheRowsSentAndNot) {
  const std::string notReached = "Nie osiagnieto tablicy przez USB: ";
  const NotReachedCase cases[] = {
      {folder_.Path(), {}, notReached + ".*libqvd2xx\\.so.*"},
      {fill_built::EmulatorDir,
       {"QVD2XX_DEVICES=USB Serial Port|A1;Tablica kursow|B2"},
       notReached + ".*first listed device.*\"USB Serial Port\".*"},
      {fill_built::EmulatorDir, {"QVD2XX_STATUS=FT_OpenEx=3"}, notReached + ".*cannot be opened.*"},
      {fill_built::EmulatorDir,
       {"QVD2XX_WRITTEN=5"},
       "Tablica przez USB przyjela 5 z 11 bajtow wiersza 1 \\(linia 2\\)"},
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

}  // namespace
