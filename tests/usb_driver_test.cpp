// The Linux D2XX driver library against USB-serial devices mocked by
// umockdev: straight calls, and the built command going through it.
#include <dlfcn.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/inotify.h>
#include <sys/sysmacros.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <chrono>
#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <memory>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "board/facts.h"
#include "d2xx/d2xx.h"
#include "link/usb/ftdi.h"
#include "os/tty/tty.h"
#include "tests/built_paths.h"
#include "tests/probe_paths.h"
#include "tests/support/files.h"
#include "tests/support/interposed_calls.h"
#include "tests/support/lock_files.h"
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

// The board's lock file, in this process's own /run/lock.
const std::string BoardLockFile = "/run/lock/LCK..ttyUSB0";

// The 11 bytes that must reach ttyUSB0 when the command runs with row 5 and prices 4.1234 and
// 4.2345. The tests below also write these bytes directly through FT_Write. The explicit count
// makes the string exactly 11 bytes long.
const std::string Row5Frame("\x04\x14\x01\x02\x03\x04\x14\x02\x03\x04\x05", 11);

// The static lambda runs only on the first call, so the library is loaded and bound once per
// process. A failed dlopen is remembered, and every later call then fails EXPECT_TRUE while still
// returning DriverEntryPoints. No dlclose follows, so the library stays loaded for the whole test
// process.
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

// Runs the built command with only LD_LIBRARY_PATH set, so it binds the real driver library from
// DriverDir rather than an emulator.
Outcome RunCommand(std::vector<std::string> arguments) {
  testing_support::Invocation run{std::move(arguments)};
  run.privateDev = false;  // the mocked /dev is umockdev's
  run.environment = {std::string("LD_LIBRARY_PATH=") + built::DriverDir};
  return testing_support::RunTablica(run);
}

// True only for a raw line at 1200 in both directions: 8 data bits, no parity, one stop bit, and
// no RTS/CTS. It also requires no XON/XOFF or input translation, no output processing, and no
// canonical mode, echo or signal characters.
bool IsRaw1200Eight_N_One(const termios& state) {
  return cfgetospeed(&state) == B1200 && cfgetispeed(&state) == B1200 &&
         (state.c_cflag & CSIZE) == CS8 && (state.c_cflag & (PARENB | CSTOPB | CRTSCTS)) == 0 &&
         (state.c_iflag & (IXON | IXOFF | ICRNL | ISTRIP | INPCK)) == 0 &&
         (state.c_oflag & OPOST) == 0 && (state.c_lflag & (ICANON | ECHO | ISIG | IEXTEN)) == 0;
}

// FT_OpenEx takes a non-const pointer, hence the const_cast. If the open fails, the EXPECT records
// it and nullptr is returned; later calls then get FT_INVALID_HANDLE rather than touching a
// device.
FT_HANDLE Open(const char* key, DWORD flags = FT_OPEN_BY_SERIAL_NUMBER) {
  FT_HANDLE handle = nullptr;
  EXPECT_EQ(Library().FT_OpenEx(const_cast<char*>(key), flags, &handle), FT_OK) << key;
  return handle;
}

// Takes two steps: first the count, then a vector of that size to fill. The count that
// FT_GetDeviceInfoList writes back then trims the vector, so only filled records are returned.
std::vector<FT_DEVICE_LIST_INFO_NODE> List() {
  DWORD count = 0;
  EXPECT_EQ(Library().FT_CreateDeviceInfoList(&count), FT_OK);
  std::vector<FT_DEVICE_LIST_INFO_NODE> records(count);
  EXPECT_EQ(Library().FT_GetDeviceInfoList(records.data(), &count), FT_OK);
  records.resize(count);
  return records;
}

// One mocked board, driven through the whole command path. Its tty must receive exactly Row5Frame
// and be left raw at 1200 8N1.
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

