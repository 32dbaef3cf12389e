// The D2XX entry points over the kernel's USB-serial ttys: udev lists them,
// the serial port's own POSIX code opens, sets and writes them.
//
// Record fields: Description is the USB product string, SerialNumber its
// serial string, both raw bytes cut to 63 and 15 with a NUL behind; ID is
// idVendor << 16 | idProduct; LocId the bus number and one hex digit per hub
// port; Type the FTDI chip by its USB IDs (FT_DEVICE_UNKNOWN for others);
// Flags FT_FLAGS_OPENED while this library holds the tty, FT_FLAGS_HISPEED on
// a 480 Mbit/s device; ftHandle null. Opening matches the key against those
// listed fields.
#include <cstdint>
#include <mutex>
#include <optional>
#include <type_traits>
#include <vector>

#include "driver/device_list.h"
#include "driver/handles.h"
#include "driver/udev_listing.h"

using namespace driver;

namespace {

// As D2XX's default write time-out.
constexpr int WriteBoundMs = 5000;

std::mutex lock;
std::vector<UsbTty> snapshot;

std::optional<std::vector<UsbTty>> SortedUsbTtys() {
  auto ttys = ListUsbTtys();
  if (ttys) SortForListing(*ttys);
  return ttys;
}

FT_STATUS PutInForce(OpenDevice& device, const os::tty::LineSettings& line) {
  if (os::tty::SetLine(*device.tty, line) != 0) return FT_IO_ERROR;
  device.line = line;
  return FT_OK;
}

// A change the device refuses, or the tty does, leaves its line as it was.
template <typename Change>
FT_STATUS ChangeLine(FT_HANDLE handle, Change change) {
  const std::lock_guard hold(lock);
  OpenDevice* device = FindDevice(handle);
  if (device == nullptr) return FT_INVALID_HANDLE;
  os::tty::LineSettings line = device->line;
  const FT_STATUS taken = change(line);
  return taken != FT_OK ? taken : PutInForce(*device, line);
}

}  // namespace

#define D2XX_EXPORT extern "C" __attribute__((visibility("default"))) FT_STATUS

D2XX_EXPORT FT_CreateDeviceInfoList(DWORD* count) {
  if (count == nullptr) return FT_INVALID_PARAMETER;
  const std::lock_guard hold(lock);
  auto ttys = SortedUsbTtys();
  if (!ttys) return FT_OTHER_ERROR;
  snapshot = std::move(*ttys);
  *count = static_cast<DWORD>(snapshot.size());
  return FT_OK;
}

D2XX_EXPORT FT_GetDeviceInfoList(FT_DEVICE_LIST_INFO_NODE* list, DWORD* count) {
  if (count == nullptr || (list == nullptr && *count > 0)) return FT_INVALID_PARAMETER;
  const std::lock_guard hold(lock);
  DWORD filled = 0;
  for (; filled < *count && filled < snapshot.size(); ++filled) {
    list[filled] = RecordOf(snapshot[filled], IsOpenHere(snapshot[filled].node));
  }
  *count = filled;
  return FT_OK;
}

D2XX_EXPORT FT_OpenEx(void* arg, DWORD flags, FT_HANDLE* handle) {
  if (arg == nullptr || handle == nullptr) return FT_INVALID_PARAMETER;
  if (flags != FT_OPEN_BY_SERIAL_NUMBER && flags != FT_OPEN_BY_DESCRIPTION) {
    return FT_INVALID_PARAMETER;
  }
  const std::lock_guard hold(lock);
  // Listed afresh: a board plugged in since the listing is found too.
  const auto ttys = SortedUsbTtys();
  if (!ttys) return FT_OTHER_ERROR;
  const int found = FirstMatch(*ttys, flags, static_cast<const char*>(arg));
  if (found < 0) return FT_DEVICE_NOT_FOUND;

  OpenDevice device{nullptr, (*ttys)[static_cast<std::size_t>(found)].node, OpeningLine()};
  if (os::tty::Open(device.node, device.tty) != 0) return FT_DEVICE_NOT_OPENED;
  if (!os::tty::IsCharacterDevice(*device.tty) ||
      PutInForce(device, device.line) != FT_OK) {
    os::tty::Close(device.tty);
    return FT_DEVICE_NOT_OPENED;
  }
  const FT_HANDLE given = AddDevice(device);
  if (given == nullptr) {
    os::tty::Close(device.tty);
    return FT_DEVICE_NOT_OPENED;
  }
  *handle = given;
  return FT_OK;
}

D2XX_EXPORT FT_Close(FT_HANDLE handle) {
  const std::lock_guard hold(lock);
  OpenDevice* device = FindDevice(handle);
  if (device == nullptr) return FT_INVALID_HANDLE;
  os::tty::Close(device->tty);
  RemoveDevice(handle);
  return FT_OK;
}

D2XX_EXPORT FT_SetBaudRate(FT_HANDLE handle, ULONG baud) {
  return ChangeLine(handle, [baud](os::tty::LineSettings& line) {
    if (!os::tty::HasSpeed(baud)) return FT_INVALID_BAUD_RATE;
    line.bitsPerSecond = baud;
    return FT_OK;
  });
}

D2XX_EXPORT FT_SetDataCharacteristics(FT_HANDLE handle, UCHAR bits, UCHAR stopBits, UCHAR parity) {
  return ChangeLine(handle, [=](os::tty::LineSettings& line) {
    return TakeDataCharacteristics(line, bits, stopBits, parity);
  });
}

D2XX_EXPORT FT_SetFlowControl(FT_HANDLE handle, USHORT flow, UCHAR xon, UCHAR xoff) {
  return ChangeLine(handle, [=](os::tty::LineSettings& line) { return TakeFlowControl(line, flow, xon, xoff); });
}

D2XX_EXPORT FT_Write(FT_HANDLE handle, void* buffer, DWORD count, DWORD* written) {
  const std::lock_guard hold(lock);
  OpenDevice* device = FindDevice(handle);
  if (device == nullptr) return FT_INVALID_HANDLE;
  if (written == nullptr || (buffer == nullptr && count > 0) ||
      count > static_cast<DWORD>(INT32_MAX)) {
    return FT_INVALID_PARAMETER;
  }
  const auto progress =
      os::tty::WriteWithin(*device->tty, buffer, static_cast<std::int32_t>(count), WriteBoundMs);
  *written = static_cast<DWORD>(progress.written);
  // A bound that ran out is no error, as at D2XX's write time-out.
  return progress.refusedWith != 0 || progress.endedWith != 0 ? FT_IO_ERROR : FT_OK;
}

D2XX_EXPORT FT_GetBitMode(FT_HANDLE handle, UCHAR* mode) {
  const std::lock_guard hold(lock);
  if (FindDevice(handle) == nullptr) return FT_INVALID_HANDLE;
  return mode == nullptr ? FT_INVALID_PARAMETER : FT_NOT_SUPPORTED;
}

D2XX_EXPORT FT_SetBitMode(FT_HANDLE handle, UCHAR, UCHAR) {
  const std::lock_guard hold(lock);
  if (FindDevice(handle) == nullptr) return FT_INVALID_HANDLE;
  return FT_NOT_SUPPORTED;
}

// The signatures the command binds.
#define D2XX_ENTRY_POINT(name, parameters) static_assert(std::is_same_v<decltype(&name), name##_t>);
#include "d2xx/entry_points.def"
