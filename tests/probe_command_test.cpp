// The built tablica-probe against the emulated board driver.
#include <unistd.h>

#include <gtest/gtest.h>

#include "tests/probe_paths.h"
#include "tests/support/expected_text.h"
#include "tests/support/files.h"
#include "tests/support/pseudo_terminal.h"
#include "tests/support/run_tablica.h"

namespace {

using testing_support::Invocation;
using testing_support::Outcome;
using testing_support::ReadFile;

std::string VerdictLine(const std::string& out) {
  const auto at = out.find("\nVerdict: ");
  if (at == std::string::npos) return "(no verdict)";
  return out.substr(at + 10, out.find('\n', at + 1) - at - 10);
}

class ProbeCommand : public testing::Test {
 protected:
  std::string LogPath() const { return folder_.Path() + "/calls.log"; }

  Outcome Probe(const std::string& driverDir, std::vector<std::string> arguments = {},
                std::vector<std::string> script = {},
                std::vector<std::pair<std::string, std::string>> devices = {}) {
    std::remove(LogPath().c_str());
    Invocation run{std::move(arguments), std::move(devices)};
    run.executable = probe_built::Probe;
    run.environment = {"LD_LIBRARY_PATH=" + driverDir, "QVD2XX_LOG=" + LogPath(),
                       "QVD2XX_STATE=" + folder_.Path() + "/board.state"};
    run.environment.insert(run.environment.end(), script.begin(), script.end());
    return testing_support::RunTablica(run);
  }