// adapter is a non-board device on port 1. Apart from it, each case changes a single field of the
// default board, or adds no USB device at all. In every case the run must end silently with 0 and
// write nothing anywhere.
TEST(UsbDriverCommand, NoBoardFirstInTheListGetsNothingAndTheRunEndsWell) {
  const UsbSerial adapter{
      .port = "1", .product = "FT232R USB UART", .serial = "A1", .tty = "ttyUSB0"};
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
    // A plain, non-USB serial tty is present in every case, so a run that fell back to ttyS0 would
    // be caught.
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

// Port 10 of a root hub: its path's text sorts before port 2's, and its
// tty number is the lower one, yet the board on port 2 is listed first.
TEST(UsbDriverCommand, ABoardOnPort2IsListedBeforeAnAdapterOnPort10) {
  // Listing follows port order, not the text of the device path or the tty number. Only the board
  // on port 2 (ttyUSB1) may receive the frame.
  MockUsb usb;
  usb.Add({.port = "10", .product = "FT232R USB UART", .serial = "A1", .tty = "ttyUSB0"});
  usb.Add({.port = "2", .tty = "ttyUSB1"});
  const Outcome run = RunCommand({"USB", "5", "4.1234", "4.2345"});
  EXPECT_EQ(run.exitCode, 0);
  EXPECT_EQ(run.out + run.err, "");
  EXPECT_EQ(usb.ReadArrived("ttyUSB1"), Row5Frame);
  EXPECT_EQ(usb.ReadArrived("ttyUSB0", 50), "");
}

TEST(UsbDriverCommand, ABoardHeldByAnotherRunOrToolIsLeftAlone) {
  using Hold = std::shared_ptr<void>;
  const std::pair<const char*, std::function<Hold()>> holders[] = {
      {"another run",
       [] {
         os::tty::Tty* held = nullptr;
         EXPECT_EQ(os::tty::Open("/dev/ttyUSB0", held), 0);
         // Opens the tty the way a run of the command does, so the board is taken by this test
         // process.
         return Hold(held, [](void* tty) { os::tty::Close(static_cast<os::tty::Tty*>(tty)); });
       }},
      {"a live tool's lock file alone",
       [] {
         // Only a lock file names a live process; the tty itself stays unopened. The deleter
         // checks that the run left the lock's text untouched, then removes it and ends the
         // process.
         auto* holder = new testing_support::LiveProcess();
         testing_support::WriteLockFile(BoardLockFile, holder->Pid());
         return Hold(holder, [](void* process) {
           auto* tool = static_cast<testing_support::LiveProcess*>(process);
           EXPECT_EQ(testing_support::ReadFile(BoardLockFile),
                     testing_support::HdbLock(tool->Pid()))
               << "the tool's lock was touched";
           std::remove(BoardLockFile.c_str());
           delete tool;
         });
       }},
  };
  for (const auto& [holder, hold] : holders) {
    MockUsb usb;
    usb.Add({});
    const Hold held = hold();
    // The settings are compared byte for byte afterwards: a refused run must leave the held line
    // as it found it.
    const termios before = usb.State("ttyUSB0");
    const Outcome run = RunCommand({"USB", "5", "4.1234", "4.2345"});
    EXPECT_EQ(run.exitCode, 0) << holder;
    EXPECT_EQ(run.out + run.err, "") << holder;
    EXPECT_EQ(usb.ReadArrived("ttyUSB0", 50), "") << holder;
    const termios after = usb.State("ttyUSB0");
    EXPECT_EQ(std::memcmp(&before, &after, sizeof before), 0) << holder << ": the line was touched";
  }
}

// The probe is a separate executable. It lists what the library sees, including the library's
// path, both product strings and the ids, and explains with exit code 1 why the board, listed
// second behind the adapter, is not reached.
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
  // The probe must not send anything, even to the board.
  EXPECT_EQ(usb.ReadArrived("ttyUSB1", 50), "") << "the probe never writes";
}

// The tty held as another run holds it: the probe names this process,
// found by its lock file, whether or not it tries to open the board.
TEST(UsbDriverProbe, ABoardHeldByAnotherProgramIsNamedWithItsHolder) {
  MockUsb usb;
  usb.Add({});
  os::tty::Tty* held = nullptr;
  ASSERT_EQ(os::tty::Open("/dev/ttyUSB0", held), 0);
  std::string program = testing_support::ReadFile("/proc/self/comm");
  // /proc/self/comm ends with a newline, which the probe's text does not contain.
  program.pop_back();
  // The first pass runs the probe without arguments. The second passes --open, and the verdict
  // then also names FT_OpenEx's status before naming the holder.
  for (const std::string gives : {"", ", FT_OpenEx gives status 3 (FT_DEVICE_NOT_OPENED)"}) {
    testing_support::Invocation run{gives.empty() ? std::vector<std::string>{}
                                                  : std::vector<std::string>{"--open"}};
    run.executable = probe_built::Probe;
    run.privateDev = false;
    run.environment = {std::string("LD_LIBRARY_PATH=") + built::DriverDir};
    const Outcome probe = testing_support::RunTablica(run);
    EXPECT_EQ(probe.exitCode, 1) << probe.out;
    EXPECT_NE(probe.out.find("Verdict: no board is reached: device 1 (serial \"QV000001\") "
                             "cannot be opened" +
                             gives + ": /dev/ttyUSB0 is held by another program: " + program +
                             ", process " + std::to_string(getpid()) + " (its lock file " +
                             BoardLockFile + ")\n"),
              std::string::npos)
        << probe.out;
  }
  os::tty::Close(held);
}

