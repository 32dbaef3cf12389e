#pragma once
// The machine's USB ttys as udev knows them, unsorted.
#include <optional>
#include <vector>

#include "driver/device_list.h"

namespace driver {

// nullopt when udev cannot be asked.
std::optional<std::vector<UsbTty>> ListUsbTtys();

}  // namespace driver
