// Both Windows builds, each run under Wine as a Windows user would run it,
// beside an emulated driver of its own bitness or of the other. COM5 is
// mapped to a link that each test points at a pseudo-terminal.

#include <gtest/gtest.h>

#include <filesystem>
#include <regex>
#include <sstream>

#include "board/display/board_picture.h"
#include "emulator/state_file.h"
#include "tests/built_paths.h"
#include "tests/support/expected_text.h"
#include "tests/support/files.h"
#include "tests/support/pseudo_terminal.h"
#include "tests/support/run_tablica.h"
#include "tests/support/wine_fixture.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing_support::Bytes;
using testing_support::Outcome;
using testing_support::PseudoTerminal;
using testing_support::ReadFile;
using testing_support::WindowsPath;

std::string Objdump(const std::string& option, const fs::path& file) {
  return testing_support::CommandOutput(std::string(built::Objdump) + " " + option + " '" +
                                        file.string() + "'");
}

const std::string Tablica = "tablica.exe";

// Points COM5 at this pseudo-terminal.
void MapCom5(const PseudoTerminal& pty) {
  const fs::path link = fs::path(built::WinePorts) / "com5";
  fs::remove(link);
  fs::create_symlink(pty.SlavePath(), link);
}

using UnderWine = testing_support::WineCase;
using testing_support::Bitness;

TEST_P(UnderWine, UsageTextEndsEachLineInOneCrLf) {
  const Outcome run = Run(Built(Tablica), {}, {}, "\n");
  EXPECT_EQ(run.exitCode, 0);
  EXPECT_EQ(run.out, testing_support::UsageText);
  EXPECT_EQ(run.err, "");
}

TEST_P(UnderWine, APairOfQuotesIsNoArgument) {
  // Wine writes the empty argument into the command line as "".
  const Outcome run = Run(Built(Tablica), {"", "5"}, {}, "\n");
  EXPECT_EQ(run.exitCode, 0);
  EXPECT_EQ(run.out, testing_support::UsageText);
}

TEST_P(UnderWine, ArgumentErrorsPrintOneLineAndEndWithTheirCode) {
  const std::tuple<std::vector<std::string>, int, std::string> cases[] = {
      {{"x", "1"}, 1, testing_support::PortError},
      {{"USB ", "5"}, 1, testing_support::PortError},
      {{"x", "y"}, 1, testing_support::PortError},
      {{"0", "39"}, 2, testing_support::RowError},
      {{"usb", "abc"}, 2, testing_support::RowError},
  };
  for (const auto& [arguments, code, line] : cases) {
    const Outcome run = Run(Built(Tablica), arguments);
    EXPECT_EQ(run.exitCode, code) << arguments[0];
    EXPECT_EQ(run.out, line) << arguments[0];
    EXPECT_EQ(run.err, "");
  }
}

TEST_P(UnderWine, ComRunsPutTheFrameOnTheLineAt1200Baud8N1Raw) {
  const std::pair<std::vector<std::string>, std::string> cases[] = {
      {{"4", "5", "4.1234", "4.2345"}, Bytes({4, 20, 1, 2, 3, 4, 20, 2, 3, 4, 5})},
      {{"$4", "11", "3,9876", "4.0123."}, Bytes({10, 19, 9, 8, 7, 6, 20, 0, 1, 2, 19})},
      {{"4", "14"}, Bytes({13, 15, 15, 15, 15, 15, 15, 15, 15, 15, 15})},
      {{" 4", "33"}, Bytes({32, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0})},
  };
  for (const auto& [arguments, frame] : cases) {
    PseudoTerminal pty;
    termios cooked = pty.State();
    cooked.c_oflag |= OPOST | ONLCR;
    cooked.c_cflag |= PARENB | CRTSCTS;
    pty.SetState(cooked);
    MapCom5(pty);
    const Outcome run = Run(Built(Tablica), arguments);
    EXPECT_EQ(run.exitCode, 0) << run.err;
    EXPECT_EQ(run.out + run.err, "");
    EXPECT_GT(run.took, 800ms);
    EXPECT_EQ(pty.ReadArrived(), frame) << arguments[1];
    const termios line = pty.State();
    EXPECT_EQ(cfgetospeed(&line), speed_t{B1200});
    EXPECT_EQ(line.c_cflag & (CSIZE | PARENB | CSTOPB | CRTSCTS), tcflag_t{CS8});
    EXPECT_EQ(line.c_oflag & OPOST, 0u);
    EXPECT_EQ(line.c_iflag & (IXON | IXOFF), 0u);
  }
}