// The probe names a holder only where a run would be refused: a lock that a
// run takes over holds nothing, and what is no regular file under a lock's
// name holds the port without being opened (an open has effects of its own).
TEST(UsbDriverProbe, NamesAHolderOnlyWhereARunWouldBeRefused) {
  struct Case {
    const char* lock;
    std::function<std::shared_ptr<void>()> plant;  // keeps what it made alive
    std::string verdict;                           // the board tty line's end
    bool regularFile = true;                       // else it must not be opened
  };
  const std::string free = "no lock holds it";
  const std::string heldByLock = "held by another program (its lock file " + BoardLockFile + ")";
  const Case cases[] = {
      {"an ended process's, not yet reaped",
       [] {
         auto zombie = std::make_shared<testing_support::ZombieProcess>();
         testing_support::WriteLockFile(BoardLockFile, zombie->Pid());
         return zombie;
       },
       free},
      {"garbage left for seconds",
       [] {
         testing_support::WriteLockText(BoardLockFile, "tablica\n", 6);
         return nullptr;
       },
       free},
      {"garbage being written",
       [] {
         testing_support::WriteLockText(BoardLockFile, "tablica\n");
         return nullptr;
       },
       heldByLock},
      {"process 0's",
       [] {
         testing_support::WriteLockText(BoardLockFile, "         0\n");
         return nullptr;
       },
       free},
      {"a FIFO",
       [] {
         mkfifo(BoardLockFile.c_str(), 0666);
         return nullptr;
       },
       heldByLock, false},
      {"a character device",
       [] {
         mknod(BoardLockFile.c_str(), S_IFCHR | 0666, makedev(1, 3));
         return nullptr;
       },
       heldByLock, false},
  };
  // MockUsb is rebuilt for each case, so every case starts with a fresh board.
  for (const Case& c : cases) {
    MockUsb usb;
    usb.Add({});
    const auto planted = c.plant();
    // The watch is added after plant runs, so planting's own opens are not counted. It is
    // non-blocking, so a read that fails means no open event reached it.
    const int opens = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    ASSERT_GE(inotify_add_watch(opens, BoardLockFile.c_str(), IN_OPEN), 0) << c.lock;
    testing_support::Invocation run{{}};
    run.executable = probe_built::Probe;
    run.privateDev = false;
    run.environment = {std::string("LD_LIBRARY_PATH=") + built::DriverDir};
    const Outcome probe = testing_support::RunTablica(run);
    const std::size_t line = probe.out.find("Board tty: ");
    ASSERT_NE(line, std::string::npos) << probe.out;
    // The "Board tty: " line, cut at its newline. Its ending holds the verdict.
    const std::string boardTty = probe.out.substr(line, probe.out.find('\n', line) - line);
    EXPECT_TRUE(boardTty.ends_with("read and write it; " + c.verdict))
        << c.lock << ": " << boardTty;
    char event[sizeof(inotify_event) + NAME_MAX + 1];
    // For a FIFO or device node, any open could block or have effects, so none must be recorded. A
    // regular lock file may be opened and read.
    if (!c.regularFile) {
      EXPECT_LT(read(opens, event, sizeof event), 0) << c.lock << ": the lock was opened";
    }
    close(opens);
    // Removed so the next case starts without a lock file.
    std::remove(BoardLockFile.c_str());
  }
}

// Three devices test how USB strings are copied into records. The 70-character product comes back
// cut to 63 characters, and the 20-character serial to its first 15, leaving room for the
// terminating NUL. Bytes that are not valid UTF-8 pass unchanged, and a missing string gives an
// empty field.
TEST(UsbDriverLibrary, TheRecordsCarryTheUsbStringsCutToFit) {
  const std::string longProduct(70, 'P');
  const std::string rawProduct = "Tablica kurs\xF3w \xC4\x85";
  MockUsb usb;
  usb.Add({.port = "1.4",
           .product = longProduct,
           .serial = "0123456789ABCDEFGHIJ",
           .idProduct = "6015",
           .tty = "ttyUSB0",
           .speed = "480"});
  usb.Add({.port = "2",
           .product = rawProduct,
           .serial = std::nullopt,
           .idVendor = "1a86",
           .idProduct = "7523",
           .tty = "ttyUSB1"});
  usb.Add({.port = "3", .product = std::nullopt, .serial = "S3", .tty = "ttyACM0"});

  const auto records = List();
  ASSERT_EQ(records.size(), 3u);
  EXPECT_EQ(std::string(records[0].Description), longProduct.substr(0, 63));
  EXPECT_EQ(std::string(records[0].SerialNumber), "0123456789ABCDE");
  // ID joins vendor and product. The default vendor with product 6015 gives 0x04036015, and 1a86
  // with 7523 gives 0x1A867523. Port "1.4" gives LocId 0x114 and port "2" gives 0x12. Speed 480
  // sets FT_FLAGS_HISPEED.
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
  // On 64-bit builds the record must be 104 bytes, the layout the command's own scan reads.
  static_assert(sizeof(void*) != 8 || sizeof(FT_DEVICE_LIST_INFO_NODE) == 104);
  MockUsb usb;
  usb.Add({.port = "1", .serial = "FIRST", .tty = "ttyUSB0"});
  usb.Add({.port = "2", .product = "Other", .serial = "B", .tty = "ttyUSB1"});
  usb.Add({.port = "3", .serial = "THIRD", .tty = "ttyUSB2"});
  // Binds the driver before FindBoards uses its entry points.
  Library();
  ftdi::SerialNumberSlot slots[3]{};
  // FindBoards returns how many devices match board::Description. Of these three, the middle
  // device's product differs, so 2 serials are filled, in listing order.
  ASSERT_EQ(ftdi::FindBoards(slots, 3, board::Description), 2);
  EXPECT_STREQ(slots[0].data(), "FIRST");
  EXPECT_STREQ(slots[1].data(), "THIRD");
}

