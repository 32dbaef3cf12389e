// The built tablica-probe against the emulated board driver.
#include <unistd.h>

#include <gtest/gtest.h>

#include "tests/probe_paths.h"
#include "tests/support/expected_text.h"
#include "tests/support/files.h"
#include "tests/support/probe_verdict.h"
#include "tests/support/pseudo_terminal.h"
#include "tests/support/run_tablica.h"

namespace {

using testing_support::ExpectVerdict;
using testing_support::Invocation;
using testing_support::Outcome;
using testing_support::ReadFile;

// Each test gets a fresh temporary folder for the emulated driver's call log and board state, so
// no test sees another test's files.
class ProbeCommand : public testing::Test {
protected:
  // The emulated driver writes the calls it receives here, through QVD2XX_LOG, and the tests read
  // the file back to see what the probe called.
  std::string LogPath() const { return folder_.Path() + "/calls.log"; }

  // Runs the built probe once. Arguments go on its command line, each script entry becomes one
  // more environment variable for the emulated driver, and devices are passed to the invocation as
  // name and path pairs.
  Outcome Probe(const std::string& driverDir, std::vector<std::string> arguments = {},
                std::vector<std::string> script = {},
                std::vector<std::pair<std::string, std::string>> devices = {}) {
    // The log is deleted first for two reasons. The table test calls Probe many times in one
    // fixture, so a stale log would blame one case for another case's calls. The help test also
    // takes a missing log as proof that no library was bound.
    std::remove(LogPath().c_str());
    Invocation run{std::move(arguments), std::move(devices)};
    run.executable = probe_built::Probe;
    // LD_LIBRARY_PATH decides which libqvd2xx.so the probe binds. Pointing it at the empty
    // temporary folder is how the no-library case is made.
    run.environment = {"LD_LIBRARY_PATH=" + driverDir, "QVD2XX_LOG=" + LogPath(),
                       "QVD2XX_STATE=" + folder_.Path() + "/board.state"};
    // Script entries come after the defaults. A case can then add driver settings such as
    // QVD2XX_DEVICES or QVD2XX_STATUS without repeating the log and state paths.
    run.environment.insert(run.environment.end(), script.begin(), script.end());
    return testing_support::RunTablica(run);
  }

