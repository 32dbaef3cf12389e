// The built command over USB, against the emulated board driver.
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>

#include "board/display/board_picture.h"
#include "tests/built_paths.h"
#include "tests/support/expected_text.h"
#include "tests/support/files.h"
#include "tests/support/pseudo_terminal.h"
#include "tests/support/run_tablica.h"

namespace {

using namespace std::chrono_literals;
using testing_support::Invocation;
using testing_support::Outcome;
using testing_support::ReadFile;
using testing_support::RunTablica;

// Checks existence only, through access with F_OK, not whether the file can be read. The tests use
// it to see whether the emulated driver ever created its log, which shows whether the library was
// bound at all.
bool Exists(const std::string& path) { return access(path.c_str(), F_OK) == 0; }

// Each test gets a fresh TemporaryFolder, so its log and board state start empty. Every run within
// one test shares the same state file, which lets board state build up across runs there but never
// leak between tests.
class UsbCommand : public testing::Test {
protected:
  // The emulated driver records its calls here, named to it through QVD2XX_LOG. The file outlives
  // a single run, so loops delete it before each run to see only that run's calls.
  std::string LogPath() const { return folder_.Path() + "/calls.log"; }
  // The emulated board's state, named to the driver through QVD2XX_STATE. It persists between runs
  // of one test, and the viewer reads it.
  std::string StatePath() const { return folder_.Path() + "/board.state"; }

  // driverDir picks which built library variant the command finds through LD_LIBRARY_PATH. script
  // entries are extra environment settings, appended after the three fixed ones, that steer the
  // emulator's behaviour. devices maps device names to paths for the run; the COM test uses it to
  // put a pseudo-terminal behind ttyS0.
  Outcome RunWith(const std::string& driverDir, std::vector<std::string> arguments,
                  std::vector<std::string> script = {},
                  std::vector<std::pair<std::string, std::string>> devices = {}) {
    Invocation run{std::move(arguments), std::move(devices)};
    run.environment = {"LD_LIBRARY_PATH=" + driverDir, "QVD2XX_LOG=" + LogPath(),
                       "QVD2XX_STATE=" + StatePath()};
    run.environment.insert(run.environment.end(), script.begin(), script.end());
    return RunTablica(run);
  }
  // The ordinary emulator library, with no device mapping.
  Outcome Run(std::vector<std::string> arguments, std::vector<std::string> script = {}) {
    return RunWith(built::EmulatorDir, std::move(arguments), std::move(script));
  }

