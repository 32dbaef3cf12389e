#pragma once
// The phrases the probe's verdict and report share.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "d2xx/d2xx.h"

namespace probe {

// "FT_IO_ERROR"; nullopt for a status that has no name.
std::optional<std::string_view> KnownStatusName(d2xx::FT_STATUS status);
std::string_view StatusName(d2xx::FT_STATUS status);
// "status 3 (FT_DEVICE_NOT_OPENED)"
std::string StatusText(d2xx::FT_STATUS status);
// Printable ASCII as it is, everything else as \xHH.
std::string Escaped(std::string_view bytes);
// Escaped, between double quotes.
std::string Quoted(std::string_view text);
// "device 1" for the first record.
std::string DeviceName(std::size_t index);
std::string_view Description(const d2xx::FT_DEVICE_LIST_INFO_NODE& record);
std::string Hex(std::uint32_t value, int digits);
// The chip a record's Type names: "FT232R", or "type 12" for one without a name here.
std::string ChipName(d2xx::ULONG type);

}  // namespace probe
