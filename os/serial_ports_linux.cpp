#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <fstream>

#include "os/serial_ports.h"

namespace os {
namespace {

std::string InFolder(const std::string& folder, const std::string& name) {
  std::string path = folder;
  path += '/';
  path += name;
  return path;
}

std::vector<std::string> Entries(const std::string& folder) {
  std::vector<std::string> names;
  if (DIR* dir = opendir(folder.c_str())) {
    while (const dirent* entry = readdir(dir)) names.emplace_back(entry->d_name);
    closedir(dir);
  }
  std::sort(names.begin(), names.end());
  return names;
}

// n for "ttySn", -1 for any other name.
std::int32_t PortNumber(const std::string& name) {
  const std::string prefix = "ttyS";
  if (name.size() <= prefix.size() || name.size() > prefix.size() + 4 ||
      name.compare(0, prefix.size(), prefix) != 0) {
    return -1;
  }
  std::int32_t n = 0;
  for (std::size_t i = prefix.size(); i < name.size(); ++i) {
    if (name[i] < '0' || name[i] > '9') return -1;
    n = n * 10 + (name[i] - '0');
  }
  return n;
}

bool IsAdapter(const std::string& name) {
  return name.rfind("ttyUSB", 0) == 0 || name.rfind("ttyACM", 0) == 0;
}

// The kernel makes every ttySn whether or not a UART is there; type 0 says none is.
bool HasNoUart(const std::string& sysClassTty, const std::string& name) {
  std::ifstream type(InFolder(InFolder(sysClassTty, name), "type"));
  std::string value;
  return type >> value && value == "0";
}

std::string LinkTarget(const std::string& path) {
  char target[PATH_MAX];
  const ssize_t n = readlink(path.c_str(), target, sizeof target);
  if (n <= 0) return "";
  std::string text(target, static_cast<std::size_t>(n));
  if (text[0] != '/') text = path.substr(0, path.rfind('/') + 1) + text;
  return text;
}

}  // namespace

std::vector<SerialPortName> ListSerialPortsIn(const std::string& sysClassTty,
                                              const std::string& dev) {
  std::vector<SerialPortName> ports;
  std::vector<std::string> linked;
  for (const std::string& name : Entries(dev)) {
    const std::int32_t number = PortNumber(name);
    if (number < 0) continue;
    const std::string path = InFolder(dev, name);
    struct stat info {};
    if (lstat(path.c_str(), &info) != 0) continue;
    if (S_ISLNK(info.st_mode)) {
      ports.push_back({number, path, LinkTarget(path)});
      linked.push_back(ports.back().target.substr(ports.back().target.rfind('/') + 1));
    } else if (!HasNoUart(sysClassTty, name)) {
      ports.push_back({number, path, ""});
    }
  }
  std::sort(ports.begin(), ports.end(),
            [](const SerialPortName& a, const SerialPortName& b) { return a.number < b.number; });

  // Adapters the kernel knows, and those only the device folder shows.
  std::vector<std::string> adapters;
  for (const std::string& folder : {sysClassTty, dev}) {
    for (const std::string& name : Entries(folder)) {
      if (IsAdapter(name)) adapters.push_back(name);
    }
  }
  std::sort(adapters.begin(), adapters.end());
  adapters.erase(std::unique(adapters.begin(), adapters.end()), adapters.end());
  for (const std::string& name : adapters) {
    if (std::find(linked.begin(), linked.end(), name) != linked.end()) continue;
    ports.push_back({-1, InFolder(dev, name), ""});
  }
  return ports;
}

std::vector<SerialPortName> ListSerialPorts() {
  return ListSerialPortsIn("/sys/class/tty", "/dev");
}

}  // namespace os