TEST(UsbDriverLibrary, OpeningLooksAgainAndTakesTheFirstExactMatch) {
  MockUsb usb;
  // Preset to 9 to show that the call really writes 0 when no device exists.
  DWORD count = 9;
  ASSERT_EQ(Library().FT_CreateDeviceInfoList(&count), FT_OK);
  EXPECT_EQ(count, 0u);
  // Plugged in after the listing: still found.
  usb.Add({.port = "2", .serial = "SAME", .tty = "ttyUSB1"});
  usb.Add({.port = "1", .product = "Tablica kursow 2", .serial = "SAME", .tty = "ttyUSB0"});

  const FT_HANDLE first = Open("SAME");
  ASSERT_EQ(List()[0].Flags & FT_FLAGS_OPENED, FT_FLAGS_OPENED) << "port 1 comes first";
  FT_HANDLE second = nullptr;
  // The first match is held, yet the open reports FT_DEVICE_NOT_OPENED rather than moving on to
  // port 2's device.
  EXPECT_EQ(Library().FT_OpenEx(const_cast<char*>("SAME"), FT_OPEN_BY_SERIAL_NUMBER, &second),
            FT_DEVICE_NOT_OPENED)
      << "the first match is taken even when it is held";
  // Port 1's product is "Tablica kursow 2", so the exact description matches only the default
  // board on port 2.
  const FT_HANDLE byDescription = Open("Tablica kursow", FT_OPEN_BY_DESCRIPTION);
  EXPECT_NE(byDescription, first);
  // A prefix, a trailing space, other letter case, a different number and the empty key must all
  // fail to match.
  for (const char* key : {"SAM", "SAME ", "same", "Tablica kursow 3", ""}) {
    FT_HANDLE none = nullptr;
    EXPECT_EQ(Library().FT_OpenEx(const_cast<char*>(key), FT_OPEN_BY_DESCRIPTION, &none),
              FT_DEVICE_NOT_FOUND)
        << key;
  }
  EXPECT_EQ(Library().FT_Close(first), FT_OK);
  EXPECT_EQ(Library().FT_Close(byDescription), FT_OK);
}

// The device is listed and then unplugged. The open scans again and must report it as not found.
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

// After an unplug, the write fails as an I/O error. written is preset to 99 to show that it is
// reset to 0. The close still succeeds and must remove the lock file.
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
  EXPECT_NE(access(BoardLockFile.c_str(), F_OK), 0) << "lock file left behind";
}

// set changes the line on an open handle, status is what it must return, and inForce checks the
// tty's resulting settings.
struct LineCase {
  std::string call;
  FT_STATUS (*set)(FT_HANDLE);
  FT_STATUS status;
  bool (*inForce)(const termios&);
};

