// tablica-probe.exe under Wine, run from an installation folder of its own
// with or without a driver DLL beside it. Each Windows build is a parameter.
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>

#include "tests/built_paths.h"
#include "tests/probe_wine_paths.h"
#include "tests/support/run_tablica.h"
#include "tests/support/wine.h"

namespace {

namespace fs = std::filesystem;
using testing_support::Outcome;

struct WindowsBuild {
  std::string name;
  fs::path buildDir;       // tablica-probe.exe, and the emulated DLL in emulator/
  std::string wine;        // the Wine loader that runs this build
  fs::path otherBuildDir;  // a build of the other bitness, for a DLL the loader refuses
  bool is32Bit;
};

// Names the build in ctest's list instead of its bytes.
void PrintTo(const WindowsBuild& build, std::ostream* os) { *os << build.name; }

std::string VerdictLine(const std::string& out) {
  const auto at = out.find("\nVerdict: ");
  if (at == std::string::npos) return "(no verdict)";
  return out.substr(at + 10, out.find('\n', at + 1) - at - 10);
}

class ProbeUnderWine : public testing::TestWithParam<WindowsBuild> {
 protected:
  void SetUp() override {
    ASSERT_TRUE(fs::exists(GetParam().buildDir / "tablica-probe.exe"))
        << GetParam().buildDir << " has no tablica-probe.exe";
    if (GetParam().is32Bit) {
      static const testing_support::Runs32Bit how = testing_support::How32BitWineRuns(built::Wine64);
      if (how == testing_support::Runs32Bit::Not) {
        GTEST_SKIP() << "this machine runs no 32-bit x86 code, so Wine cannot start the x86 probe";
      }
      if (how == testing_support::Runs32Bit::UnderQemu) {
        wineEnvironment_.push_back(testing_support::QemuAddressSpace);
      }
    }
    std::string name = testing::UnitTest::GetInstance()->current_test_info()->name();
    for (char& c : name) c = c == '/' ? '-' : c;  // parameterised names carry the build's
    folder_ = fs::temp_directory_path() / ("tablica-probe-wine-" + std::to_string(getpid()) + "-" + name);
    fs::remove_all(folder_);
    fs::create_directories(folder_);
  }
  void TearDown() override {
    if (!folder_.empty()) fs::remove_all(folder_);
  }

  // The exe alone in a folder, with this DLL beside it if one is given.
  fs::path Install(const fs::path& dll) {
    fs::copy_file(GetParam().buildDir / "tablica-probe.exe", folder_ / "tablica-probe.exe");
    if (!dll.empty()) fs::copy_file(dll, folder_ / "QVD2XX.DLL");
    return folder_ / "tablica-probe.exe";
  }
  fs::path EmulatedDll() const { return GetParam().buildDir / "emulator" / "QVD2XX.DLL"; }

  Outcome Run(const fs::path& exe, std::vector<std::string> arguments, std::vector<std::string> environment = {}) {
    environment.insert(environment.begin(), wineEnvironment_.begin(), wineEnvironment_.end());
    return testing_support::RunTablica(
        testing_support::WineRun(GetParam().wine, built::WinePrefix, exe.string(), arguments, environment));
  }

  fs::path folder_;
  std::vector<std::string> wineEnvironment_;
};

TEST_P(ProbeUnderWine, WithoutTheDllTheLoadersReasonAndCode) {
  const Outcome run = Run(Install({}), {});
  EXPECT_EQ(run.exitCode, 1) << run.out << run.err;
  EXPECT_NE(run.out.find("Driver library: QVD2XX.DLL\n  not loaded: error 126: "), std::string::npos) << run.out;
  EXPECT_EQ(VerdictLine(run.out), "no board is reached: the driver library QVD2XX.DLL is not loaded");
}

TEST_P(ProbeUnderWine, ADllOfTheOtherBitnessGetsError193AndTheHint) {
  const fs::path other = GetParam().otherBuildDir / "emulator" / "QVD2XX.DLL";
  if (!fs::exists(other)) GTEST_SKIP() << other << " is not built";
  const Outcome run = Run(Install(other), {});
  EXPECT_EQ(run.exitCode, 1);
  EXPECT_NE(run.out.find("  not loaded: error 193: "), std::string::npos) << run.out;
  EXPECT_NE(run.out.find("\n  hint: the library is of the other bitness (32-bit against 64-bit); take the other "
                         "build of tablica, or the library that matches this one\n"),
            std::string::npos)
      << run.out;
}

TEST_P(ProbeUnderWine, TheVerdictsOfTheEmulatedDevices) {
  const fs::path exe = Install(EmulatedDll());
  const std::tuple<std::string, std::vector<std::string>, std::string, int> cases[] = {
      {"board first", {}, "a USB run opens device 1 (serial \"QV000001\") and writes to it", 0},
      {"board second", {"QVD2XX_DEVICES=FT232R USB UART|A1;Tablica kursow|B2"},
       "the first listed device is not a board (description \"FT232R USB UART\"); the board is listed as "
       "device 2, and only the first listed device is examined",
       1},
      {"case difference", {"QVD2XX_DEVICES=tablica kursow|A1"},
       "no device describes itself exactly as \"Tablica kursow\"; device 1 is \"tablica kursow\" (letter case "
       "differs)",
       1},
      {"no device", {"QVD2XX_DEVICES="}, "no board is reached: the library lists no device", 1},
  };
  for (const auto& [situation, script, verdict, code] : cases) {
    const Outcome run = Run(exe, {}, script);
    EXPECT_EQ(VerdictLine(run.out), verdict) << situation << "\n" << run.out;
    EXPECT_EQ(run.exitCode, code) << situation;
  }
  const Outcome held = Run(exe, {"--open"}, {"QVD2XX_STATUS=FT_OpenEx=3"});
  EXPECT_EQ(held.exitCode, 1);
  EXPECT_NE(VerdictLine(held.out).find("; another program may hold it"), std::string::npos) << held.out;
  EXPECT_EQ(Run(exe, {"--open"}).exitCode, 0);
}

TEST_P(ProbeUnderWine, TheDllFileAndThePortsThePrefixMaps) {
  const Outcome run = Run(Install(EmulatedDll()), {});
  std::string dll = "Z:" + (folder_ / "QVD2XX.DLL").string();
  for (char& c : dll) c = c == '/' ? '\\' : c;
  EXPECT_NE(run.out.find("\n  loaded from " + dll + "\n"), std::string::npos) << run.out;
  for (const char* port : {"\n  4    COM5", "\n  7    COM8", "\n  8    COM9"}) {
    EXPECT_NE(run.out.find(port), std::string::npos) << port << "\n" << run.out;
  }
}

TEST_P(ProbeUnderWine, ABadOptionEndsWith2) {
  const Outcome run = Run(Install({}), {"--frobnicate"});
  EXPECT_EQ(run.exitCode, 2);
  EXPECT_EQ(run.out, "");
}

INSTANTIATE_TEST_SUITE_P(Builds, ProbeUnderWine,
                         testing::Values(WindowsBuild{"x64", built::WindowsBuildDir, built::Wine64,
                                                      probe_wine::Windows32BuildDir, false},
                                         WindowsBuild{"x86", probe_wine::Windows32BuildDir, built::Wine64,
                                                      built::WindowsBuildDir, true}),
                         [](const testing::TestParamInfo<WindowsBuild>& info) { return info.param.name; });

}  // namespace
