#include "tests/support/wine_fixture.h"

#include "tests/built_paths.h"
#include "tests/support/wine.h"

namespace testing_support {

namespace fs = std::filesystem;

const WindowsBuild WindowsBuilds[2] = {
    {"x86", built::Windows32BuildDir, built::WindowsBuildDir, true, "pei-i386"},
    {"x86_64", built::WindowsBuildDir, built::Windows32BuildDir, false, "pei-x86-64"},
};

void PrintTo(const WindowsBuild& build, std::ostream* out) { *out << build.name << " build"; }

std::string BuildName(const testing::TestParamInfo<WindowsBuild>& build) {
  return build.param.name;
}

void WineCase::SetUp() {
  for (const char* program : {"tablica.exe", "tablica-probe.exe"}) {
    ASSERT_TRUE(fs::exists(Built(program))) << Built(program) << " is not built";
  }
  if (!GetParam().is32Bit) return;
  static const Runs32Bit how = How32BitWineRuns(built::Wine64);
  switch (how) {
  case Runs32Bit::Natively:
    break;
  case Runs32Bit::UnderQemu:
    wineEnvironment_.push_back(QemuAddressSpace);
    break;
  case Runs32Bit::Not:
    GTEST_SKIP() << "this machine's kernel runs no 32-bit x86 code and no qemu-i386 handler is "
                    "registered, so Wine cannot start the "
                 << GetParam().name << " build";
  }
}

fs::path WineCase::Built(const std::string& program) const {
  return fs::path(GetParam().folder) / program;
}

fs::path WineCase::EmulatedDriver(Bitness bitness) const {
  const fs::path build = bitness == Bitness::Same ? GetParam().folder : GetParam().otherFolder;
  return build / "emulator" / "QVD2XX.DLL";
}

fs::path WineCase::Install(const std::string& program, const fs::path& driver) {
  const fs::path folder = Folder() / ("installation-" + std::to_string(++installations_));
  fs::create_directories(folder);
  fs::copy_file(Built(program), folder / program);
  if (!driver.empty()) fs::copy_file(driver, folder / "QVD2XX.DLL");
  return folder / program;
}

Invocation WineCase::WineInvocation(const fs::path& exe, const std::vector<std::string>& arguments,
                                    std::vector<std::string> environment) const {
  environment.insert(environment.begin(), wineEnvironment_.begin(), wineEnvironment_.end());
  return WineRun(built::Wine64, built::WinePrefix, exe.string(), arguments, environment);
}

Outcome WineCase::Run(const fs::path& exe, const std::vector<std::string>& arguments,
                      std::vector<std::string> environment, std::optional<std::string> input) {
  Invocation run = WineInvocation(exe, arguments, std::move(environment));
  run.input = std::move(input);
  return RunTablica(run);
}

std::string WindowsPath(const std::filesystem::path& path) {
  std::string text = "Z:" + path.string();
  for (char& c : text) {
    if (c == '/') c = '\\';
  }
  return text;
}

}  // namespace testing_support