// Each case opens a fresh device, so it starts from the open's own 9600 8N1 line. A refused change
// must leave the previous setting in force, as the 1234 bit/s case shows by keeping 9600.
TEST(UsbDriverLibrary, TheLineSettingsReachTheTty) {
  const LineCase cases[] = {
      {"9600 8N1 as opened", [](FT_HANDLE) { return FT_OK; }, FT_OK,
       [](const termios& s) {
         return cfgetospeed(&s) == B9600 && (s.c_cflag & CSIZE) == CS8 &&
                (s.c_cflag & (PARENB | CSTOPB | CRTSCTS)) == 0 && (s.c_lflag & ICANON) == 0;
       }},
      {"1200", [](FT_HANDLE h) { return Library().FT_SetBaudRate(h, 1200); }, FT_OK,
       [](const termios& s) { return cfgetospeed(&s) == B1200 && cfgetispeed(&s) == B1200; }},
      {"230400, no TBaudRate of its own",
       [](FT_HANDLE h) { return Library().FT_SetBaudRate(h, 230400); }, FT_OK,
       [](const termios& s) { return cfgetospeed(&s) == B230400 && (s.c_cflag & CSIZE) == CS8; }},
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
      {"RTS/CTS", [](FT_HANDLE h) { return Library().FT_SetFlowControl(h, 0x0100, 0x11, 0x13); },
       FT_OK,
       [](const termios& s) { return (s.c_cflag & CRTSCTS) != 0 && (s.c_iflag & IXON) == 0; }},
      {"XON/XOFF 0x01 0x02",
       [](FT_HANDLE h) { return Library().FT_SetFlowControl(h, 0x0400, 1, 2); }, FT_OK,
       [](const termios& s) {
         return (s.c_iflag & (IXON | IXOFF)) == (IXON | IXOFF) && (s.c_cflag & CRTSCTS) == 0 &&
                s.c_cc[VSTART] == 1 && s.c_cc[VSTOP] == 2;
       }},
      {"DTR/DSR", [](FT_HANDLE h) { return Library().FT_SetFlowControl(h, 0x0200, 0x11, 0x13); },
       FT_INVALID_PARAMETER, [](const termios& s) { return (s.c_cflag & CRTSCTS) == 0; }},
      {"flow 0x0300",
       [](FT_HANDLE h) { return Library().FT_SetFlowControl(h, 0x0300, 0x11, 0x13); },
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

// Closing the handle must not discard bytes the write has already accepted.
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

// 4 << 20 is 4,194,304 bytes, more than the tty accepts while nobody reads. The write still
// returns FT_OK, after more than 4.9 s, with a partial count, and exactly that many bytes arrive.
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

// make receives one open handle and one closed handle.
struct BadCall {
  std::string call;
  FT_STATUS (*make)(FT_HANDLE open, FT_HANDLE closed);
  FT_STATUS status;
};

// BadCall::make is a plain function pointer, so its lambdas cannot capture. The buffers and the
// foreign int are static so that these lambdas can reach them.
TEST(UsbDriverLibrary, BadCallsGetAStatusNeverACrash) {
  static char frame[11] = {};
  static int foreign = 0;
  static FT_DEVICE_LIST_INFO_NODE record{};
  const auto& l = Library();
  const BadCall cases[] = {
      {"count null",
       [](FT_HANDLE, FT_HANDLE) { return Library().FT_CreateDeviceInfoList(nullptr); },
       FT_INVALID_PARAMETER},
      {"list null",
       [](FT_HANDLE, FT_HANDLE) {
         DWORD n = 1;
         return Library().FT_GetDeviceInfoList(nullptr, &n);
       },
       FT_INVALID_PARAMETER},
      {"list count null",
       [](FT_HANDLE, FT_HANDLE) { return Library().FT_GetDeviceInfoList(&record, nullptr); },
       FT_INVALID_PARAMETER},
      {"open key null",
       [](FT_HANDLE, FT_HANDLE) {
         // FT_OpenEx must refuse the null key before it writes through h.
         FT_HANDLE h;
         return Library().FT_OpenEx(nullptr, 1, &h);
       },
       FT_INVALID_PARAMETER},
      {"open handle null",
       [](FT_HANDLE, FT_HANDLE) {
         return Library().FT_OpenEx(const_cast<char*>("QV000002"), 1, nullptr);
       },
       FT_INVALID_PARAMETER},
      {"open by location (4)",
       [](FT_HANDLE, FT_HANDLE) {
         FT_HANDLE h;
         return Library().FT_OpenEx(const_cast<char*>("QV000002"), 4, &h);
       },
       FT_INVALID_PARAMETER},
      {"open flags 3",
       [](FT_HANDLE, FT_HANDLE) {
         FT_HANDLE h;
         return Library().FT_OpenEx(const_cast<char*>("QV000002"), 3, &h);
       },
       FT_INVALID_PARAMETER},
      {"open flags 0",
       [](FT_HANDLE, FT_HANDLE) {
         FT_HANDLE h;
         return Library().FT_OpenEx(const_cast<char*>("QV000002"), 0, &h);
       },
       FT_INVALID_PARAMETER},
      {"write bytes null",
       [](FT_HANDLE h, FT_HANDLE) {
         DWORD w;
         return Library().FT_Write(h, nullptr, 11, &w);
       },
       FT_INVALID_PARAMETER},
      {"write count null",
       [](FT_HANDLE h, FT_HANDLE) { return Library().FT_Write(h, frame, 11, nullptr); },
       FT_INVALID_PARAMETER},
      {"get bit mode null",
       [](FT_HANDLE h, FT_HANDLE) { return Library().FT_GetBitMode(h, nullptr); },
       FT_INVALID_PARAMETER},
      {"get bit mode",
       [](FT_HANDLE h, FT_HANDLE) {
         UCHAR m;
         return Library().FT_GetBitMode(h, &m);
       },
       FT_NOT_SUPPORTED},
      {"set bit mode", [](FT_HANDLE h, FT_HANDLE) { return Library().FT_SetBitMode(h, 0xFF, 1); },
       FT_NOT_SUPPORTED},
  };
  MockUsb usb;
  usb.Add({});
  usb.Add({.port = "3", .serial = "QV000002", .tty = "ttyUSB1"});
  // Opened and closed at once to give a handle that was genuinely issued and is now closed.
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
  // Nothing may have reached the closed handle's device.
  EXPECT_EQ(usb.ReadArrived("ttyUSB1", 50), "");
  EXPECT_EQ(l.FT_Close(open), FT_OK);
  EXPECT_EQ(l.FT_Close(open), FT_INVALID_HANDLE) << "closed twice";
}

// Calls that return within this bound did not wait on another device.
constexpr auto AtOnce = 1s;

// Each call on board b, and each listing, returns at once.
void CallsOnAnotherBoardReturnAtOnce(FT_HANDLE b) {
  std::string frame = Row5Frame;
  const std::pair<const char*, std::function<FT_STATUS()>> calls[] = {
      {"FT_Write on B",
       [&] {
         DWORD n = 0;
         return Library().FT_Write(b, frame.data(), 11, &n);
       }},
      {"FT_SetBaudRate on B", [&] { return Library().FT_SetBaudRate(b, 1200); }},
      {"FT_CreateDeviceInfoList",
       [] {
         DWORD n = 0;
         return Library().FT_CreateDeviceInfoList(&n);
       }},
      {"FT_GetDeviceInfoList",
       [] {
         FT_DEVICE_LIST_INFO_NODE records[2]{};
         DWORD n = 2;
         return Library().FT_GetDeviceInfoList(records, &n);
       }},
  };
  for (const auto& [what, call] : calls) {
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(call(), FT_OK) << what;
    EXPECT_LT(std::chrono::steady_clock::now() - start, AtOnce) << what;
  }
}

// A's 4 MiB write blocks because nobody reads its tty. After 300 ms it must still be waiting, so
// the calls on B run while A's write is under way.
TEST(UsbDriverThreads, AWriteWaitingOnOneBoardHoldsUpNoCallOnAnother) {
  MockUsb usb;
  usb.Add({});  // A: nobody reads its end, so a large write waits for its bound
  usb.Add({.port = "3", .serial = "QV000002", .tty = "ttyUSB1"});
  const FT_HANDLE a = Open("QV000001");
  const FT_HANDLE b = Open("QV000002");
  std::string block(4 << 20, 'x');
  DWORD writtenToA = 0;
  FT_STATUS statusOfA = FT_OTHER_ERROR;
  // Atomic because it is read while the writer thread runs. statusOfA and writtenToA are read only
  // after the join.
  std::atomic<bool> writeToAEnded = false;
  std::thread writer([&] {
    statusOfA = Library().FT_Write(a, block.data(), static_cast<DWORD>(block.size()), &writtenToA);
    writeToAEnded = true;
  });
  std::this_thread::sleep_for(300ms);
  ASSERT_FALSE(writeToAEnded) << "the write to A did not wait";

  CallsOnAnotherBoardReturnAtOnce(b);
  EXPECT_FALSE(writeToAEnded);

  // Closing A ends its write's wait; what was handed over still arrives.
  const auto closing = std::chrono::steady_clock::now();
  // Closing A must end the writer's wait promptly. The write then reports FT_OK with a partial
  // count, and exactly that many bytes arrive.
  EXPECT_EQ(Library().FT_Close(a), FT_OK);
  writer.join();
  EXPECT_LT(std::chrono::steady_clock::now() - closing, AtOnce);
  EXPECT_EQ(statusOfA, FT_OK);
  EXPECT_GT(writtenToA, 0u);
  EXPECT_LT(writtenToA, block.size());
  EXPECT_EQ(usb.ReadArrived("ttyUSB0").size(), writtenToA);
  EXPECT_EQ(usb.ReadArrived("ttyUSB1"), Row5Frame);
  EXPECT_EQ(Library().FT_Close(b), FT_OK);
}

// With 8N2 in force, the pseudo-terminal refuses 7N1, giving FT_IO_ERROR. Both the tty and the
// library's own record of the line must keep 8N2, so the following speed change keeps CS8 |
// CSTOPB.
TEST(UsbDriverLibrary, ALineChangeTheTtyRefusesLeavesTheTtyAsItWas) {
  MockUsb usb;
  usb.Add({});
  const FT_HANDLE handle = Open("QV000001");
  ASSERT_EQ(Library().FT_SetDataCharacteristics(handle, 8, 2, 0), FT_OK);
  const termios before = usb.State("ttyUSB0");
  ASSERT_NE(before.c_cflag & CSTOPB, 0u);
  // A pseudo-terminal keeps 8 bits whatever it is told: 7N1 is refused.
  EXPECT_EQ(Library().FT_SetDataCharacteristics(handle, 7, 0, 0), FT_IO_ERROR);
  const termios after = usb.State("ttyUSB0");
  EXPECT_EQ(after.c_cflag, before.c_cflag);
  EXPECT_EQ(cfgetospeed(&after), cfgetospeed(&before));
  // The library's own record is the old line too: a new speed keeps 8N2.
  EXPECT_EQ(Library().FT_SetBaudRate(handle, 1200), FT_OK);
  const termios now = usb.State("ttyUSB0");
  EXPECT_EQ(cfgetospeed(&now), speed_t{B1200});
  EXPECT_EQ(now.c_cflag & (CSIZE | CSTOPB | PARENB), tcflag_t{CS8 | CSTOPB});
  EXPECT_EQ(Library().FT_Close(handle), FT_OK);
}

// All cases run in order on one handle, so each starts from the previous one's line: the 8N2 case
// runs at 230400, and RTS/CTS at 1200.
TEST(UsbDriverLibrary, EveryLineChangeSetsTheWholeLineOnce) {
  // Speeds with and without a TBaudRate of their own alike: the wire never
  // runs at a speed nobody asked for, not even for a moment.
  struct Case {
    const char* call;
    FT_STATUS (*change)(FT_HANDLE);
    speed_t speed;
  };
  const Case cases[] = {
      {"230400", [](FT_HANDLE h) { return Library().FT_SetBaudRate(h, 230400); }, B230400},
      {"8N2 at 230400", [](FT_HANDLE h) { return Library().FT_SetDataCharacteristics(h, 8, 2, 0); },
       B230400},
      {"50", [](FT_HANDLE h) { return Library().FT_SetBaudRate(h, 50); }, B50},
      {"1200", [](FT_HANDLE h) { return Library().FT_SetBaudRate(h, 1200); }, B1200},
      {"RTS/CTS at 1200",
       [](FT_HANDLE h) { return Library().FT_SetFlowControl(h, 0x0100, 0x11, 0x13); }, B1200},
  };
  MockUsb usb;
  usb.Add({});
  const FT_HANDLE handle = Open("QV000001");
  for (const Case& c : cases) {
    // Starts recording each line set. The take then returns their speeds, and each change must
    // give exactly one set at its target speed.
    testing_support::RecordLineSets();
    EXPECT_EQ(c.change(handle), FT_OK) << c.call;
    EXPECT_EQ(testing_support::TakeRecordedLineSets(), std::vector<speed_t>{c.speed}) << c.call;
  }
  EXPECT_EQ(Library().FT_Close(handle), FT_OK);
}

// A chip with two ttys is listed as two records, with A and B appended to both its description and
// its serial. A device with one interface keeps its plain strings.
TEST(UsbDriverLibrary, EachInterfaceOfAChipIsListedAndOpenedOnItsOwn) {
  MockUsb usb;
  usb.Add({.port = "1",
           .product = "Dual RS232-HS",
           .serial = "FT2X",
           .idProduct = "6010",
           .tty = "ttyUSB0",
           .moreTtys = {"ttyUSB1"}});
  usb.Add({.port = "2", .tty = "ttyUSB2"});  // one interface: listed as ever
  const auto records = List();
  ASSERT_EQ(records.size(), 3u);
  const std::pair<std::string, std::string> listed[] = {
      {"Dual RS232-HS A", "FT2XA"}, {"Dual RS232-HS B", "FT2XB"}, {"Tablica kursow", "QV000001"}};
  for (std::size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(std::string(records[i].Description), listed[i].first) << i;
    EXPECT_EQ(std::string(records[i].SerialNumber), listed[i].second) << i;
  }
  struct Opening {
    const char* key;
    DWORD flags;
    std::string tty;
  };
  const Opening openings[] = {{"FT2XB", FT_OPEN_BY_SERIAL_NUMBER, "ttyUSB1"},
                              {"Dual RS232-HS A", FT_OPEN_BY_DESCRIPTION, "ttyUSB0"},
                              {"QV000001", FT_OPEN_BY_SERIAL_NUMBER, "ttyUSB2"}};
  for (const Opening& o : openings) {
    const FT_HANDLE handle = Open(o.key, o.flags);
    // Writes the key's own bytes, so the matching tty receives text that names the opening and
    // every other tty receives nothing.
    std::string bytes = o.key;
    DWORD written = 0;
    EXPECT_EQ(Library().FT_Write(handle, bytes.data(), static_cast<DWORD>(bytes.size()), &written),
              FT_OK);
    EXPECT_EQ(Library().FT_Close(handle), FT_OK);
    for (const char* tty : {"ttyUSB0", "ttyUSB1", "ttyUSB2"}) {
      EXPECT_EQ(usb.ReadArrived(tty, 50), tty == o.tty ? bytes : "") << o.key << " on " << tty;
    }
  }
  // The chip's bare serial names no single interface, so the open must find nothing.
  FT_HANDLE none = nullptr;
  EXPECT_EQ(Library().FT_OpenEx(const_cast<char*>("FT2X"), FT_OPEN_BY_SERIAL_NUMBER, &none),
            FT_DEVICE_NOT_FOUND);
}

// The injected ENOMEM makes the write's next wait fail. The write must return FT_IO_ERROR at once
// with the count of bytes the tty had already taken.
TEST(UsbDriverLibrary, AWaitThatFailsDuringTheWriteIsAnIoErrorWithTheCountSoFar) {
  MockUsb usb;
  usb.Add({});
  const FT_HANDLE handle = Open("QV000001");
  std::string block(4 << 20, 'x');  // more than the tty takes at once
  DWORD written = 0;
  const auto start = std::chrono::steady_clock::now();
  testing_support::FailNextWritePoll(ENOMEM);
  const FT_STATUS status =
      Library().FT_Write(handle, block.data(), static_cast<DWORD>(block.size()), &written);
  // Resets the injection so later writes are not affected.
  testing_support::FailNextWritePoll(0);
  EXPECT_EQ(status, FT_IO_ERROR);
  EXPECT_LT(std::chrono::steady_clock::now() - start, AtOnce);
  EXPECT_GT(written, 0u);
  EXPECT_LT(written, block.size());
  EXPECT_EQ(Library().FT_Close(handle), FT_OK);
  EXPECT_EQ(usb.ReadArrived("ttyUSB0").size(), written);
}

TEST(UsbDriverLibrary, AForkedChildClosingItsCopyLeavesTheParentsHold) {
  MockUsb usb;
  usb.Add({});
  const FT_HANDLE handle = Open("QV000001");
  const pid_t child = fork();
  // _exit keeps the child from running the test framework's exit handlers. The child's close of
  // its copied handle must succeed without releasing the parent's hold.
  if (child == 0) _exit(Library().FT_Close(handle) == FT_OK ? 0 : 1);
  int status = -1;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  EXPECT_EQ(status, 0);

  // Still held: the lock file and the flock are the parent's.
  FT_HANDLE again = nullptr;
  EXPECT_EQ(Library().FT_OpenEx(const_cast<char*>("QV000001"), FT_OPEN_BY_SERIAL_NUMBER, &again),
            FT_DEVICE_NOT_OPENED);
  EXPECT_EQ(testing_support::ReadFile(BoardLockFile), testing_support::HdbLock(getpid()));
  std::string frame = Row5Frame;
  DWORD written = 0;
  EXPECT_EQ(Library().FT_Write(handle, frame.data(), 11, &written), FT_OK);
  EXPECT_EQ(Library().FT_Close(handle), FT_OK);
  EXPECT_EQ(usb.ReadArrived("ttyUSB0"), Row5Frame);
}

// The open of A performs a line set, which SlowNextLineSet delays by 3000. Calls on B, started 300
// ms into that open, must not wait for it.
TEST(UsbDriverThreads, AnOpenWaitingOnItsDeviceHoldsUpNoCallOnAnother) {
  MockUsb usb;
  usb.Add({});
  usb.Add({.port = "3", .serial = "QV000002", .tty = "ttyUSB1"});
  const FT_HANDLE b = Open("QV000002");
  testing_support::SlowNextLineSet(3000);  // as a slow USB control request
  FT_HANDLE a = nullptr;
  std::thread opener([&] {
    EXPECT_EQ(Library().FT_OpenEx(const_cast<char*>("QV000001"), FT_OPEN_BY_SERIAL_NUMBER, &a),
              FT_OK);
  });
  std::this_thread::sleep_for(300ms);
  CallsOnAnotherBoardReturnAtOnce(b);
  opener.join();
  // The frame comes from the write inside CallsOnAnotherBoardReturnAtOnce.
  EXPECT_EQ(usb.ReadArrived("ttyUSB1"), Row5Frame);
  EXPECT_EQ(Library().FT_Close(a), FT_OK);
  EXPECT_EQ(Library().FT_Close(b), FT_OK);
}

// After fork, only the forking thread exists in the child, so the write under way at the fork
// never finishes there. The child's close must still return, and alarm(10) turns a hang into a
// failed exit status.
TEST(UsbDriverLibrary, AForkedChildClosesAHandleWhoseWriteWasUnderWayAtTheFork) {
  MockUsb usb;
  usb.Add({});  // nobody reads its end, so a large write waits for its bound
  const FT_HANDLE handle = Open("QV000001");
  std::string block(4 << 20, 'x');
  DWORD written = 0;
  std::thread writer([&] {
    Library().FT_Write(handle, block.data(), static_cast<DWORD>(block.size()), &written);
  });
  std::this_thread::sleep_for(300ms);
  const pid_t child = fork();
  if (child == 0) {
    alarm(10);  // a child that hangs ends as a failure
    _exit(Library().FT_Close(handle) == FT_OK ? 0 : 1);
  }
  int status = -1;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
  // The parent's close ends the writer thread's wait, so the join can return.
  EXPECT_EQ(Library().FT_Close(handle), FT_OK);
  writer.join();
}

TEST(UsbDriverLibrary, ATtyHeldByAnotherProcessIsListedAsOpened) {
  using testing_support::LiveProcess;
  const std::string& lockFile = BoardLockFile;
  struct Case {
    const char* holder;
    std::function<std::unique_ptr<LiveProcess>()> hold;
    ULONG flags;
  };
  // Listing reports FT_FLAGS_OPENED only for a live holder. A flock or a live process's lock file
  // sets it; an ended process's lock file, reaped or not, does not; and a FIFO under the lock's
  // name counts as held.
  const Case cases[] = {
      {"nobody", [] { return nullptr; }, 0},
      {"a flock",
       [] {
         return std::make_unique<LiveProcess>([] {
           const int fd = open("/dev/ttyUSB0", O_RDWR | O_NOCTTY | O_NONBLOCK);
           flock(fd, LOCK_EX | LOCK_NB);
         });
       },
       FT_FLAGS_OPENED},
      {"a lock file of a live process",
       [&] {
         auto holder = std::make_unique<LiveProcess>();
         testing_support::WriteLockFile(lockFile, holder->Pid());
         return holder;
       },
       FT_FLAGS_OPENED},
      {"a lock file of an ended process",
       [&] {
         testing_support::WriteLockFile(lockFile, testing_support::EndedProcessId());
         return nullptr;
       },
       0},
      {"a lock file of an ended process not yet reaped",
       [&] {
         // Static so the unreaped process outlives the lambda that returns nullptr; it lasts until
         // the next assignment.
         static std::unique_ptr<testing_support::ZombieProcess> zombie;
         zombie = std::make_unique<testing_support::ZombieProcess>();
         testing_support::WriteLockFile(lockFile, zombie->Pid());
         return nullptr;
       },
       0},
      {"a FIFO under the lock file's name",  // never read: it would hang the listing
       [&] {
         mkfifo(lockFile.c_str(), 0666);
         return nullptr;
       },
       FT_FLAGS_OPENED},
  };
  for (const Case& c : cases) {
    MockUsb usb;
    usb.Add({});
    const auto holder = c.hold();
    EXPECT_EQ(List()[0].Flags, c.flags) << c.holder;
    // Removed so the next case starts without a lock file.
    std::remove(lockFile.c_str());
  }
}

TEST(UsbDriverLockFiles, AnOpenBoardHasItsLockFileUntilItIsClosed) {
  MockUsb usb;
  usb.Add({});
  const FT_HANDLE handle = Open("QV000001");
  // While the handle is open, the lock file holds this process's id in HdbLock's text form.
  EXPECT_EQ(testing_support::ReadFile(BoardLockFile), testing_support::HdbLock(getpid()));
  EXPECT_EQ(Library().FT_Close(handle), FT_OK);
  EXPECT_NE(access(BoardLockFile.c_str(), F_OK), 0) << "left behind";
}

// A lock naming an ended process must not stop the run. The command takes it over, delivers the
// frame and leaves no lock file behind.
TEST(UsbDriverLockFiles, AStaleLockIsTakenOverAndRemovedAfterTheRun) {
  MockUsb usb;
  usb.Add({});
  testing_support::WriteLockFile(BoardLockFile, testing_support::EndedProcessId());
  const Outcome run = RunCommand({"USB", "5", "4.1234", "4.2345"});
  EXPECT_EQ(run.exitCode, 0);
  EXPECT_EQ(usb.ReadArrived("ttyUSB0"), Row5Frame);
  EXPECT_NE(access(BoardLockFile.c_str(), F_OK), 0) << "left behind";
}

}  // namespace
