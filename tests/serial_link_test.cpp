#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <cstdio>
#include <fstream>

#include "board/link.h"
#include "link/serial/comm.h"
#include "link/serial/native_port.h"
#include "os/tty/tty.h"
#include "tests/support/files.h"
#include "tests/support/pseudo_terminal.h"
#include "tests/support/run_tablica.h"

namespace {

using serial::ECommError;
using serial::TComm;
using testing_support::PseudoTerminal;

// The ttys opened here take lock files: never in the machine's /run/lock.
const bool privateLockFolder = testing_support::UsePrivateLockFolder() || (std::abort(), false);

// As the command configures its port.
void Configure(TComm& port, const std::string& deviceName) {
  board::ConfigureBoardLine(port);
  port.SetDeviceName(deviceName);
}

std::string OpenFailure(const std::string& deviceName) {
  TComm port;
  Configure(port, deviceName);
  try {
    port.Open();
  } catch (const ECommError& error) {
    return error.Message();
  }
  return "opened";
}

std::size_t OpenDescriptors() { return testing_support::OpenDescriptorsOf(getpid()).size(); }

TEST(SerialDevicePath, MapsComNumbersToTtySDevices) {
  // An empty path: a COM name that names no port, and no file either.
  const std::pair<std::string, std::string> cases[] = {
      {"\\\\.\\COM1", "/dev/ttyS0"},
      {"\\\\.\\COM10", "/dev/ttyS9"},
      {"\\\\.\\COM34", "/dev/ttyS33"},
      {"\\\\.\\COM1000000000", "/dev/ttyS999999999"},
      {"\\\\.\\COM2147483647", "/dev/ttyS2147483646"},
      {"\\\\.\\COM2147483648", ""},
      {"\\\\.\\COM99999999999999999999", ""},
      {"\\\\.\\COM0", ""},
      {"\\\\.\\COM01", ""},
      {"\\\\.\\COM", ""},
      {"\\\\.\\COM1x", ""},
      {"\\\\.\\COM+1", ""},
      {"\\\\.\\COM-1", ""},
      {"/dev/pts/3", "/dev/pts/3"},
      {"Com2", "Com2"}};
  for (const auto& [name, path] : cases) EXPECT_EQ(serial::native::DevicePath(name), path) << name;
}

TEST(SerialDevicePath, ALargeComNumberNeverOpensAFileOfTheCurrentFolder) {
  char folder[] = "/tmp/tablica-cwd-XXXXXX";
  ASSERT_NE(mkdtemp(folder), nullptr);
  const std::string name = "\\\\.\\COM1000000000";
  const std::string decoy = std::string(folder) + "/" + name;
  close(open(decoy.c_str(), O_CREAT | O_WRONLY, 0600));
  char previous[4096];
  ASSERT_NE(getcwd(previous, sizeof previous), nullptr);
  ASSERT_EQ(chdir(folder), 0);
  const std::string failure = OpenFailure(name);
  ASSERT_EQ(chdir(previous), 0);
  std::remove(decoy.c_str());
  rmdir(folder);
  EXPECT_EQ(failure, "Error accessing specified device (Error: 2) ");
}

// The device's answer to a line it was given; pseudo-terminals keep all of it,
// so the refusals real drivers make are shown on the comparison itself.
TEST(SerialLineCheck, ASubstitutedSpeedOrFramingIsARefusal) {
  termios asked{};
  cfsetospeed(&asked, B1200);
  cfsetispeed(&asked, B1200);
  asked.c_cflag |= CS8 | CREAD | CLOCAL;
  struct Case {
    const char* what;
    void (*change)(termios&);
    bool took;
  };
  const Case cases[] = {
      {"kept", [](termios&) {}, true},
      {"other flags differ",
       [](termios& t) {
         t.c_cflag &= ~CLOCAL;
         t.c_iflag |= IXON;
       },
       true},
      {"speed substituted",
       [](termios& t) {
         cfsetospeed(&t, B9600);
         cfsetispeed(&t, B9600);
       },
       false},
      {"input speed only", [](termios& t) { cfsetispeed(&t, B2400); }, false},
      {"seven bits", [](termios& t) { t.c_cflag = (t.c_cflag & ~CSIZE) | CS7; }, false},
      {"parity added", [](termios& t) { t.c_cflag |= PARENB; }, false},
      {"mark parity", [](termios& t) { t.c_cflag |= PARENB | PARODD | CMSPAR; }, false},
      {"two stop bits", [](termios& t) { t.c_cflag |= CSTOPB; }, false},
  };
  for (const Case& c : cases) {
    termios granted = asked;
    c.change(granted);
    EXPECT_EQ(os::tty::LineTook(asked, granted), c.took) << c.what;
  }
}

TEST(SerialLink, OpenReplacesTheLineStateWithRaw1200Baud8N1) {
  PseudoTerminal pty;
  termios cooked = pty.State();
  cooked.c_cflag |= CRTSCTS | PARENB | CSTOPB;
  cooked.c_iflag |= IXON | IXOFF | IXANY | ICRNL | INPCK | ISTRIP;
  cooked.c_oflag |= OPOST | ONLCR;
  cfsetospeed(&cooked, B9600);
  cfsetispeed(&cooked, B9600);
  pty.SetState(cooked);

  TComm port;
  Configure(port, pty.SlavePath());
  port.Open();
  const termios s = pty.State();
  EXPECT_EQ(cfgetospeed(&s), speed_t{B1200});
  EXPECT_EQ(cfgetispeed(&s), speed_t{B1200});
  EXPECT_EQ(s.c_cflag & CSIZE, tcflag_t{CS8});
  EXPECT_EQ(s.c_cflag & (PARENB | CSTOPB | CRTSCTS), 0u);
  EXPECT_EQ(s.c_cflag & (CREAD | CLOCAL), tcflag_t{CREAD | CLOCAL});
  EXPECT_EQ(s.c_iflag & (IXON | IXOFF | IXANY | INPCK | ISTRIP | PARMRK | ICRNL | INLCR | IGNCR),
            0u);
  EXPECT_EQ(s.c_oflag & OPOST, 0u);
  EXPECT_EQ(s.c_lflag & (ICANON | ECHO | ISIG | IEXTEN), 0u);
  EXPECT_EQ(s.c_cc[VMIN], 0);
  EXPECT_EQ(s.c_cc[VTIME], 0);
  EXPECT_EQ(s.c_cc[VSTART], 17);
  EXPECT_EQ(s.c_cc[VSTOP], 19);
}

TEST(SerialLink, EveryByteArrivesUnchanged) {
  PseudoTerminal pty;
  TComm port;
  Configure(port, pty.SlavePath());
  port.Open();
  // Line ends, XON/XOFF, NUL and DEL would all be touched by a cooked line.
  const std::string frame("\x0a\x0d\x00\x11\x13\x7f\x03\x04\x1a\xff\x0d", 11);
  EXPECT_EQ(port.Write(frame.data(), 11), 11);
  port.Close();
  EXPECT_EQ(pty.ReadArrived(), frame);
}

TEST(SerialLink, ASecondOpenerIsRefusedWhileThePortIsOpen) {
  PseudoTerminal pty;
  TComm first;
  Configure(first, pty.SlavePath());
  first.Open();
  TComm second;
  Configure(second, pty.SlavePath());
  try {
    second.Open();
    FAIL() << "second open succeeded";
  } catch (const ECommError& error) {
    // flock refuses every opener (11); TIOCEXCL refuses others than root (16).
    EXPECT_TRUE(error.Code() == EWOULDBLOCK || error.Code() == EBUSY) << error.Code();
    EXPECT_EQ(error.Message(),
              "Error accessing specified device (Error: " + std::to_string(error.Code()) + ") ");
  }
  // The refusal leaves the second port closed: it opens once the first lets go.
  first.Close();
  EXPECT_NO_THROW(second.Open());
}

TEST(SerialLink, ReleaseClosesAnOpenPortAndFreesIt) {
  PseudoTerminal pty;
  const std::size_t before = OpenDescriptors();
  {
    TComm port;
    Configure(port, pty.SlavePath());
    port.Open();
    EXPECT_EQ(OpenDescriptors(), before + 1);
  }
  EXPECT_EQ(OpenDescriptors(), before);
  TComm again;
  Configure(again, pty.SlavePath());
  EXPECT_NO_THROW(again.Open());
}

TEST(SerialLink, ClosingKeepsWhatWasWritten) {
  PseudoTerminal pty;
  {
    TComm port;
    Configure(port, pty.SlavePath());
    port.Open();
    port.Write("\x20\0\0\0\0\0\0\0\0\0\0", 11);
  }
  EXPECT_EQ(pty.ReadArrived(), std::string("\x20\0\0\0\0\0\0\0\0\0\0", 11));
}

TEST(SerialLink, OpenFailuresNameTheStepAndTheCode) {
  const testing_support::TemporaryFile file;
  const std::string& regular = file.Path();
  const std::pair<std::string, std::string> cases[] = {
      {"/nonexistent/ttyS0", "Error accessing specified device (Error: 2) "},
      {regular, "Invalid device handle, access denied (Error: -1) "},
      {"/tmp", "Error accessing specified device (Error: 21) "},
      {"/dev/null", "Error updating CommTimeouts (Error: 25) "},
  };
  for (const auto& [path, message] : cases) EXPECT_EQ(OpenFailure(path), message) << path;
}

TEST(SerialLink, AFailureAfterTheDeviceKindLeavesThePortOpenForRelease) {
  const std::size_t before = OpenDescriptors();
  {
    TComm port;
    Configure(port, "/dev/null");
    EXPECT_THROW(port.Open(), ECommError);
    EXPECT_EQ(OpenDescriptors(), before + 1);
  }
  EXPECT_EQ(OpenDescriptors(), before);
}

TEST(SerialLink, ARegularFileIsReleasedAtOnce) {
  const testing_support::TemporaryFile file;
  const std::string& regular = file.Path();
  const std::size_t before = OpenDescriptors();
  TComm port;
  Configure(port, regular);
  EXPECT_THROW(port.Open(), ECommError);
  EXPECT_EQ(OpenDescriptors(), before);
}

TEST(SerialLink, ALineTheDeviceCannotTakeFailsTheLineSettings) {
  // termios has no 14400 or 56000 bit/s; a Linux pseudo-terminal takes every
  // tcsetattr but keeps 8 bits without parity, as a driver that substitutes
  // a character size would.
  struct Case {
    const char* what;
    void (*change)(TComm&);
  };
  const Case cases[] = {
      {"14400 bit/s", [](TComm& p) { p.SetBaudRate(serial::br14400); }},
      {"56000 bit/s", [](TComm& p) { p.SetBaudRate(serial::br56000); }},
      {"7 data bits", [](TComm& p) { p.SetDatabits(serial::da7); }},
      {"even parity", [](TComm& p) { p.SetParity(serial::paEven); }},
  };
  for (const Case& c : cases) {
    PseudoTerminal pty;
    TComm port;
    Configure(port, pty.SlavePath());
    c.change(port);
    try {
      port.Open();
      ADD_FAILURE() << c.what << ": opened";
    } catch (const ECommError& error) {
      EXPECT_EQ(error.Message(), "Error updating DataControlBlock (Error: 22) ") << c.what;
    }
  }
}

TEST(SerialLink, EachRateTermiosHasOpensTheLineAtThatSpeed) {
  using namespace serial;
  const std::pair<TBaudRate, speed_t> cases[] = {
      {br110, B110},     {br300, B300},     {br600, B600},       {br1200, B1200},
      {br2400, B2400},   {br4800, B4800},   {br9600, B9600},     {br19200, B19200},
      {br38400, B38400}, {br57600, B57600}, {br115200, B115200},
  };
  for (const auto& [rate, speed] : cases) {
    PseudoTerminal pty;
    TComm port;
    Configure(port, pty.SlavePath());
    port.SetBaudRate(rate);
    port.Open();
    const termios s = pty.State();
    EXPECT_EQ(cfgetospeed(&s), speed) << rate;
    EXPECT_EQ(cfgetispeed(&s), speed) << rate;
  }
}

TEST(SerialLink, AnOpenPortRefusesASecondOpenAndANewDevice) {
  PseudoTerminal pty;
  TComm port;
  Configure(port, pty.SlavePath());
  port.Open();
  const std::string refused = "Port already assigned (open) (Error: -1) ";
  try {
    port.Open();
    FAIL();
  } catch (const ECommError& error) {
    EXPECT_EQ(error.Message(), refused);
  }
  EXPECT_THROW(port.SetDeviceName("/dev/other"), ECommError);
  EXPECT_THROW(port.SetReadBufSize(1), ECommError);
  EXPECT_THROW(port.SetWriteBufSize(1), ECommError);
  EXPECT_NO_THROW(port.SetDeviceName(pty.SlavePath()));
  EXPECT_NO_THROW(port.SetBaudRate(serial::br9600));
}

TEST(SerialLink, AWriteTheLineDoesNotTakeReturnsMinusOneAfterTheTimeout) {
  PseudoTerminal pty;
  TComm port;
  Configure(port, pty.SlavePath());
  port.Open();
  pty.FillUp();
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(port.Write("01234567890", 11), -1);
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(300));
}