TEST_P(UnderWine, ALineThatTakesNothingEndsTheRunNormallyAfterTheWriteBound) {
  PseudoTerminal pty;
  MapCom5(pty);
  pty.FillUp();
  const Outcome run = Run(Built(Tablica), {"4", "5", "1", "2"});
  EXPECT_EQ(run.exitCode, 0) << run.err;
  EXPECT_EQ(run.out + run.err, "");
  EXPECT_GT(run.took, 1100ms);  // the 300 ms bound, then the 800 ms wait
}

TEST_P(UnderWine, PortErrorsEndThroughTheReport) {
  const std::pair<std::string, std::string> cases[] = {
      {"6", "Error accessing specified device \\(Error: 2\\) \\."},       // COM7, unmapped
      {"7", "Invalid device handle, access denied \\(Error: -1\\) \\."},  // COM8, a file
      {"8", "Error updating CommTimeouts \\(Error: 50\\) \\."},           // COM9, /dev/null
  };
  for (const auto& [port, message] : cases) {
    const Outcome run = Run(Built(Tablica), {port, "5", "1", "2"});
    EXPECT_EQ(run.exitCode, 1) << port;
    EXPECT_EQ(run.out, "") << port;
    EXPECT_TRUE(std::regex_match(
        run.err, std::regex(testing_support::ReportPattern("ECommError", "tablica.exe", message))))
        << port << ": " << run.err;
  }
}

TEST_P(UnderWine, UsbReachesTheEmulatedBoardBesideTheExe) {
  const fs::path log = Folder() / "calls.log";
  const fs::path state = Folder() / "board.state";
  const Outcome run =
      Run(Install(Tablica, EmulatedDriver(Bitness::Same)), {"USB", "5", "4.1234", "4.2345"},
          {"QVD2XX_LOG=" + WindowsPath(log), "QVD2XX_STATE=" + WindowsPath(state)});
  EXPECT_EQ(run.exitCode, 0);
  EXPECT_EQ(run.out + run.err, "");
  EXPECT_EQ(ReadFile(log), testing_support::UsbDeliveryOfRow5Log);
  EXPECT_NE(ReadFile(state).find("20 1 2 3 4 20 2 3 4 5"), std::string::npos);
}

TEST_P(UnderWine, SuccessiveUsbRunsReplaceTheBoardsStateAndPicture) {
  // Windows keeps a file that a rename would land on unless told to replace it.
  const fs::path state = Folder() / "board.state";
  const fs::path exe = Install(Tablica, EmulatedDriver(Bitness::Same));
  for (const char* row : {"1", "2"}) {
    EXPECT_EQ(
        Run(exe, {"USB", row, "4.1234", "0"}, {"QVD2XX_STATE=" + WindowsPath(state)}).exitCode, 0);
  }
  board::display::BoardState expected;
  expected.cells[0] = expected.cells[1] = {20, 1, 2, 3, 4, 15, 15, 15, 15, 0};
  EXPECT_EQ(emulator::LoadBoardState(state.string()).cells, expected.cells) << ReadFile(state);
  std::string picture = ReadFile(Folder() / "board.svg");
  std::erase(picture, '\r');  // written as text
  EXPECT_EQ(picture, board::display::RenderBoardSvg(expected));
  EXPECT_FALSE(fs::exists(state.string() + ".partial"));
}

TEST_P(UnderWine, AComRunBesideADriverSendsTheFrameAndCallsNothingOfTheDriver) {
  // A driver of the build's own bitness is bound and released; one of the
  // other bitness the loader refuses, and the run goes on as usual.
  const std::pair<Bitness, std::string> cases[] = {
      {Bitness::Same, "loaded\nreleased\n"}, {Bitness::Other, ""},  // no log at all
  };
  for (const auto& [bitness, calls] : cases) {
    const fs::path log = Folder() / "calls.log";
    fs::remove(log);
    PseudoTerminal pty;
    MapCom5(pty);
    const Outcome run = Run(Install(Tablica, EmulatedDriver(bitness)),
                            {"4", "5", "4.1234", "4.2345"}, {"QVD2XX_LOG=" + WindowsPath(log)});
    EXPECT_EQ(run.exitCode, 0) << run.err;
    EXPECT_EQ(run.out + run.err, "");
    EXPECT_EQ(pty.ReadArrived(), Bytes({4, 20, 1, 2, 3, 4, 20, 2, 3, 4, 5}));
    if (calls.empty()) {
      EXPECT_FALSE(fs::exists(log)) << ReadFile(log);
    } else {
      EXPECT_EQ(ReadFile(log), calls);
    }
  }
}

