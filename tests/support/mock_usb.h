#pragma once
// USB-serial devices mocked by umockdev: sysfs, udev and a pseudo-terminal
// behind each tty, for this process and the programs it starts (both under
// libumockdev-preload).
#include <termios.h>

#include <optional>
#include <string>
#include <vector>

typedef struct _UMockdevTestbed UMockdevTestbed;

namespace testing_support {

struct UsbSerial {
  std::string port = "2";                                 // hub port path below bus 1: "2", "1.4"
  std::optional<std::string> product = "Tablica kursow";  // raw bytes; nullopt: none
  std::optional<std::string> serial = "QV000001";
  std::string idVendor = "0403", idProduct = "6001";
  std::string tty = "ttyUSB0";
  std::string speed = "12";
  // The ttys of further interfaces (1, 2, ...) of the same device.
  std::vector<std::string> moreTtys;
};

// The text fixture umockdev reads: the USB device, its interfaces, their ttys.
std::string UsbSerialRecord(const UsbSerial& device);

class MockUsb {
public:
  MockUsb();
  ~MockUsb();
  MockUsb(const MockUsb&) = delete;
  MockUsb& operator=(const MockUsb&) = delete;

  void Add(const UsbSerial& device);
  // A tty with no USB device above it.
  void AddPlainTty(const std::string& name);
  // The test's end of /dev/<tty>: what the program writes arrives here, and
  // its termios state is the tty's.
  int Line(const std::string& tty) const;
  std::string ReadArrived(const std::string& tty, int timeoutMs = 200) const;
  termios State(const std::string& tty) const;
  // As an unplugged board: gone from sysfs and udev, and its tty hung up.
  void Unplug(const UsbSerial& device);

private:
  UMockdevTestbed* bed_;
};

std::string UsbDevicePath(const UsbSerial& device);

}  // namespace testing_support
