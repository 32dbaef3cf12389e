#pragma once
#include <cstdint>
#include <string>
#include <vector>

namespace os {

struct SerialPortName {
  std::int32_t number = -1;  // tablica's first argument for it; -1 when it has none
  std::string device;        // "/dev/ttyS0", "COM1"
  std::string target;        // what the name leads to, where the system tells
};

// The serial ports of this machine in number order, then the adapters that
// have no number yet.
std::vector<SerialPortName> ListSerialPorts();

// Linux: the same, read from the given sysfs tty class folder and device
// folder instead of /sys/class/tty and /dev.
std::vector<SerialPortName> ListSerialPortsIn(const std::string& sysClassTty,
                                              const std::string& dev);

}  // namespace os
