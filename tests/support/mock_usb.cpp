#include "tests/support/mock_usb.h"

#include "tests/support/pseudo_terminal.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>
#include <umockdev.h>

#include <cerrno>
#include <cstdio>
#include <stdexcept>

namespace testing_support {
namespace {

std::string Hex(const std::string& bytes) {
  std::string text;
  for (const char c : bytes) {
    char pair[3];
    std::snprintf(pair, sizeof pair, "%02X", static_cast<unsigned char>(c));
    text += pair;
  }
  return text;
}

}  // namespace

std::string UsbDevicePath(const UsbSerial& device) {
  return "/sys/devices/pci0000:00/0000:00:14.0/usb1/1-" + device.port;
}

std::string UsbSerialRecord(const UsbSerial& device) {
  const std::string usb = UsbDevicePath(device).substr(4);
  std::string record =
      "P: " + usb + "\nE: SUBSYSTEM=usb\nE: DEVTYPE=usb_device\nA: idVendor=" + device.idVendor +
      "\nA: idProduct=" + device.idProduct + "\nA: busnum=1\nA: devpath=" + device.port +
      "\nA: speed=" + device.speed + "\n";
  // Hex keeps every byte, blanks and non-ASCII included.
  if (device.product) record += "H: product=" + Hex(*device.product) + "\n";
  if (device.serial) record += "H: serial=" + Hex(*device.serial) + "\n";
  std::vector<std::string> ttys{device.tty};
  ttys.insert(ttys.end(), device.moreTtys.begin(), device.moreTtys.end());
  for (std::size_t number = 0; number < ttys.size(); ++number) {
    const std::string& tty = ttys[number];
    const std::string interface = usb + "/1-" + device.port + ":1." + std::to_string(number);
    char hexNumber[24];
    std::snprintf(hexNumber, sizeof hexNumber, "%02zx", number);
    record += "\nP: " + interface +
              "\nE: SUBSYSTEM=usb\nE: DEVTYPE=usb_interface\nA: bInterfaceNumber=" + hexNumber +
              "\n\n";
    record += "P: " + interface + "/" + tty + "/tty/" + tty + "\nN: " + tty +
              "\nE: SUBSYSTEM=tty\nE: DEVNAME=/dev/" + tty + "\n";
  }
  return record;
}

MockUsb::MockUsb() : bed_(umockdev_testbed_new()) {}

MockUsb::~MockUsb() { g_object_unref(bed_); }

void MockUsb::Add(const UsbSerial& device) {
  GError* error = nullptr;
  if (!umockdev_testbed_add_from_string(bed_, UsbSerialRecord(device).c_str(), &error)) {
    const std::string message = error->message;
    g_error_free(error);
    throw std::runtime_error("umockdev: " + message);
  }
}

void MockUsb::AddPlainTty(const std::string& name) {
  GError* error = nullptr;
  const std::string record = "P: /devices/platform/serial8250/tty/" + name + "\nN: " + name +
                             "\nE: SUBSYSTEM=tty\nE: DEVNAME=/dev/" + name + "\n";
  if (!umockdev_testbed_add_from_string(bed_, record.c_str(), &error)) {
    g_error_free(error);
    throw std::runtime_error("umockdev: plain tty");
  }
}

int MockUsb::Line(const std::string& tty) const {
  return umockdev_testbed_get_dev_fd(bed_, ("/dev/" + tty).c_str());
}

std::string MockUsb::ReadArrived(const std::string& tty, int timeoutMs) const {
  const int line = Line(tty);
  fcntl(line, F_SETFL, fcntl(line, F_GETFL) | O_NONBLOCK);
  return ReadArrivedOn(line, timeoutMs);
}

termios MockUsb::State(const std::string& tty) const {
  // On the master side the kernel answers with the tty's own state.
  termios state{};
  tcgetattr(Line(tty), &state);
  return state;
}

void MockUsb::Unplug(const UsbSerial& device) {
  const int line = Line(device.tty);
  umockdev_testbed_remove_device(bed_, UsbDevicePath(device).c_str());
  // The bed closes its descriptor itself later: /dev/null takes its place,
  // and the pseudo-terminal's master goes, which hangs its tty up.
  const int nothing = open("/dev/null", O_RDWR | O_CLOEXEC);
  dup2(nothing, line);
  close(nothing);
}

}  // namespace testing_support
