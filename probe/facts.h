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
enum class Entry : std::size_t {
#define D2XX_ENTRY_POINT(name, parameters) name,
#include "d2xx/entry_points.def"
};

// Every entry, in the table's order.
inline constexpr std::array Entries = {
#define D2XX_ENTRY_POINT(name, parameters) Entry::name,
#include "d2xx/entry_points.def"
};
inline constexpr std::size_t EntryCount = Entries.size();

// One value for each entry point, indexed by the entry.
template <typename Value> struct PerEntry {
  std::array<Value, EntryCount> values{};

  constexpr Value& operator[](Entry entry) { return values[static_cast<std::size_t>(entry)]; }
  constexpr const Value& operator[](Entry entry) const {
    return values[static_cast<std::size_t>(entry)];
  }
};

inline constexpr PerEntry<std::string_view> EntryNames = {{
#define D2XX_ENTRY_POINT(name, parameters) #name,
#include "d2xx/entry_points.def"
}};

struct Call {
  bool made = false;
  d2xx::FT_STATUS status = d2xx::FT_OK;
};

// More records than this are not read.
constexpr d2xx::DWORD MostRecordsListed = 4096;

// Who holds a tty, as far as its lock file or /proc/locks tells.
struct TtyHolder {
  int pid = 0;          // 0 where the lock tells none
  std::string program;  // /proc/PID/comm; empty where it cannot be read
  std::string seenIn;   // the lock file, or "/proc/locks"
};

// The tty of the board a run would open, as the driver library finds it
// (the same listing, the same match by serial number), looked at without
// opening it.
struct BoardTty {
  bool looked = false;    // this build can look: Linux with the driver library's listing
  bool listed = false;    // a USB tty of this machine has the board's serial number
  bool vanished = false;  // listed before the open, no longer after it failed
  std::string node;
  bool exists = false;
  bool mayOpen = false;  // read and write, for this process
  std::string user;      // this process's user
  std::string owner, group;
  std::uint32_t mode = 0;       // st_mode
  bool userInGroup = false;     // the group database lists the user in the tty's group
  bool sessionInGroup = false;  // this process has the tty's group
  bool held = false;
  TtyHolder holder;
};

struct DriverFacts {
  std::string libraryName;  // as asked of the loader
  bool loaded = false;
  std::string libraryPath;  // the file the loader took
  std::uint32_t loadErrorCode = 0;
  std::string loadError;
  bool otherBitness = false;

  PerEntry<bool> present{};

  Call create;
  d2xx::DWORD count = 0;  // what FT_CreateDeviceInfoList reported
  Call list;
  d2xx::DWORD filled = 0;                               // what FT_GetDeviceInfoList wrote back
  std::vector<d2xx::FT_DEVICE_LIST_INFO_NODE> records;  // as many as were given to it

  bool openAsked = false;
  Call open;
  Call close;

  BoardTty boardTty;  // looked at when there is a board to open
};

}  // namespace probe