TEST(SerialLink, APortGivenOnlyItsDeviceOpens9600Baud8N1KeepsTheHandshakeAndWaitsASecond) {
  // What a port of the component's defaults puts on the line; the command
  // sets all of these itself, other users of the port may not.
  PseudoTerminal pty;
  termios before = pty.State();
  before.c_cflag |= CRTSCTS | PARENB | CSTOPB;
  before.c_iflag |= IXON | IXOFF;
  cfsetospeed(&before, B2400);
  cfsetispeed(&before, B2400);
  pty.SetState(before);

  TComm port;
  EXPECT_NO_THROW(port.Close());  // a port never opened has nothing to close
  port.SetDeviceName(pty.SlavePath());
  port.Open();
  const termios s = pty.State();
  EXPECT_EQ(cfgetospeed(&s), speed_t{B9600});
  EXPECT_EQ(cfgetispeed(&s), speed_t{B9600});
  EXPECT_EQ(s.c_cflag & (CSIZE | PARENB | CSTOPB), tcflag_t{CS8});
  EXPECT_EQ(s.c_cflag & CRTSCTS, tcflag_t{CRTSCTS});
  EXPECT_EQ(s.c_iflag & (IXON | IXOFF), tcflag_t{IXON | IXOFF});

  pty.FillUp();
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(port.Write("01234567890", 11), -1);
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(1000));
}

}  // namespace
