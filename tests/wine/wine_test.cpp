// The Windows build, run under Wine as a Windows user would run it. COM5 is
// mapped to a link that each test points at a pseudo-terminal.
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>

#include "tests/built_paths.h"
#include "tests/support/expected_text.h"
#include "tests/support/pseudo_terminal.h"
#include "tests/support/run_tablica.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing_support::Invocation;
using testing_support::Outcome;
using testing_support::PseudoTerminal;

std::string Bytes(std::initializer_list<int> values) {
  std::string bytes;
  for (int v : values) bytes += static_cast<char>(v);
  return bytes;
}

std::string ReadFile(const fs::path& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

std::string WindowsPath(const fs::path& path) {
  std::string text = "Z:" + path.string();
  for (char& c : text) {
    if (c == '/') c = '\\';
  }
  return text;
}

class UnderWine : public testing::Test {
 protected:
  void SetUp() override {
    exe_ = fs::path(built::kWindowsBuildDir) / "tablica.exe";
    ASSERT_TRUE(fs::exists(exe_)) << exe_ << " is not built";
    folder_ = fs::temp_directory_path() / ("tablica-wine-" + std::to_string(getpid()) + "-" +
                                           testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(folder_);
    fs::create_directories(folder_);
  }
  void TearDown() override { fs::remove_all(folder_); }

  // An installation folder: the exe, and the driver library beside it if asked.
  fs::path Install(bool withDriver) {
    const fs::path dir = folder_ / (withDriver ? "with-driver" : "no-driver");
    fs::create_directories(dir);
    fs::copy_file(exe_, dir / "tablica.exe", fs::copy_options::overwrite_existing);
    if (withDriver) {
      fs::copy_file(fs::path(built::kWindowsBuildDir) / "emulator" / "QVD2XX.DLL", dir / "QVD2XX.DLL",
                    fs::copy_options::overwrite_existing);
    }
    return dir / "tablica.exe";
  }

  Outcome Run(std::vector<std::string> arguments, std::optional<std::string> input = std::string(),
              const fs::path& exe = {}, std::vector<std::string> environment = {}) {
    Invocation run;
    run.executable = built::kWine64;
    run.arguments = {(exe.empty() ? exe_ : exe).string()};
    run.arguments.insert(run.arguments.end(), arguments.begin(), arguments.end());
    run.input = std::move(input);
    run.privateDev = false;
    run.environment = {std::string("WINEPREFIX=") + built::kWinePrefix, "WINEDEBUG=-all",
                       "WINEDLLOVERRIDES=mscoree,mshtml="};
    run.environment.insert(run.environment.end(), environment.begin(), environment.end());
    return testing_support::RunTablica(run);
  }

  // Points COM5 at this pseudo-terminal.
  void MapCom5(const PseudoTerminal& pty) {
    const fs::path link = fs::path(built::kWinePorts) / "com5";
    fs::remove(link);
    fs::create_symlink(pty.SlavePath(), link);
  }

  fs::path exe_;
  fs::path folder_;
};

TEST_F(UnderWine, UsageTextEndsEachLineInOneCrLf) {
  const Outcome run = Run({}, std::string("\n"));
  EXPECT_EQ(run.exitCode, 0);
  EXPECT_EQ(run.out, testing_support::kUsageText);
  EXPECT_EQ(run.err, "");
}

TEST_F(UnderWine, APairOfQuotesIsNoArgument) {
  // Wine writes the empty argument into the command line as "".
  const Outcome run = Run({"", "5"}, std::string("\n"));
  EXPECT_EQ(run.exitCode, 0);
  EXPECT_EQ(run.out, testing_support::kUsageText);
}

TEST_F(UnderWine, ArgumentErrorsPrintOneLineAndEndWithTheirCode) {
  const std::tuple<std::vector<std::string>, int, std::string> cases[] = {
      {{"x", "1"}, 1, testing_support::kPortError},
      {{"USB ", "5"}, 1, testing_support::kPortError},
      {{"x", "y"}, 1, testing_support::kPortError},
      {{"0", "39"}, 2, testing_support::kRowError},
      {{"usb", "abc"}, 2, testing_support::kRowError},
  };
  for (const auto& [arguments, code, line] : cases) {
    const Outcome run = Run(arguments);
    EXPECT_EQ(run.exitCode, code) << arguments[0];
    EXPECT_EQ(run.out, line) << arguments[0];
    EXPECT_EQ(run.err, "");
  }
}

TEST_F(UnderWine, ComRunsPutTheFrameOnTheLineAt1200Baud8N1Raw) {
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
    const Outcome run = Run(arguments);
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

TEST_F(UnderWine, ALineThatTakesNothingEndsTheRunNormallyAfterTheWriteBound) {
  PseudoTerminal pty;
  MapCom5(pty);
  pty.FillUp();
  const Outcome run = Run({"4", "5", "1", "2"});
  EXPECT_EQ(run.exitCode, 0) << run.err;
  EXPECT_EQ(run.out + run.err, "");
  EXPECT_GT(run.took, 1100ms);  // the 300 ms bound, then the 800 ms wait
}

TEST_F(UnderWine, PortErrorsEndThroughTheReport) {
  const std::pair<std::string, std::string> cases[] = {
      {"6", "Error accessing specified device \\(Error: 2\\) \\."},        // COM7, unmapped
      {"7", "Invalid device handle, access denied \\(Error: -1\\) \\."},  // COM8, a file
      {"8", "Error updating CommTimeouts \\(Error: 50\\) \\."},           // COM9, /dev/null
  };
  for (const auto& [port, message] : cases) {
    const Outcome run = Run({port, "5", "1", "2"});
    EXPECT_EQ(run.exitCode, 1) << port;
    EXPECT_EQ(run.out, "") << port;
    EXPECT_TRUE(std::regex_match(
        run.err, std::regex(testing_support::ReportPattern("ECommError", "tablica.exe", message))))
        << port << ": " << run.err;
  }
}

TEST_F(UnderWine, UsbReachesTheEmulatedBoardBesideTheExe) {
  const fs::path log = folder_ / "calls.log";
  const fs::path state = folder_ / "board.state";
  const Outcome run = Run({"USB", "5", "4.1234", "4.2345"}, std::string(), Install(true),
                          {"QVD2XX_LOG=" + WindowsPath(log), "QVD2XX_STATE=" + WindowsPath(state)});
  EXPECT_EQ(run.exitCode, 0);
  EXPECT_EQ(run.out + run.err, "");
  EXPECT_EQ(ReadFile(log), testing_support::kUsbDeliveryOfRow5Log);
  EXPECT_NE(ReadFile(state).find("20 1 2 3 4 20 2 3 4 5"), std::string::npos);
}

TEST_F(UnderWine, AComRunBindsAndReleasesTheDriverAndCallsNothing) {
  const fs::path log = folder_ / "calls.log";
  PseudoTerminal pty;
  MapCom5(pty);
  const Outcome run = Run({"4", "5", "1", "2"}, std::string(), Install(true),
                          {"QVD2XX_LOG=" + WindowsPath(log)});
  EXPECT_EQ(run.exitCode, 0);
  EXPECT_EQ(ReadFile(log), "loaded\nreleased\n");
  EXPECT_EQ(pty.ReadArrived().size(), 11u);
}

TEST_F(UnderWine, UsbWithoutTheDriverSendsNothingAndEndsNormally) {
  const Outcome run = Run({"usb", "5", "1", "2"}, std::string(), Install(false));
  EXPECT_EQ(run.exitCode, 0);
  EXPECT_EQ(run.out + run.err, "");
  EXPECT_GT(run.took, 800ms);
}

}  // namespace
