#include "driver/device_list.h"

#include <algorithm>
#include <charconv>
#include <cstring>
#include <tuple>

namespace driver {

using namespace d2xx;
namespace {

constexpr std::size_t SerialWidth = sizeof(FT_DEVICE_LIST_INFO_NODE::SerialNumber);
constexpr std::size_t DescriptionWidth = sizeof(FT_DEVICE_LIST_INFO_NODE::Description);

// Unparsable or out of range: the fallback.
std::uint32_t Number(std::string_view text, int base, std::uint32_t fallback) {
  std::uint32_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value, base);
  return error == std::errc() && end == text.data() + text.size() && !text.empty() ? value
                                                                                   : fallback;
}

// "1.10" as {1, 10}, so that port 10 comes after port 2 as it does on the
// hub; a part that is no number comes last.
std::vector<std::uint32_t> PortNumbers(std::string_view portPath) {
  std::vector<std::uint32_t> ports;
  if (portPath.empty()) return ports;
  for (std::size_t start = 0; start <= portPath.size();) {
    const std::size_t end = std::min(portPath.find('.', start), portPath.size());
    ports.push_back(Number(portPath.substr(start, end - start), 10, ~std::uint32_t{0}));
    start = end + 1;
  }
  return ports;
}

std::string Listed(std::string_view bytes, std::size_t width, std::string_view suffix) {
  bytes = bytes.substr(0, bytes.find('\0'));
  return std::string(bytes.substr(0, width - 1 - suffix.size())).append(suffix);
}

std::string Letter(const UsbTty& tty, std::string_view before) {
  return tty.interfaceLetter != 0 ? std::string(before) + tty.interfaceLetter : "";
}

}  // namespace

bool MayBeOnUsb(std::string_view classLinkTarget) {
  for (std::size_t at = classLinkTarget.find("/usb"); at != std::string_view::npos;
       at = classLinkTarget.find("/usb", at + 1)) {
    std::size_t end = at + 4;
    while (end < classLinkTarget.size() && classLinkTarget[end] >= '0' &&
           classLinkTarget[end] <= '9')
      ++end;
    if (end > at + 4 && end < classLinkTarget.size() && classLinkTarget[end] == '/') return true;
  }
  return false;
}

void SortForListing(std::vector<UsbTty>& ttys) {
  constexpr std::uint32_t last = ~std::uint32_t{0};
  std::stable_sort(ttys.begin(), ttys.end(), [](const UsbTty& a, const UsbTty& b) {
    return std::forward_as_tuple(Number(a.busNumber, 10, last), PortNumbers(a.portPath), a.usbPath,
                                 Number(a.interfaceNumber, 16, last), a.node) <
           std::forward_as_tuple(Number(b.busNumber, 10, last), PortNumbers(b.portPath), b.usbPath,
                                 Number(b.interfaceNumber, 16, last), b.node);
  });
}

void LetterInterfaces(std::vector<UsbTty>& ttys) {
  for (std::size_t first = 0; first < ttys.size();) {
    std::size_t end = first + 1;
    while (end < ttys.size() && ttys[end].usbPath == ttys[first].usbPath) ++end;
    for (std::size_t i = first; i < end; ++i) {
      ttys[i].interfaceLetter = end - first > 1 ? static_cast<char>('A' + (i - first)) : 0;
    }
    first = end;
  }
}

void CopyField(char* field, std::size_t width, std::string_view bytes) {
  std::memset(field, 0, width);
  if (width == 0) return;
  const std::size_t size = std::min(bytes.size(), width - 1);
  std::memcpy(field, bytes.data(), size);
}

std::string ListedSerial(const UsbTty& tty) {
  return Listed(tty.serial, SerialWidth, Letter(tty, ""));
}

std::string ListedDescription(const UsbTty& tty) {
  return Listed(tty.product, DescriptionWidth, Letter(tty, " "));
}

DWORD LocationId(std::string_view busNumber, std::string_view portPath) {
  std::uint64_t id = Number(busNumber, 10, 0);
  if (id == 0 || id > 15 || portPath.empty()) return 0;
  for (std::size_t start = 0; start <= portPath.size();) {
    std::size_t end = portPath.find('.', start);
    if (end == std::string_view::npos) end = portPath.size();
    const std::uint32_t port = Number(portPath.substr(start, end - start), 10, 16);
    if (port > 15) return 0;
    id = id << 4 | port;
    if (id > 0xFFFFFFFFu) return 0;
    start = end + 1;
  }
  return static_cast<DWORD>(id);
}

ULONG DeviceType(std::uint16_t vendorId, std::uint16_t productId) {
  if (vendorId != 0x0403) return FT_DEVICE_UNKNOWN;
  switch (productId) {
#define D2XX_CHIP_TYPE(name, type, productId, chip)                                                \
  case productId:                                                                                  \
    return name;
#include "d2xx/chip_types.def"
  default:
    return FT_DEVICE_UNKNOWN;
  }
}

FT_DEVICE_LIST_INFO_NODE RecordOf(const UsbTty& tty, bool openedByAnyone) {
  FT_DEVICE_LIST_INFO_NODE record{};
  const auto vendorId = static_cast<std::uint16_t>(Number(tty.idVendor, 16, 0) & 0xFFFF);
  const auto productId = static_cast<std::uint16_t>(Number(tty.idProduct, 16, 0) & 0xFFFF);
  record.Flags = (openedByAnyone ? FT_FLAGS_OPENED : 0) |
                 (Number(tty.speed, 10, 0) >= 480 ? FT_FLAGS_HISPEED : 0);
  record.Type = DeviceType(vendorId, productId);
  record.ID = static_cast<ULONG>(vendorId) << 16 | productId;
  record.LocId = LocationId(tty.busNumber, tty.portPath);
  // A single interface's fields keep every byte, those after a NUL included.
  const bool lettered = tty.interfaceLetter != 0;
  CopyField(record.SerialNumber, SerialWidth, lettered ? ListedSerial(tty) : tty.serial);
  CopyField(record.Description, DescriptionWidth, lettered ? ListedDescription(tty) : tty.product);
  record.ftHandle = nullptr;
  return record;
}

int FirstMatch(const std::vector<UsbTty>& ttys, DWORD flags, std::string_view key) {
  if (key.empty()) return -1;
  for (std::size_t i = 0; i < ttys.size(); ++i) {
    const std::string listed =
        flags == FT_OPEN_BY_SERIAL_NUMBER ? ListedSerial(ttys[i]) : ListedDescription(ttys[i]);
    if (listed == key) return static_cast<int>(i);
  }
  return -1;
}

}  // namespace driver
