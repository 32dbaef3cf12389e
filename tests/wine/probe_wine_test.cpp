// tablica-probe.exe under Wine, run from an installation folder of its own
// with or without a driver DLL beside it. Each Windows build is a parameter.
// What the Windows build finds out is checked here; the verdict's wording is
// that of the native probe.
#include <gtest/gtest.h>

#include <filesystem>

#include "tests/support/probe_verdict.h"
#include "tests/support/run_tablica.h"
#include "tests/support/wine_fixture.h"

namespace {

namespace fs = std::filesystem;
using testing_support::Bitness;
using testing_support::ExpectVerdict;
using testing_support::Outcome;

const std::string Probe = "tablica-probe.exe";

using ProbeUnderWine = testing_support::WineCase;

TEST_P(ProbeUnderWine, WithoutTheDllTheLoadersReasonAndCode) {
  const Outcome run = Run(Install(Probe), {});
  EXPECT_NE(run.out.find("Driver library: QVD2XX.DLL\n  not loaded: error 126: "),
            std::string::npos)
      << run.out;
  ExpectVerdict(run, 1, {"QVD2XX.DLL"}, "no DLL");
}

TEST_P(ProbeUnderWine, ADllOfTheOtherBitnessGetsError193AndTheHint) {
  const Outcome run = Run(Install(Probe, EmulatedDriver(Bitness::Other)), {});
  EXPECT_EQ(run.exitCode, 1);
  EXPECT_NE(run.out.find("  not loaded: error 193: "), std::string::npos) << run.out;
  EXPECT_NE(run.out.find("\n  hint: the library is of the other bitness"), std::string::npos)
      << run.out;
}

TEST_P(ProbeUnderWine, TheDevicesTheBuildReadsAndTheExitCodes) {
  // The device number and the description in the verdict show that the
  // records were read at the stride of the build's own layout.
  struct Case {
    std::string situation;
    std::vector<std::string> arguments;
    std::vector<std::string> script;
    std::vector<std::string> names;  // what the verdict names of what the run found
    int exitCode;
  };
  const Case cases[] = {
      {"board first", {}, {}, {"device 1", "\"QV000001\""}, 0},
      {"board second",
       {},
       {"QVD2XX_DEVICES=FT232R USB UART|A1;Tablica kursow|B2"},
       {"\"FT232R USB UART\"", "device 2"},
       1},
      {"case difference",
       {},
       {"QVD2XX_DEVICES=tablica kursow|A1"},
       {"device 1", "\"tablica kursow\""},
       1},
      {"no device", {}, {"QVD2XX_DEVICES="}, {}, 1},
      {"--open, held by another program",
       {"--open"},
       {"QVD2XX_STATUS=FT_OpenEx=3"},
       {"\"QV000001\"", "FT_OpenEx", "status 3"},
       1},
      {"--open, opened", {"--open"}, {}, {"\"QV000001\""}, 0},
  };
  const fs::path exe = Install(Probe, EmulatedDriver(Bitness::Same));
  for (const Case& c : cases) {
    const Outcome run = Run(exe, c.arguments, c.script);
    ExpectVerdict(run, c.exitCode, c.names, c.situation);
  }
}

TEST_P(ProbeUnderWine, TheDllFileAndThePortsThePrefixMaps) {
  const fs::path exe = Install(Probe, EmulatedDriver(Bitness::Same));
  const Outcome run = Run(exe, {});
  std::string dll = "Z:" + (exe.parent_path() / "QVD2XX.DLL").string();
  for (char& c : dll) c = c == '/' ? '\\' : c;
  EXPECT_NE(run.out.find("\n  loaded from " + dll + "\n"), std::string::npos) << run.out;
  for (const char* port : {"\n  4    COM5", "\n  7    COM8", "\n  8    COM9"}) {
    EXPECT_NE(run.out.find(port), std::string::npos) << port << "\n" << run.out;
  }
}

TEST_P(ProbeUnderWine, ABadOptionEndsWith2) {
  const Outcome run = Run(Install(Probe), {"--frobnicate"});
  EXPECT_EQ(run.exitCode, 2);
  EXPECT_EQ(run.out, "");
}

INSTANTIATE_TEST_SUITE_P(Builds, ProbeUnderWine, testing::ValuesIn(testing_support::WindowsBuilds),
                         testing_support::BuildName);

}  // namespace
