#include <windows.h>

#include <algorithm>
#include <vector>

#include "os/serial_ports.h"

namespace os {
namespace {

// n - 1 for "COMn", -1 for any other name.
std::int32_t PortNumber(const char* name) {
  if ((name[0] != 'C' && name[0] != 'c') || (name[1] != 'O' && name[1] != 'o') ||
      (name[2] != 'M' && name[2] != 'm') || name[3] == '\0') {
    return -1;
  }
  std::int32_t n = 0;
  for (const char* c = name + 3; *c != '\0'; ++c) {
    if (*c < '0' || *c > '9' || n > 100000) return -1;
    n = n * 10 + (*c - '0');
  }
  return n - 1;
}

}  // namespace

std::vector<SerialPortName> ListSerialPorts() {
  std::vector<char> names(1 << 16);
  DWORD length = 0;
  for (;;) {
    length = QueryDosDeviceA(nullptr, names.data(), static_cast<DWORD>(names.size()));
    if (length != 0 || GetLastError() != ERROR_INSUFFICIENT_BUFFER || names.size() >= (1u << 24))
      break;
    names.resize(names.size() * 4);
  }
  std::vector<SerialPortName> ports;
  for (const char* name = names.data(); name < names.data() + length && *name != '\0';
       name += std::char_traits<char>::length(name) + 1) {
    const std::int32_t number = PortNumber(name);
    if (number < 0) continue;
    char target[1024] = {};
    const DWORD targetLength = QueryDosDeviceA(name, target, sizeof target);
    ports.push_back({number, name, targetLength != 0 ? std::string(target) : ""});
  }
  std::sort(ports.begin(), ports.end(),
            [](const SerialPortName& a, const SerialPortName& b) { return a.number < b.number; });
  return ports;
}

std::vector<SerialPortName> ListSerialPortsIn(const std::string&, const std::string&) {
  return ListSerialPorts();
}

}  // namespace os