  testing_support::TemporaryFolder folder_;
};

TEST_F(UsbCommand, MakesTheDriverCallsInOrderAndSendsTheFrameOnce) {
  const Outcome run = Run({"USB", "5", "4.1234", "4.2345"});
  EXPECT_EQ(run.exitCode, 0);
  EXPECT_EQ(run.out, "");
  EXPECT_EQ(run.err, "");
  // The run must last longer than 800 ms. The whole log is then compared as text, so any change in
  // the order of driver calls, or a second write, fails this test.
  EXPECT_GT(run.took, 800ms);
  EXPECT_EQ(ReadFile(LogPath()), testing_support::UsbDeliveryOfRow5Log);
}

// Lower case, mixed case and "-1" must all select the board's USB path. With only the argument 33,
// the log must contain one 11-byte FT_Write with exactly these bytes; the port string is printed
// on failure.
TEST_F(UsbCommand, EveryFormOfTheUsbArgumentReachesTheBoard) {
  for (const std::string port : {"usb", "Usb", "-1"}) {
    // Without this, a match could come from an earlier iteration's run.
    std::remove(LogPath().c_str());
    EXPECT_EQ(Run({port, "33"}).exitCode, 0);
    EXPECT_NE(ReadFile(LogPath()).find(
                  "FT_Write handle=H1 count=11 bytes=20 00 00 00 00 00 00 00 00 00 00"),
              std::string::npos)
        << port;
  }
}

// Three runs share one state file. The first line is the test flag, then one line per row. Row 1
// comes first and row 32 last, and the 30 rows between (2 to 31) were never sent, so every cell in
// them stays 15.
TEST_F(UsbCommand, SuccessiveRunsBuildUpTheBoard) {
  Run({"USB", "1", "4.1234", "4.2345"});
  Run({"USB", "32", "0", "-"});
  Run({"USB", "35"});
  EXPECT_EQ(
      ReadFile(StatePath()), "test on\n"
                             "20 1 2 3 4 20 2 3 4 5\n" +
                                 [] {
                                   // Builds rows 2 to 31: 30 lines of ten cells that are all 15.
                                   std::string dark;
                                   for (int i = 0; i < 30; ++i)
                                     dark += "15 15 15 15 15 15 15 15 15 15\n";
                                   return dark;
                                 }() +
                                 "15 15 15 15 0 15 15 15 15 14\n");
}

// A COM port run must still load and release the library but call nothing in it. The first run
// sends 11 bytes to the pseudo-terminal mapped as ttyS0. The second names port 7, which has no
// device mapped; it exits with 1 yet leaves the same two-line log.
TEST_F(UsbCommand, AComRunBindsAndReleasesTheLibraryAndCallsNothingInIt) {
  testing_support::PseudoTerminal pty;
  const Outcome sent =
      RunWith(built::EmulatorDir, {"0", "5", "1", "2"}, {}, {{"ttyS0", pty.SlavePath()}});
  EXPECT_EQ(sent.exitCode, 0);
  EXPECT_EQ(pty.ReadArrived().size(), 11u);
  EXPECT_EQ(ReadFile(LogPath()), "loaded\nreleased\n");

  // Clears the first run's log so the second run's log is checked on its own.
  std::remove(LogPath().c_str());
  const Outcome failed = RunWith(built::EmulatorDir, {"7", "5", "1", "2"});
  EXPECT_EQ(failed.exitCode, 1);
  EXPECT_EQ(ReadFile(LogPath()), "loaded\nreleased\n");
}

// Empty arguments, a lone "USB", a port of "x" and row 39 are each refused before the library is
// loaded, so the emulator never creates its log.
TEST_F(UsbCommand, UsageAndArgumentErrorsNeverBindTheLibrary) {
  for (const std::vector<std::string>& arguments :
       {std::vector<std::string>{}, {"USB"}, {"x", "5"}, {"USB", "39"}}) {
    Run(arguments);
    EXPECT_FALSE(Exists(LogPath())) << arguments.size();
  }
}

// The emulator variant that lacks the bit-mode functions must still get the frame written and the
// state file filled.
TEST_F(UsbCommand, ALibraryWithoutTheBitModeFunctionsServesFully) {
  RunWith(built::EmulatorNoBitModeDir, {"USB", "2", "1", "2"});
  EXPECT_NE(ReadFile(LogPath()).find("FT_Write handle=H1 count=11"), std::string::npos);
  EXPECT_NE(ReadFile(StatePath()), "");
}

// With no FT_Write in the library, the run still ends with 0, and the log holds exactly an open
// and a close.
TEST_F(UsbCommand, ALibraryWithoutFtWriteOpensAndClosesAndSetsNothing) {
  const Outcome run = RunWith(built::EmulatorNoWriteDir, {"USB", "2", "1", "2"});
  EXPECT_EQ(run.exitCode, 0);
  EXPECT_EQ(ReadFile(LogPath()), testing_support::UsbOpenAndCloseLog);
}

// situation labels failures. script holds the extra emulator environment settings. written says
// whether an FT_Write must appear in the log.
struct ScriptCase {
  std::string situation;
  std::vector<std::string> script;
  bool written;
};

// Every driver fault here must leave the run silent with exit code 0. Only whether a write
// happened differs from case to case.
TEST_F(UsbCommand, AMisbehavingDriverNeverEndsTheRunBadly) {
  const ScriptCase cases[] = {
      {"no device", {"QVD2XX_DEVICES="}, false},
      {"board second", {"QVD2XX_DEVICES=FT232R USB UART|A1;Tablica kursow|B2"}, false},
      {"serial starting with NUL", {"QVD2XX_DEVICES=Tablica kursow|%00QV1"}, false},
      {"serial of 16 without NUL", {"QVD2XX_DEVICES=Tablica kursow|0123456789ABCDEF"}, true},
      {"written-back count too large", {"QVD2XX_LISTED=1000"}, true},
      {"written-back count absurd", {"QVD2XX_LISTED=4294967295"}, true},
      {"written-back count 0", {"QVD2XX_LISTED=0"}, false},
      {"count failing", {"QVD2XX_STATUS=FT_CreateDeviceInfoList=4"}, false},
      {"list failing", {"QVD2XX_STATUS=FT_GetDeviceInfoList=4"}, false},
      {"open failing", {"QVD2XX_STATUS=FT_OpenEx=3"}, false},
      {"settings failing", {"QVD2XX_STATUS=FT_SetBaudRate=4,FT_SetFlowControl=4"}, true},
      {"write failing", {"QVD2XX_STATUS=FT_Write=4"}, true},
      {"write short", {"QVD2XX_WRITTEN=3"}, true},
      {"close failing", {"QVD2XX_STATUS=FT_Close=4"}, true},
  };
  for (const auto& c : cases) {
    // Clears the log so the previous case's calls cannot satisfy the checks.
    std::remove(LogPath().c_str());
    const Outcome run = Run({"USB", "3", "1.5", "2"}, c.script);
    EXPECT_EQ(run.exitCode, 0) << c.situation;
    EXPECT_EQ(run.out + run.err, "") << c.situation;
    const std::string log = ReadFile(LogPath());
    EXPECT_EQ(log.find("FT_Write ") != std::string::npos, c.written) << c.situation << "\n" << log;
    // An open counts only when the emulator logs status 0 with handle H1. The check requires a
    // close of H1 after every such open, and no close of H1 without one.
    const bool opened = log.find("-> 0 handle=H1") != std::string::npos;
    EXPECT_EQ(opened, log.find("FT_Close handle=H1") != std::string::npos)
        << c.situation << ": every device opened is closed, no other";
  }
}

// The viewer renders the state file as a text table. Row 2's line must show both prices as they
// are laid out on the board, and the board must read "test off".
TEST_F(UsbCommand, TheViewerDrawsTheBoard) {
  Run({"USB", "2", "12.34", "9.99."});
  const std::string picture =
      testing_support::CommandOutput(std::string(built::Viewer) + " " + StatePath());
  EXPECT_NE(picture.find("|   2 |   1 2.3 4  |     9.9 9  | NO SALE\n"), std::string::npos)
      << picture;
  EXPECT_NE(picture.find("test off"), std::string::npos);
}

// The command keeps an SVG picture beside the state file. After each run it must equal
// RenderBoardSvg of the expected state, and no ".partial" file may be left behind.
TEST_F(UsbCommand, TheBoardsPictureKeepsInStepWithEveryFrame) {
  const std::string picture = folder_.Path() + "/board.svg";
  board::display::BoardState expected;
  Run({"USB", "3", "4.1234", "4.2345."});
  // cells is indexed from zero, so index 2 is row 3. Compared with row 1's values in
  // SuccessiveRunsBuildUpTheBoard, the trailing dot on the second price changes only the last
  // cell, from 5 to 21.
  expected.cells[2] = {20, 1, 2, 3, 4, 20, 2, 3, 4, 21};
  EXPECT_EQ(ReadFile(picture), board::display::RenderBoardSvg(expected));
  Run({"USB", "3", "0", "-"});
  Run({"USB", "33"});
  expected.cells[2] = {15, 15, 15, 15, 0, 15, 15, 15, 15, 14};
  expected.testRunning = true;
  EXPECT_EQ(ReadFile(picture), board::display::RenderBoardSvg(expected));
  EXPECT_FALSE(Exists(picture + ".partial"));

  const std::string viewer = std::string(built::Viewer) + " " + StatePath();
  // With "--svg -" the viewer writes the SVG to standard output; with a path it writes a file.
  // Both must match the command's own picture.
  EXPECT_EQ(testing_support::CommandOutput(viewer + " --svg -"), ReadFile(picture));
  const std::string written = folder_.Path() + "/viewer.svg";
  EXPECT_EQ(std::system((viewer + " --svg " + written).c_str()), 0);
  EXPECT_EQ(ReadFile(written), ReadFile(picture));
}

}  // namespace
