#pragma once
#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "tests/support/files.h"
#include "tests/support/run_tablica.h"

namespace testing_support {

// One Windows build folder: tablica.exe, tablica-probe.exe and the emulated
// driver in emulator/; otherFolder is the build of the other bitness.
struct WindowsBuild {
  const char* name;
  const char* folder;
  const char* otherFolder;
  bool is32Bit;
  const char* fileFormat;  // as objdump names the PE machine type
};

// Both builds the Wine tests were configured with; each is a test parameter.
extern const WindowsBuild WindowsBuilds[2];

void PrintTo(const WindowsBuild& build, std::ostream* out);
std::string BuildName(const testing::TestParamInfo<WindowsBuild>& build);

enum class Bitness { Same, Other };

// A file of this machine as a program in the prefix names it: Wine's Z: drive
// is the root.
std::string WindowsPath(const std::filesystem::path& path);

// A case run under Wine in the prefix made for the whole run, against one
// build: skipped where this machine cannot start the build's loader, with a
// folder of its own for installations, logs and board states.
class WineCase : public testing::TestWithParam<WindowsBuild> {
protected:
  void SetUp() override;

  std::filesystem::path Folder() const { return folder_.Path(); }
  // A program as its build made it.
  std::filesystem::path Built(const std::string& program) const;
  // The emulated driver library of this build, or of the build of the other bitness.
  std::filesystem::path EmulatedDriver(Bitness bitness) const;
  // The program alone in a new installation folder, with this driver beside
  // it as QVD2XX.DLL if one is given.
  std::filesystem::path Install(const std::string& program,
                                const std::filesystem::path& driver = {});
  // Standard input is given and then closed.
  Outcome Run(const std::filesystem::path& exe, const std::vector<std::string>& arguments,
              std::vector<std::string> environment = {},
              std::optional<std::string> input = std::string());
  // The run of an exe as Run makes it, for a test that starts it itself.
  Invocation WineInvocation(const std::filesystem::path& exe,
                            const std::vector<std::string>& arguments,
                            std::vector<std::string> environment = {}) const;

private:
  TemporaryFolder folder_;
  std::vector<std::string> wineEnvironment_;
  int installations_ = 0;
};

}  // namespace testing_support
