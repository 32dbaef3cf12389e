// The Linux D2XX driver library against USB-serial devices mocked by
// umockdev: straight calls, and the built command going through it.
#include <dlfcn.h>
#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "d2xx/d2xx.h"
#include "link/usb/ftdi.h"
#include "os/tty/tty.h"
#include "tests/built_paths.h"
#include "tests/probe_paths.h"
#include "tests/support/mock_usb.h"
#include "tests/support/run_tablica.h"

namespace {

using namespace std::chrono_literals;
using namespace d2xx;
using testing_support::MockUsb;
using testing_support::Outcome;
using testing_support::UsbSerial;

// The ttys opened here take lock files: never in the machine's /run/lock.
const bool privateLockFolder = testing_support::UsePrivateLockFolder() || (std::abort(), false);

const std::string Row5Frame("\x04\x14\x01\x02\x03\x04\x14\x02\x03\x04\x05", 11);

const ftdi::EntryPoints& Library() {
  static const bool bound = [] {
    // Loaded by path first, so the command's binding by bare name finds it.
    const std::string path = std::string(built::DriverDir) + "/libqvd2xx.so";
    if (dlopen(path.c_str(), RTLD_NOW) == nullptr) return false;
    ftdi::LoadDriver();
    return true;
  }();
  EXPECT_TRUE(bound);
  return ftdi::DriverEntryPoints;
}

Outcome RunCommand(std::vector<std::string> arguments) {
  testing_support::Invocation run{std::move(arguments)};
  run.privateDev = false;  // the mocked /dev is umockdev's
  run.environment = {std::string("LD_LIBRARY_PATH=") + built::DriverDir};
  return testing_support::RunTablica(run);
}

bool IsRaw1200Eight_N_One(const termios& state) {
  return cfgetospeed(&state) == B1200 && cfgetispeed(&state) == B1200 &&
         (state.c_cflag & CSIZE) == CS8 && (state.c_cflag & (PARENB | CSTOPB | CRTSCTS)) == 0 &&
         (state.c_iflag & (IXON | IXOFF | ICRNL | ISTRIP | INPCK)) == 0 &&
         (state.c_oflag & OPOST) == 0 && (state.c_lflag & (ICANON | ECHO | ISIG | IEXTEN)) == 0;
}

FT_HANDLE Open(const char* key, DWORD flags = FT_OPEN_BY_SERIAL_NUMBER) {
  FT_HANDLE handle = nullptr;
  EXPECT_EQ(Library().FT_OpenEx(const_cast<char*>(key), flags, &handle), FT_OK) << key;
  return handle;
}

std::vector<FT_DEVICE_LIST_INFO_NODE> List() {
  DWORD count = 0;
  EXPECT_EQ(Library().FT_CreateDeviceInfoList(&count), FT_OK);
  std::vector<FT_DEVICE_LIST_INFO_NODE> records(count);
  EXPECT_EQ(Library().FT_GetDeviceInfoList(records.data(), &count), FT_OK);
  records.resize(count);
  return records;
}

TEST(UsbDriverCommand, TheBoardGetsTheFrameOnARaw1200Eight_N_OneLine) {
  MockUsb usb;
  usb.Add({});
  const Outcome run = RunCommand({"USB", "5", "4.1234", "4.2345"});
  EXPECT_EQ(run.exitCode, 0);
  EXPECT_EQ(run.out + run.err, "");
  EXPECT_GT(run.took, 800ms);
  EXPECT_EQ(usb.ReadArrived("ttyUSB0"), Row5Frame);
  EXPECT_TRUE(IsRaw1200Eight_N_One(usb.State("ttyUSB0")));
}

struct NothingSentCase {
  std::string situation;
  std::vector<UsbSerial> devices;
};

TEST(UsbDriverCommand, NoBoardFirstInTheListGetsNothingAndTheRunEndsWell) {
  const UsbSerial adapter{.port = "1", .product = "FT232R USB UART", .serial = "A1",
                          .tty = "ttyUSB0"};
  const NothingSentCase cases[] = {
      {"board listed second", {{.port = "2", .tty = "ttyUSB1"}, adapter}},
      {"other letter case", {{.product = "tablica kursow"}}},
      {"trailing blank", {{.product = "Tablica kursow "}}},
      {"no product string", {{.product = std::nullopt}}},
      {"no serial string", {{.serial = std::nullopt}}},
      {"no USB tty", {}},
  };
  for (const auto& c : cases) {
    MockUsb usb;
    usb.AddPlainTty("ttyS0");
    for (const auto& device : c.devices) usb.Add(device);
    const Outcome run = RunCommand({"USB", "5", "4.1234", "4.2345"});
    EXPECT_EQ(run.exitCode, 0) << c.situation;
    EXPECT_EQ(run.out + run.err, "") << c.situation;
    for (const auto& device : c.devices) {
      EXPECT_EQ(usb.ReadArrived(device.tty, 50), "") << c.situation << ": " << device.tty;
    }
    EXPECT_EQ(usb.ReadArrived("ttyS0", 50), "") << c.situation;
  }
}

TEST(UsbDriverCommand, ABoardHeldByAnotherRunIsLeftAlone) {
  MockUsb usb;
  usb.Add({});
  os::tty::Tty* held = nullptr;
  ASSERT_EQ(os::tty::Open("/dev/ttyUSB0", held), 0);
  const termios before = usb.State("ttyUSB0");

  const Outcome run = RunCommand({"USB", "5", "4.1234", "4.2345"});
  EXPECT_EQ(run.exitCode, 0);
  EXPECT_EQ(run.out + run.err, "");
  EXPECT_EQ(usb.ReadArrived("ttyUSB0", 50), "");
  const termios after = usb.State("ttyUSB0");
  EXPECT_EQ(std::memcmp(&before, &after, sizeof before), 0) << "the line was touched";
  os::tty::Close(held);
}

TEST(UsbDriverProbe, ListsTheMockedDevicesAndSaysWhyTheBoardIsNotReached) {
  MockUsb usb;
  usb.Add({.port = "1", .product = "FT232R USB UART", .serial = "A1", .tty = "ttyUSB0"});
  usb.Add({.port = "2", .tty = "ttyUSB1"});
  testing_support::Invocation run{{}};
  run.executable = probe_built::Probe;
  run.privateDev = false;
  run.environment = {std::string("LD_LIBRARY_PATH=") + built::DriverDir};
  const Outcome probe = testing_support::RunTablica(run);
  EXPECT_EQ(probe.exitCode, 1) << probe.out;
  EXPECT_NE(probe.out.find(std::string(built::DriverDir) + "/libqvd2xx.so"), std::string::npos)
      << probe.out;
  EXPECT_NE(probe.out.find("\"FT232R USB UART\""), std::string::npos) << probe.out;
  EXPECT_NE(probe.out.find("\"Tablica kursow\""), std::string::npos) << probe.out;
  EXPECT_NE(probe.out.find("0403:6001"), std::string::npos) << probe.out;
  EXPECT_NE(probe.out.find("Verdict: the first listed device is not a board (description "
                           "\"FT232R USB UART\"); the board is listed as device 2, and only the "
                           "first listed device is examined\n"),
            std::string::npos)
      << probe.out;
  EXPECT_EQ(usb.ReadArrived("ttyUSB1", 50), "") << "the probe never writes";
}

TEST(UsbDriverLibrary, TheRecordsCarryTheUsbStringsCutToFit) {
  const std::string longProduct(70, 'P');
  const std::string rawProduct = "Tablica kurs\xF3w \xC4\x85";
  MockUsb usb;
  usb.Add({.port = "1.4", .product = longProduct, .serial = "0123456789ABCDEFGHIJ",
           .idProduct = "6015", .tty = "ttyUSB0", .speed = "480"});
  usb.Add({.port = "2", .product = rawProduct, .serial = std::nullopt, .idVendor = "1a86",
           .idProduct = "7523", .tty = "ttyUSB1"});
  usb.Add({.port = "3", .product = std::nullopt, .serial = "S3", .tty = "ttyACM0"});

  const auto records = List();
  ASSERT_EQ(records.size(), 3u);
  EXPECT_EQ(std::string(records[0].Description), longProduct.substr(0, 63));
  EXPECT_EQ(std::string(records[0].SerialNumber), "0123456789ABCDE");
  EXPECT_EQ(records[0].ID, 0x04036015u);
  EXPECT_EQ(records[0].LocId, 0x114u);
  EXPECT_EQ(records[0].Type, FT_DEVICE_X_SERIES);
  EXPECT_EQ(records[0].Flags, FT_FLAGS_HISPEED);
  EXPECT_EQ(records[0].ftHandle, nullptr);

  EXPECT_EQ(std::string(records[1].Description), rawProduct);
  EXPECT_EQ(std::string(records[1].SerialNumber), "");
  EXPECT_EQ(records[1].ID, 0x1A867523u);
  EXPECT_EQ(records[1].LocId, 0x12u);
  EXPECT_EQ(records[1].Type, FT_DEVICE_UNKNOWN);
  EXPECT_EQ(records[1].Flags, 0u);

  EXPECT_EQ(std::string(records[2].Description), "");
  EXPECT_EQ(std::string(records[2].SerialNumber), "S3");

  // Open by what the list shows; the record then tells it is open here.
  const FT_HANDLE handle = Open("0123456789ABCDE");
  EXPECT_EQ(List()[0].Flags, FT_FLAGS_OPENED | FT_FLAGS_HISPEED);
  EXPECT_EQ(Library().FT_Close(handle), FT_OK);
  EXPECT_EQ(List()[0].Flags, FT_FLAGS_HISPEED);
}

TEST(UsbDriverLibrary, TheCommandsOwnScanReadsTheRecords) {
  static_assert(sizeof(void*) != 8 || sizeof(FT_DEVICE_LIST_INFO_NODE) == 104);
  MockUsb usb;
  usb.Add({.port = "1", .serial = "FIRST", .tty = "ttyUSB0"});
  usb.Add({.port = "2", .product = "Other", .serial = "B", .tty = "ttyUSB1"});
  usb.Add({.port = "3", .serial = "THIRD", .tty = "ttyUSB2"});
  Library();
  ftdi::SerialNumberSlot slots[3]{};
  ASSERT_EQ(ftdi::FindBoards(slots, 3), 2);
  EXPECT_STREQ(slots[0].data(), "FIRST");
  EXPECT_STREQ(slots[1].data(), "THIRD");
}

TEST(UsbDriverLibrary, OpeningLooksAgainAndTakesTheFirstExactMatch) {
  MockUsb usb;
  DWORD count = 9;
  ASSERT_EQ(Library().FT_CreateDeviceInfoList(&count), FT_OK);
  EXPECT_EQ(count, 0u);
  // Plugged in after the listing: still found.
  usb.Add({.port = "2", .serial = "SAME", .tty = "ttyUSB1"});
  usb.Add({.port = "1", .product = "Tablica kursow 2", .serial = "SAME", .tty = "ttyUSB0"});

  const FT_HANDLE first = Open("SAME");
  ASSERT_EQ(List()[0].Flags & FT_FLAGS_OPENED, FT_FLAGS_OPENED) << "port 1 comes first";
  FT_HANDLE second = nullptr;
  EXPECT_EQ(Library().FT_OpenEx(const_cast<char*>("SAME"), FT_OPEN_BY_SERIAL_NUMBER, &second),
            FT_DEVICE_NOT_OPENED)
      << "the first match is taken even when it is held";
  const FT_HANDLE byDescription = Open("Tablica kursow", FT_OPEN_BY_DESCRIPTION);
  EXPECT_NE(byDescription, first);
  for (const char* key : {"SAM", "SAME ", "same", "Tablica kursow 3", ""}) {
    FT_HANDLE none = nullptr;
    EXPECT_EQ(Library().FT_OpenEx(const_cast<char*>(key), FT_OPEN_BY_DESCRIPTION, &none),
              FT_DEVICE_NOT_FOUND)
        << key;
  }
  EXPECT_EQ(Library().FT_Close(first), FT_OK);
  EXPECT_EQ(Library().FT_Close(byDescription), FT_OK);
}

TEST(UsbDriverLibrary, ABoardGoneBeforeTheOpenIsNotFound) {
  MockUsb usb;
  const UsbSerial board{};
  usb.Add(board);
  ASSERT_EQ(List().size(), 1u);
  usb.Unplug(board);
  FT_HANDLE handle = nullptr;
  EXPECT_EQ(Library().FT_OpenEx(const_cast<char*>("QV000001"), FT_OPEN_BY_SERIAL_NUMBER, &handle),
            FT_DEVICE_NOT_FOUND);
}

TEST(UsbDriverLibrary, ABoardGoneBeforeTheWriteIsAnIoError) {
  MockUsb usb;
  const UsbSerial board{};
  usb.Add(board);
  const FT_HANDLE handle = Open("QV000001");
  usb.Unplug(board);
  char frame[11] = {};
  DWORD written = 99;
  EXPECT_EQ(Library().FT_Write(handle, frame, 11, &written), FT_IO_ERROR);
  EXPECT_EQ(written, 0u);
  EXPECT_EQ(Library().FT_Close(handle), FT_OK);
}

struct LineCase {
  std::string call;
  FT_STATUS (*set)(FT_HANDLE);
  FT_STATUS status;
  bool (*inForce)(const termios&);
};

TEST(UsbDriverLibrary, TheLineSettingsReachTheTty) {
  const LineCase cases[] = {
      {"9600 8N1 as opened", [](FT_HANDLE) { return FT_OK; }, FT_OK,
       [](const termios& s) {
         return cfgetospeed(&s) == B9600 && (s.c_cflag & CSIZE) == CS8 &&
                (s.c_cflag & (PARENB | CSTOPB | CRTSCTS)) == 0 && (s.c_lflag & ICANON) == 0;
       }},
      {"1200", [](FT_HANDLE h) { return Library().FT_SetBaudRate(h, 1200); }, FT_OK,
       [](const termios& s) { return cfgetospeed(&s) == B1200 && cfgetispeed(&s) == B1200; }},
      {"230400, no TBaudRate of its own", [](FT_HANDLE h) { return Library().FT_SetBaudRate(h, 230400); },
       FT_OK, [](const termios& s) { return cfgetospeed(&s) == B230400 && (s.c_cflag & CSIZE) == CS8; }},
      {"1234 bit/s", [](FT_HANDLE h) { return Library().FT_SetBaudRate(h, 1234); },
       FT_INVALID_BAUD_RATE, [](const termios& s) { return cfgetospeed(&s) == B9600; }},
      // A pseudo-terminal keeps 8 bits and no parity whatever it is told;
      // the stop bits it keeps.
      {"8N2", [](FT_HANDLE h) { return Library().FT_SetDataCharacteristics(h, 8, 2, 0); }, FT_OK,
       [](const termios& s) { return (s.c_cflag & CSTOPB) != 0; }},
      {"6 data bits", [](FT_HANDLE h) { return Library().FT_SetDataCharacteristics(h, 6, 0, 0); },
       FT_INVALID_PARAMETER, [](const termios& s) { return (s.c_cflag & CSIZE) == CS8; }},
      {"1.5 stop bits", [](FT_HANDLE h) { return Library().FT_SetDataCharacteristics(h, 8, 1, 0); },
       FT_INVALID_PARAMETER, [](const termios& s) { return (s.c_cflag & CSTOPB) == 0; }},
      {"parity 5", [](FT_HANDLE h) { return Library().FT_SetDataCharacteristics(h, 8, 0, 5); },
       FT_INVALID_PARAMETER, [](const termios& s) { return (s.c_cflag & PARENB) == 0; }},
      {"RTS/CTS", [](FT_HANDLE h) { return Library().FT_SetFlowControl(h, 0x0100, 0x11, 0x13); }, FT_OK,
       [](const termios& s) { return (s.c_cflag & CRTSCTS) != 0 && (s.c_iflag & IXON) == 0; }},
      {"XON/XOFF 0x01 0x02", [](FT_HANDLE h) { return Library().FT_SetFlowControl(h, 0x0400, 1, 2); }, FT_OK,
       [](const termios& s) {
         return (s.c_iflag & (IXON | IXOFF)) == (IXON | IXOFF) && (s.c_cflag & CRTSCTS) == 0 &&
                s.c_cc[VSTART] == 1 && s.c_cc[VSTOP] == 2;
       }},
      {"DTR/DSR", [](FT_HANDLE h) { return Library().FT_SetFlowControl(h, 0x0200, 0x11, 0x13); },
       FT_INVALID_PARAMETER, [](const termios& s) { return (s.c_cflag & CRTSCTS) == 0; }},
      {"flow 0x0300", [](FT_HANDLE h) { return Library().FT_SetFlowControl(h, 0x0300, 0x11, 0x13); },
       FT_INVALID_PARAMETER, [](const termios& s) { return (s.c_iflag & IXON) == 0; }},
  };
  for (const auto& c : cases) {
    MockUsb usb;
    usb.Add({});
    const FT_HANDLE handle = Open("QV000001");
    EXPECT_EQ(c.set(handle), c.status) << c.call;
    EXPECT_TRUE(c.inForce(usb.State("ttyUSB0"))) << c.call;
    EXPECT_EQ(Library().FT_Close(handle), FT_OK);
  }
}

TEST(UsbDriverLibrary, WrittenBytesStillGoOutAfterTheClose) {
  MockUsb usb;
  usb.Add({});
  const FT_HANDLE handle = Open("QV000001");
  std::string frame = Row5Frame;
  DWORD written = 0;
  EXPECT_EQ(Library().FT_Write(handle, frame.data(), 11, &written), FT_OK);
  EXPECT_EQ(written, 11u);
  EXPECT_EQ(Library().FT_Close(handle), FT_OK);
  EXPECT_EQ(usb.ReadArrived("ttyUSB0"), Row5Frame);
}

TEST(UsbDriverLibrary, AWriteThatCannotFinishEndsAtTheBoundWithItsCount) {
  MockUsb usb;
  usb.Add({});
  const FT_HANDLE handle = Open("QV000001");
  // Nobody reads the board's end: the tty takes a part and no more.
  std::string block(4 << 20, 'x');
  DWORD written = 0;
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(Library().FT_Write(handle, block.data(), static_cast<DWORD>(block.size()), &written),
            FT_OK);
  EXPECT_GT(std::chrono::steady_clock::now() - start, 4900ms);
  EXPECT_GT(written, 0u);
  EXPECT_LT(written, block.size());
  EXPECT_EQ(Library().FT_Close(handle), FT_OK);
  EXPECT_EQ(usb.ReadArrived("ttyUSB0").size(), written);
}

struct BadCall {
  std::string call;
  FT_STATUS (*make)(FT_HANDLE open, FT_HANDLE closed);
  FT_STATUS status;
};

TEST(UsbDriverLibrary, BadCallsGetAStatusNeverACrash) {
  static char frame[11] = {};
  static int foreign = 0;
  static FT_DEVICE_LIST_INFO_NODE record{};
  const auto& l = Library();
  const BadCall cases[] = {
      {"count null", [](FT_HANDLE, FT_HANDLE) { return Library().FT_CreateDeviceInfoList(nullptr); },
       FT_INVALID_PARAMETER},
      {"list null", [](FT_HANDLE, FT_HANDLE) { DWORD n = 1; return Library().FT_GetDeviceInfoList(nullptr, &n); },
       FT_INVALID_PARAMETER},
      {"list count null", [](FT_HANDLE, FT_HANDLE) { return Library().FT_GetDeviceInfoList(&record, nullptr); },
       FT_INVALID_PARAMETER},
      {"open key null", [](FT_HANDLE, FT_HANDLE) { FT_HANDLE h; return Library().FT_OpenEx(nullptr, 1, &h); },
       FT_INVALID_PARAMETER},
      {"open handle null",
       [](FT_HANDLE, FT_HANDLE) { return Library().FT_OpenEx(const_cast<char*>("QV000002"), 1, nullptr); },
       FT_INVALID_PARAMETER},
      {"open by location (4)",
       [](FT_HANDLE, FT_HANDLE) { FT_HANDLE h; return Library().FT_OpenEx(const_cast<char*>("QV000002"), 4, &h); },
       FT_INVALID_PARAMETER},
      {"open flags 3",
       [](FT_HANDLE, FT_HANDLE) { FT_HANDLE h; return Library().FT_OpenEx(const_cast<char*>("QV000002"), 3, &h); },
       FT_INVALID_PARAMETER},
      {"open flags 0",
       [](FT_HANDLE, FT_HANDLE) { FT_HANDLE h; return Library().FT_OpenEx(const_cast<char*>("QV000002"), 0, &h); },
       FT_INVALID_PARAMETER},
      {"write bytes null", [](FT_HANDLE h, FT_HANDLE) { DWORD w; return Library().FT_Write(h, nullptr, 11, &w); },
       FT_INVALID_PARAMETER},
      {"write count null", [](FT_HANDLE h, FT_HANDLE) { return Library().FT_Write(h, frame, 11, nullptr); },
       FT_INVALID_PARAMETER},
      {"get bit mode null", [](FT_HANDLE h, FT_HANDLE) { return Library().FT_GetBitMode(h, nullptr); },
       FT_INVALID_PARAMETER},
      {"get bit mode", [](FT_HANDLE h, FT_HANDLE) { UCHAR m; return Library().FT_GetBitMode(h, &m); },
       FT_NOT_SUPPORTED},
      {"set bit mode", [](FT_HANDLE h, FT_HANDLE) { return Library().FT_SetBitMode(h, 0xFF, 1); },
       FT_NOT_SUPPORTED},
  };
  MockUsb usb;
  usb.Add({});
  usb.Add({.port = "3", .serial = "QV000002", .tty = "ttyUSB1"});
  const FT_HANDLE closed = Open("QV000002");
  ASSERT_EQ(l.FT_Close(closed), FT_OK);
  const FT_HANDLE open = Open("QV000001");
  for (const auto& c : cases) EXPECT_EQ(c.make(open, closed), c.status) << c.call;

  // Every call on a handle refuses one this library did not give out or has closed.
  const FT_HANDLE refused[] = {closed, nullptr, &foreign, reinterpret_cast<FT_HANDLE>(1),
                               reinterpret_cast<FT_HANDLE>(~std::uintptr_t{0})};
  for (const FT_HANDLE h : refused) {
    DWORD written = 0;
    UCHAR mode = 0;
    EXPECT_EQ(l.FT_Close(h), FT_INVALID_HANDLE) << h;
    EXPECT_EQ(l.FT_SetBaudRate(h, 1200), FT_INVALID_HANDLE) << h;
    EXPECT_EQ(l.FT_SetDataCharacteristics(h, 8, 0, 0), FT_INVALID_HANDLE) << h;
    EXPECT_EQ(l.FT_SetFlowControl(h, 0, 0x11, 0x13), FT_INVALID_HANDLE) << h;
    EXPECT_EQ(l.FT_Write(h, frame, 11, &written), FT_INVALID_HANDLE) << h;
    EXPECT_EQ(l.FT_GetBitMode(h, &mode), FT_INVALID_HANDLE) << h;
    EXPECT_EQ(l.FT_SetBitMode(h, 0, 0), FT_INVALID_HANDLE) << h;
  }
  EXPECT_EQ(usb.ReadArrived("ttyUSB1", 50), "");
  EXPECT_EQ(l.FT_Close(open), FT_OK);
  EXPECT_EQ(l.FT_Close(open), FT_INVALID_HANDLE) << "closed twice";
}

}  // namespace
