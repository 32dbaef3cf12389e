#pragma once
// The handles this library gave out. A handle is a number, never an address:
// a foreign or stale one is refused without anything being read through it.
#include <string>

#include "driver/line.h"
#include "os/tty/tty.h"

namespace driver {

struct OpenDevice {
  os::tty::Tty* tty;
  std::string node;
  os::tty::LineSettings line;
};

// nullptr when every slot is taken.
FT_HANDLE AddDevice(const OpenDevice& device);
// nullptr for a handle not given out or already removed.
OpenDevice* FindDevice(FT_HANDLE handle);
void RemoveDevice(FT_HANDLE handle);
bool IsOpenHere(const std::string& node);

}  // namespace driver