  testing_support::TemporaryFolder folder_;
};

struct Case {
  std::string situation;
  std::string driverDir;
  std::vector<std::string> arguments;
  std::vector<std::string> script;
  std::string verdict;
  int exitCode;
};

TEST_F(ProbeCommand, EachDriverSituationEndsInItsVerdictAndExitCode) {
  const std::string reachedNot = "no board is reached: ";
  const std::string none = "no device describes itself exactly as \"Tablica kursow\"; ";
  const std::string emulated = probe_built::EmulatorDir;
  const Case cases[] = {
      {"no library", folder_.Path(), {}, {}, reachedNot + "the driver library libqvd2xx.so is not loaded", 1},
      {"no FT_CreateDeviceInfoList", probe_built::NoCreateDir, {}, {},
       reachedNot + "the library has no FT_CreateDeviceInfoList, so no device is listed", 1},
      {"no FT_GetDeviceInfoList", probe_built::NoListDir, {}, {},
       reachedNot + "the library has no FT_GetDeviceInfoList, so the device list is not read", 1},
      {"no FT_OpenEx", probe_built::NoOpenDir, {}, {},
       reachedNot + "device 1 is the board, but the library has no FT_OpenEx to open it", 1},
      {"no FT_Write", probe_built::NoWriteDir, {}, {},
       reachedNot + "a USB run opens device 1 (serial \"QV000001\") and closes it again, writing nothing: the "
                    "library has no FT_Write",
       1},
      {"no bit-mode functions", probe_built::NoBitModeDir, {}, {},
       "a USB run opens device 1 (serial \"QV000001\") and writes to it", 0},
      {"no device", emulated, {}, {"QVD2XX_DEVICES="}, reachedNot + "the library lists no device", 1},
      {"count call failing", emulated, {}, {"QVD2XX_STATUS=FT_CreateDeviceInfoList=4"},
       reachedNot + "FT_CreateDeviceInfoList fails with status 4 (FT_IO_ERROR)", 1},
      {"list call failing", emulated, {}, {"QVD2XX_STATUS=FT_GetDeviceInfoList=4"},
       reachedNot + "FT_GetDeviceInfoList fails with status 4 (FT_IO_ERROR)", 1},
      {"board first", emulated, {}, {}, "a USB run opens device 1 (serial \"QV000001\") and writes to it", 0},
      {"board second", emulated, {}, {"QVD2XX_DEVICES=FT232R USB UART|A1;Tablica kursow|B2"},
       "the first listed device is not a board (description \"FT232R USB UART\"); the board is listed as "
       "device 2, and only the first listed device is examined",
       1},
      {"case difference", emulated, {}, {"QVD2XX_DEVICES=tablica kursow|A1"},
       none + "device 1 is \"tablica kursow\" (letter case differs)", 1},
      {"trailing blank", emulated, {}, {"QVD2XX_DEVICES=Tablica kursow |A1"},
       none + "device 1 is \"Tablica kursow \" (a trailing blank)", 1},
      {"over-long description", emulated, {}, {"QVD2XX_DEVICES=Tablica kursow" + std::string(60, '-') + "|A1"},
       none + "device 1 is \"Tablica kursow" + std::string(50, '-') +
           "\" (over-long: 64 characters with no end mark)",
       1},
      {"--open, held by another program", emulated, {"--open"}, {"QVD2XX_STATUS=FT_OpenEx=3"},
       reachedNot + "device 1 (serial \"QV000001\") cannot be opened: FT_OpenEx gives status 3 "
                    "(FT_DEVICE_NOT_OPENED); another program may hold it",
       1},
      {"--open, opened", emulated, {"--open"}, {},
       "a USB run opens device 1 (serial \"QV000001\") and writes to it; it opened just now and was closed "
       "again",
       0},
  };
  for (const auto& c : cases) {
    const Outcome run = Probe(c.driverDir, c.arguments, c.script);
    EXPECT_EQ(VerdictLine(run.out), c.verdict) << c.situation << "\n" << run.out;
    EXPECT_EQ(run.exitCode, c.exitCode) << c.situation;
    EXPECT_EQ(run.err, "") << c.situation;
    const std::string log = ReadFile(LogPath());
    for (const char* call : {"FT_Write", "FT_SetBaudRate", "FT_SetDataCharacteristics", "FT_SetFlowControl",
                             "FT_SetBitMode"}) {
      EXPECT_EQ(log.find(call), std::string::npos) << c.situation << ": the probe never writes or sets\n" << log;
    }
  }
}

TEST_F(ProbeCommand, ReportsTheLibraryFileTheEntryPointsAndTheDevicesInOrder) {
  const Outcome run = Probe(probe_built::NoWriteDir, {}, {"QVD2XX_DEVICES=FT232R%01|A%FF1;Tablica kursow|QV7"});
  const std::string& out = run.out;
  const std::string expectedInOrder[] = {
      "Driver library: libqvd2xx.so\n  loaded from " + std::string(probe_built::NoWriteDir) + "/libqvd2xx.so\n",
      "Entry points: 9 of 10 found\n",
      "  FT_Write                   missing: the board is opened and closed, nothing is written\n",
      "Device list:\n  FT_CreateDeviceInfoList: status 0 (FT_OK), count 2\n"
      "  FT_GetDeviceInfoList: status 0 (FT_OK), 2 filled in\n"
      "  device 1: description \"FT232R\\x01\" (7 bytes), serial \"A\\xff1\" (3 bytes), ID 0403:6001, "
      "location 0x1000\n"
      "  device 2: description \"Tablica kursow\" (14 bytes), serial \"QV7\" (3 bytes), ID 0403:6001, "
      "location 0x1001\n",
      "Verdict: ",
      "Serial ports (the number is tablica's first argument):\n",
  };
  std::size_t from = 0;
  for (const auto& part : expectedInOrder) {
    const auto at = out.find(part, from);
    ASSERT_NE(at, std::string::npos) << part << "\n--- in ---\n" << out;
    from = at + part.size();
  }
}

TEST_F(ProbeCommand, OpenOpensByTheSerialNumberAndClosesAtOnce) {
  const Outcome run = Probe(probe_built::EmulatorDir, {"--open"});
  EXPECT_NE(run.out.find("Open: device 1 by serial number \"QV000001\": FT_OpenEx status 0 (FT_OK), "
                         "FT_Close status 0 (FT_OK)\n"),
            std::string::npos)
      << run.out;
  EXPECT_EQ(ReadFile(LogPath()), testing_support::UsbOpenAndCloseLog);
}

TEST_F(ProbeCommand, ListsTheSerialPortsOfItsDevWithTheirNumbers) {
  testing_support::PseudoTerminal uart, adapter;
  const Outcome run = Probe(folder_.Path(), {}, {}, {{"ttyS40", uart.SlavePath()}, {"ttyUSB3", adapter.SlavePath()}});
  EXPECT_NE(run.out.find("\n  40   /dev/ttyS40 (COM41)\n"), std::string::npos) << run.out;
  EXPECT_NE(run.out.find("\n  -    /dev/ttyUSB3: no number; link it to a ttyS name"), std::string::npos)
      << run.out;
}

TEST_F(ProbeCommand, HelpAndBadOptions) {
  const Outcome help = Probe(folder_.Path(), {"--help"});
  EXPECT_EQ(help.exitCode, 0);
  EXPECT_EQ(help.out.rfind("Usage: tablica-probe [--open]\n", 0), 0u) << help.out;
  EXPECT_EQ(access(LogPath().c_str(), F_OK), -1) << "help binds no library";

  for (const std::string bad : {"--write", "USB", "-o"}) {
    const Outcome run = Probe(probe_built::EmulatorDir, {bad});
    EXPECT_EQ(run.exitCode, 2) << bad;
    EXPECT_EQ(run.out, "") << bad;
    EXPECT_EQ(run.err.rfind("tablica-probe: unknown option \"" + bad + "\"\nUsage: ", 0), 0u) << run.err;
  }
}

}  // namespace
