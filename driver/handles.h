#pragma once
// The handles this library gave out. A handle is a number, never an address:
// a foreign or stale one is refused without anything being read through it.
// The table itself is not locked here: its callers hold the library's lock.
#include <sys/types.h>

#include <memory>
#include <mutex>
#include <string>

#include "driver/line.h"
#include "os/tty/tty.h"

namespace driver {

// One open device. Calls in flight keep it alive after it has left the
// table; its own lock lets one call at a time use the tty.
struct OpenDevice {
  std::mutex use;
  os::tty::Tty* tty = nullptr;
  std::string node;
  pid_t opener = 0;  // a forked child's copy closes without taking its turn
  os::tty::LineSettings line;
  bool closed = false;  // under use: the tty is gone
};

// nullptr when every slot is taken.
d2xx::FT_HANDLE AddDevice(std::shared_ptr<OpenDevice> device);
// nullptr for a handle not given out or already removed.
std::shared_ptr<OpenDevice> FindDevice(d2xx::FT_HANDLE handle);
void RemoveDevice(d2xx::FT_HANDLE handle);
bool IsOpenHere(const std::string& node);

}  // namespace driver