TEST_P(UnderWine, TheDeviceListIsReadInTheRecordLayoutOfTheBuild) {
  // Serial numbers sit at 16, descriptions at 32, and records follow at the
  // stride of the build's own layout (100 bytes in the 32-bit one).
  const std::pair<std::string, std::string> cases[] = {
      {"QVD2XX_DEVICES=Tablica kursow|0123456789ABCDEF", "0123456789ABCDEF"},
      {"QVD2XX_DEVICES=Tablica kursow|QVA;Tablica kursow|QVB;Tablica kursow|QVC", "QVA"},
      {"QVD2XX_DEVICES=FT232R USB UART|A1;Tablica kursow|B2", ""},
      {"QVD2XX_DEVICES=Tablica kursow|%00QV1", ""},
      {"QVD2XX_LISTED=1000", "QV000001"},
  };
  const fs::path exe = Install(Tablica, EmulatedDriver(Bitness::Same));
  for (const auto& [devices, opened] : cases) {
    const fs::path log = Folder() / "calls.log";
    fs::remove(log);
    const Outcome run = Run(exe, {"USB", "3", "1.5", "2"},
                            {devices, "QVD2XX_LOG=" + WindowsPath(log),
                             "QVD2XX_STATE=" + WindowsPath(Folder() / "board.state")});
    EXPECT_EQ(run.exitCode, 0) << devices;
    EXPECT_EQ(run.out + run.err, "") << devices;
    const std::string calls = ReadFile(log);
    if (opened.empty()) {
      EXPECT_EQ(calls.find("FT_OpenEx"), std::string::npos) << devices << "\n" << calls;
    } else {
      EXPECT_NE(calls.find("FT_OpenEx arg=\"" + opened + "\" flags=1 -> 0 handle=H1\n"),
                std::string::npos)
          << devices << "\n"
          << calls;
      EXPECT_NE(calls.find("FT_Write handle=H1 count=11 "), std::string::npos) << devices << "\n"
                                                                               << calls;
    }
  }
}

TEST_P(UnderWine, UsbWithoutAUsableDriverLoadsNothingSendsNothingAndEndsNormally) {
  for (const fs::path& driver : {fs::path(), EmulatedDriver(Bitness::Other)}) {
    const fs::path log = Folder() / "calls.log";
    const fs::path state = Folder() / "board.state";
    const Outcome run =
        Run(Install(Tablica, driver), {"usb", "5", "1", "2"},
            {"QVD2XX_LOG=" + WindowsPath(log), "QVD2XX_STATE=" + WindowsPath(state)});
    EXPECT_EQ(run.exitCode, 0);
    EXPECT_EQ(run.out + run.err, "");
    EXPECT_GT(run.took, 800ms);
    EXPECT_FALSE(fs::exists(log)) << ReadFile(log);
    EXPECT_FALSE(fs::exists(state));
  }
}

// What the loader needs and a machine without 32-bit code still can check:
// the exe and its driver are of one machine type, and the driver exports the
// ten names as the exe looks them up, undecorated also where they are __stdcall.
using BuiltForWindows = testing::TestWithParam<testing_support::WindowsBuild>;

TEST_P(BuiltForWindows, TheExeAndItsDriverShareAMachineTypeAndTheDriverExportsPlainNames) {
  const fs::path exe = fs::path(GetParam().folder) / "tablica.exe";
  const fs::path driver = fs::path(GetParam().folder) / "emulator" / "QVD2XX.DLL";
  const std::string format = std::string("file format ") + GetParam().fileFormat + "\n";
  EXPECT_NE(Objdump("-f", exe).find(format), std::string::npos) << exe;
  EXPECT_NE(Objdump("-f", driver).find(format), std::string::npos) << driver;
  const std::string headers = Objdump("-p", driver);
  const std::string table = "[Ordinal/Name Pointer] Table\n";
  const size_t start = headers.find(table);
  ASSERT_NE(start, std::string::npos) << headers;
  std::string names;
  std::istringstream lines(headers.substr(start + table.size()));
  for (std::string line; std::getline(lines, line) && !line.empty();) {
    names += line.substr(line.find(']') + 2) + " ";
  }
  EXPECT_EQ(names,
            "FT_Close FT_CreateDeviceInfoList FT_GetBitMode FT_GetDeviceInfoList FT_OpenEx "
            "FT_SetBaudRate FT_SetBitMode FT_SetDataCharacteristics FT_SetFlowControl FT_Write ");
}

INSTANTIATE_TEST_SUITE_P(Builds, BuiltForWindows, testing::ValuesIn(testing_support::WindowsBuilds),
                         testing_support::BuildName);

INSTANTIATE_TEST_SUITE_P(Builds, UnderWine, testing::ValuesIn(testing_support::WindowsBuilds),
                         testing_support::BuildName);

}  // namespace
