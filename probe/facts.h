#pragma once
// What tablica-probe found out about the driver library, as plain values.
#include <array>
#include <cstdint>
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "d2xx/d2xx.h"

namespace probe {

// The entries in the order of the driver binding's table.
enum Entry : std::size_t {
#define D2XX_ENTRY_POINT(name, parameters) name,
#include "d2xx/entry_points.def"
  EntryCount
};

inline constexpr std::array<std::string_view, EntryCount> EntryNames = {
#define D2XX_ENTRY_POINT(name, parameters) #name,
#include "d2xx/entry_points.def"
};

struct Call {
  bool made = false;
  d2xx::FT_STATUS status = d2xx::FT_OK;
};

// More records than this are not read.
constexpr d2xx::DWORD MostRecordsListed = 4096;

struct DriverFacts {
  std::string libraryName;  // as asked of the loader
  bool loaded = false;
  std::string libraryPath;  // the file the loader took
  std::uint32_t loadErrorCode = 0;
  std::string loadError;
  bool otherBitness = false;

  std::array<bool, EntryCount> present{};

  Call create;
  d2xx::DWORD count = 0;  // what FT_CreateDeviceInfoList reported
  Call list;
  d2xx::DWORD filled = 0;  // what FT_GetDeviceInfoList wrote back
  std::vector<d2xx::FT_DEVICE_LIST_INFO_NODE> records;  // as many as were given to it

  bool openAsked = false;
  Call open;
  Call close;
};

}  // namespace probe
