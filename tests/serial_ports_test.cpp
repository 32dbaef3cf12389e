// The Linux serial-port listing over a small sysfs and /dev of a test's own.
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "os/serial_ports.h"

namespace {

namespace fs = std::filesystem;

TEST(SerialPortListing, TtySWithHardwareOrALinkAndAdaptersWithoutANumber) {
  const fs::path root = fs::temp_directory_path() / ("tablica-ports-" + std::to_string(getpid()));
  fs::remove_all(root);
  const fs::path sys = root / "sys", dev = root / "dev";
  fs::create_directories(dev);
  const std::pair<const char*, const char*> types[] = {
      {"ttyS0", "4"}, {"ttyS1", "0"}, {"ttyS20", "0"}};
  for (const auto& [name, type] : types) {
    fs::create_directories(sys / name);
    std::ofstream(sys / name / "type") << type << "\n";
  }
  fs::create_directories(sys / "ttyUSB0");
  fs::create_directories(sys / "ttyUSB1");
  for (const char* node :
       {"ttyS0", "ttyS1", "ttyS7", "ttySx", "tty0", "ttyUSB0", "ttyUSB1", "ttyACM0"}) {
    std::ofstream(dev / node).put('\0');
  }
  fs::create_symlink("ttyUSB0", dev / "ttyS20");

  const auto ports = os::ListSerialPortsIn(sys.string(), dev.string());
  std::vector<std::tuple<std::int32_t, std::string, std::string>> seen;
  for (const auto& port : ports) seen.emplace_back(port.number, port.device, port.target);
  const std::string d = dev.string();
  const decltype(seen) expected = {
      {0, d + "/ttyS0", ""},                // a UART behind it
      {7, d + "/ttyS7", ""},                // a node the kernel does not describe
      {20, d + "/ttyS20", d + "/ttyUSB0"},  // an adapter linked to a ttyS name
      {-1, d + "/ttyACM0", ""},
      {-1, d + "/ttyUSB1", ""},
  };
  EXPECT_EQ(seen, expected);
  fs::remove_all(root);
}

}  // namespace