  testing_support::TemporaryFolder folder_;
};

// The verdict's wording is the pure table's (probe_test.cpp); here, what
// the built probe finds out and how it ends: the exit code, one verdict line
// on standard output naming what the run found, nothing on standard error.
struct Case {
  std::string situation;
  std::string driverDir;
  std::vector<std::string> arguments;
  std::vector<std::string> script;
  std::vector<std::string> names;  // the library, entry point, status or device the verdict names
  // The process exit code that ExpectVerdict checks: 0 where the verdict accepts the board, 1
  // otherwise.
  int exitCode;
};

TEST_F(ProbeCommand, EachDriverSituationEndsInItsVerdictAndExitCode) {
  const std::string emulated = probe_built::EmulatorDir;
  // The verdict prints serial numbers inside quotes, so the quotes are part of the text searched
  // for.
  const std::string board = "\"QV000001\"";
  const Case cases[] = {
      {"no library", folder_.Path(), {}, {}, {"libqvd2xx.so"}, 1},
      {"no FT_CreateDeviceInfoList",
       probe_built::NoCreateDir,
       {},
       {},
       {"FT_CreateDeviceInfoList"},
       1},
      {"no FT_GetDeviceInfoList", probe_built::NoListDir, {}, {}, {"FT_GetDeviceInfoList"}, 1},
      {"no FT_OpenEx", probe_built::NoOpenDir, {}, {}, {"device 1", "FT_OpenEx"}, 1},
      {"no FT_Write", probe_built::NoWriteDir, {}, {}, {board, "FT_Write"}, 1},
      {"no bit-mode functions", probe_built::NoBitModeDir, {}, {}, {board}, 0},
      {"no device", emulated, {}, {"QVD2XX_DEVICES="}, {}, 1},
      {"count call failing",
       emulated,
       {},
       {"QVD2XX_STATUS=FT_CreateDeviceInfoList=4"},
       {"FT_CreateDeviceInfoList", "status 4"},
       1},
      {"list call failing",
       emulated,
       {},
       {"QVD2XX_STATUS=FT_GetDeviceInfoList=4"},
       {"FT_GetDeviceInfoList", "status 4"},
       1},
      {"board first", emulated, {}, {}, {"device 1", board}, 0},
      {"board second",
       emulated,
       {},
       {"QVD2XX_DEVICES=FT232R USB UART|A1;Tablica kursow|B2"},
       {"\"FT232R USB UART\"", "device 2"},
       1},
      {"case difference",
       emulated,
       {},
       {"QVD2XX_DEVICES=tablica kursow|A1"},
       {"device 1", "\"tablica kursow\""},
       1},
      {"trailing blank",
       emulated,
       {},
       {"QVD2XX_DEVICES=Tablica kursow |A1"},
       {"\"Tablica kursow \""},
       1},
      // The record holds 64 characters of the 74 the device gives.
      {"over-long description",
       emulated,
       {},
       {"QVD2XX_DEVICES=Tablica kursow" + std::string(60, '-') + "|A1"},
       {"\"Tablica kursow" + std::string(50, '-') + "\"", "64 characters"},
       1},
      {"--open, held by another program",
       emulated,
       {"--open"},
       {"QVD2XX_STATUS=FT_OpenEx=3"},
       {board, "FT_OpenEx", "status 3"},
       1},
      {"--open, opened", emulated, {"--open"}, {}, {board}, 0},
  };
  // All cases run in turn in the same fixture. Probe clears the log before each one, so the check
  // below sees only that case's calls.
  for (const auto& c : cases) {
    const Outcome run = Probe(c.driverDir, c.arguments, c.script);
    ExpectVerdict(run, c.exitCode, c.names, c.situation);
    const std::string log = ReadFile(LogPath());
    // None of these calls may reach the driver in any situation, not even with --open when the
    // board does open.
    for (const char* call : {"FT_Write", "FT_SetBaudRate", "FT_SetDataCharacteristics",
                             "FT_SetFlowControl", "FT_SetBitMode"}) {
      EXPECT_EQ(log.find(call), std::string::npos)
          << c.situation << ": the probe never writes or sets\n"
          << log;
    }
  }
}

TEST_F(ProbeCommand, ReportsTheLibraryFileTheEntryPointsAndTheDevicesInOrder) {
  // Device entries are separated by ';', and description from serial by '|'. The expected text
  // shows %01 and %FF arriving as the raw bytes 0x01 and 0xff, which the report then escapes.
  const Outcome run =
      Probe(probe_built::NoWriteDir, {}, {"QVD2XX_DEVICES=FT232R%01|A%FF1;Tablica kursow|QV7"});
  const std::string& out = run.out;
  const std::string expectedInOrder[] = {
      "Driver library: libqvd2xx.so\n  loaded from " + std::string(probe_built::NoWriteDir) +
          "/libqvd2xx.so\n",
      "Entry points: 9 of 10 found\n",
      "  FT_Write                   missing: the board is opened and closed, nothing is written\n",
      "Device list:\n  FT_CreateDeviceInfoList: status 0 (FT_OK), count 2\n"
      "  FT_GetDeviceInfoList: status 0 (FT_OK), 2 filled in\n"
      "  device 1: description \"FT232R\\x01\" (7 bytes), serial \"A\\xff1\" (3 bytes), ID "
      "0403:6001, "
      "chip FT232R, location 0x1000\n"
      "  device 2: description \"Tablica kursow\" (14 bytes), serial \"QV7\" (3 bytes), ID "
      "0403:6001, "
      "chip FT232R, location 0x1001\n",
      "Verdict: ",
      "Serial ports (the number is tablica's first argument):\n",
  };
  // Each part is searched for after the end of the previous match. The parts must therefore appear
  // in this order without overlapping, though other text may lie between them.
  std::size_t from = 0;
  for (const auto& part : expectedInOrder) {
    const auto at = out.find(part, from);
    ASSERT_NE(at, std::string::npos) << part << "\n--- in ---\n" << out;
    from = at + part.size();
  }
}

TEST_F(ProbeCommand, OpenOpensByTheSerialNumberAndClosesAtOnce) {
  const Outcome run = Probe(probe_built::EmulatorDir, {"--open"});
  EXPECT_NE(
      run.out.find("Open: device 1 by serial number \"QV000001\": FT_OpenEx status 0 (FT_OK), "
                   "FT_Close status 0 (FT_OK)\n"),
      std::string::npos)
      << run.out;
  // The whole call log must equal the shared open-and-close log, so any extra call, such as a
  // write, fails.
  EXPECT_EQ(ReadFile(LogPath()), testing_support::UsbOpenAndCloseLog);
}

TEST_F(ProbeCommand, ListsTheSerialPortsOfItsDevWithTheirNumbers) {
  testing_support::PseudoTerminal uart, adapter;
  // The temporary folder holds no library, yet the port list must still appear. The two pseudo
  // terminals are offered under the names ttyS40 and ttyUSB3.
  const Outcome run = Probe(folder_.Path(), {}, {},
                            {{"ttyS40", uart.SlavePath()}, {"ttyUSB3", adapter.SlavePath()}});
  // A ttyS name gives its number directly, and the COM name is that number plus one: 40 gives
  // COM41.
  EXPECT_NE(run.out.find("\n  40   /dev/ttyS40 (COM41)\n"), std::string::npos) << run.out;
  EXPECT_NE(run.out.find("\n  -    /dev/ttyUSB3: no number; link it to a ttyS name"),
            std::string::npos)
      << run.out;
}

TEST_F(ProbeCommand, HelpAndBadOptions) {
  const Outcome help = Probe(folder_.Path(), {"--help"});
  EXPECT_EQ(help.exitCode, 0);
  EXPECT_EQ(help.out.rfind("Usage: tablica-probe [--open]\n", 0), 0u) << help.out;
  // A missing log file shows that --help never bound the driver library.
  EXPECT_EQ(access(LogPath().c_str(), F_OK), -1) << "help binds no library";

  // An unknown long option, a bare word and a short option must each exit with 2 and print nothing
  // on standard output. Standard error must begin with the unknown-option message followed by the
  // usage.
  for (const std::string bad : {"--write", "USB", "-o"}) {
    const Outcome run = Probe(probe_built::EmulatorDir, {bad});
    EXPECT_EQ(run.exitCode, 2) << bad;
    EXPECT_EQ(run.out, "") << bad;
    EXPECT_EQ(run.err.rfind("tablica-probe: unknown option \"" + bad + "\"\nUsage: ", 0), 0u)
        << run.err;
  }
}

}  // namespace
