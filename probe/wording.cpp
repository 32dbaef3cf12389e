#include "probe/wording.h"

#include <cstdio>
#include <iterator>

#include "link/usb/ftdi.h"

namespace probe {

std::optional<std::string_view> KnownStatusName(d2xx::FT_STATUS status) {
  switch (status) {
#define D2XX_STATUS(name, value)                                                                   \
  case d2xx::name:                                                                                 \
    return #name;
#include "d2xx/statuses.def"
  default:
    return std::nullopt;
  }
}

std::string_view StatusName(d2xx::FT_STATUS status) {
  return KnownStatusName(status).value_or("unknown status");
}

std::string StatusText(d2xx::FT_STATUS status) {
  return "status " + std::to_string(status) + " (" + std::string(StatusName(status)) + ")";
}

std::string Escaped(std::string_view bytes) {
  std::string text;
  for (const char c : bytes) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte >= 32 && byte < 127 && c != '"' && c != '\\') {
      text += c;
    } else {
      text += "\\x" + Hex(byte, 2);
    }
  }
  return text;
}

std::string Quoted(std::string_view text) { return "\"" + Escaped(text) + "\""; }

std::string DeviceName(std::size_t index) { return "device " + std::to_string(index + 1); }

std::string_view Description(const d2xx::FT_DEVICE_LIST_INFO_NODE& record) {
  return ftdi::FieldText(record.Description, sizeof record.Description);
}

std::string Hex(std::uint32_t value, int digits) {
  char text[16];
  std::snprintf(text, sizeof text, "%0*x", digits, value);
  return text;
}

std::string ChipName(d2xx::ULONG type) {
  switch (type) {
#define D2XX_CHIP_TYPE(name, type, productId, chip)                                                \
  case d2xx::name:                                                                                 \
    return chip;
#include "d2xx/chip_types.def"
  case d2xx::FT_DEVICE_UNKNOWN:
    return "unknown";
  default:
    return "type " + std::to_string(type);
  }
}

}  // namespace probe
