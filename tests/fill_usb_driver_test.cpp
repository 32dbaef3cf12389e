// tablica-fill through the Linux driver library, against USB-serial devices
// mocked by umockdev (this process and the runs it starts are under its preload).
#include <termios.h>

#include <gtest/gtest.h>

#include <fstream>
#include <regex>

#include "os/tty/tty.h"
#include "tests/built_paths.h"
#include "tests/fill_paths.h"
#include "tests/support/files.h"
#include "tests/support/mock_usb.h"
#include "tests/support/run_tablica.h"

namespace {

using namespace std::chrono_literals;
using testing_support::Bytes;
using testing_support::MockUsb;
using testing_support::Outcome;
using testing_support::UsbSerial;

class FillThroughTheDriver : public testing::Test {
protected:
  Outcome RunFill(const std::string& rates) {
    const std::string file = folder_.Path() + "/kursy.csv";
    std::ofstream(file, std::ios::binary) << rates;
    testing_support::Invocation run{{"USB", file}};
    run.executable = fill_built::Fill;
    run.privateDev = false;  // the mocked /dev is umockdev's
    run.lockFolder = testing_support::LockFolder::Private;
    run.environment = {std::string("LD_LIBRARY_PATH=") + built::DriverDir};
    return testing_support::RunTablica(run);
  }

  testing_support::TemporaryFolder folder_;
};

const std::string Rates = "7;4,1234;4,2345\n1;3,9876;4,0123.\n";
const std::string Frames =
    Bytes({6, 20, 1, 2, 3, 4, 20, 2, 3, 4, 5}) + Bytes({0, 19, 9, 8, 7, 6, 20, 0, 1, 2, 19});

TEST_F(FillThroughTheDriver, TheBoardGetsEveryFrameOnARaw1200Eight_N_OneLine) {
  MockUsb usb;
  usb.Add({});
  const Outcome run = RunFill(Rates);
  EXPECT_EQ(run.exitCode, 0) << run.err;
  EXPECT_EQ(run.out + run.err, "");
  EXPECT_GT(run.took, 1600ms);
  EXPECT_EQ(usb.ReadArrived("ttyUSB0"), Frames);
  const termios line = usb.State("ttyUSB0");
  EXPECT_EQ(cfgetospeed(&line), speed_t{B1200});
  EXPECT_EQ(line.c_cflag & (CSIZE | PARENB | CSTOPB | CRTSCTS), tcflag_t{CS8});
  EXPECT_EQ(line.c_oflag & OPOST, 0u);
}

TEST_F(FillThroughTheDriver, ABoardNotReachedIsNamedAndNothingIsSent) {
  const UsbSerial adapter{
      .port = "1", .product = "FT232R USB UART", .serial = "A1", .tty = "ttyUSB0"};
  const std::pair<std::vector<UsbSerial>, std::string> cases[] = {
      {{{.port = "2", .tty = "ttyUSB1"}, adapter}, ".*\"FT232R USB UART\".*"},
      {{{.product = "Tablica kursow "}}, ".*\"Tablica kursow \".*"},
      {{}, ".*nie znajduje zadnego urzadzenia.*"},
  };
  for (const auto& [devices, why] : cases) {
    MockUsb usb;
    for (const auto& device : devices) usb.Add(device);
    const Outcome run = RunFill(Rates);
    EXPECT_EQ(run.exitCode, 3) << why;
    EXPECT_TRUE(std::regex_match(run.err, std::regex("USB: " + why +
                                                     "\nWyslane wiersze: zadne\n"
                                                     "Niewyslane wiersze: 7, 1\n")))
        << run.err;
    for (const auto& device : devices) EXPECT_EQ(usb.ReadArrived(device.tty, 50), "");
  }
}

TEST_F(FillThroughTheDriver, ABoardHeldByAnotherRunIsLeftAloneAndTheFillSaysWhy) {
  MockUsb usb;
  usb.Add({});
  os::tty::Tty* held = nullptr;
  ASSERT_EQ(os::tty::Open("/dev/ttyUSB0", held), 0);
  const Outcome run = RunFill(Rates);
  os::tty::Close(held);
  EXPECT_EQ(run.exitCode, 3);
  EXPECT_TRUE(std::regex_match(run.err, std::regex("USB: nie osiagnieto tablicy: .*nie da sie "
                                                   "otworzyc.*\nWyslane wiersze: zadne\n.*\n")))
      << run.err;
  EXPECT_EQ(usb.ReadArrived("ttyUSB0", 50), "");
}

}  // namespace
