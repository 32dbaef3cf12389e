// The D2XX entry points over the kernel's USB-serial ttys: udev lists them,
// the tty layer opens, sets and writes them.
//
// Records: one per tty. Description is the USB product string, SerialNumber
// its serial string, both raw bytes cut to 63 and 15 with a NUL behind; on a
// USB device with more than one tty (a multi-interface chip) each
// interface's record gets its letter in listing order, as D2XX names them:
// description "Dual RS232-HS A", serial "FT2XA" (the strings cut first so
// the letter always shows). ID is idVendor << 16 | idProduct; LocId the bus
// number and one hex digit per hub port, 0 where a bus or port is above 15
// (two digits would make it ambiguous); Type the FTDI chip by its USB IDs
// (FT_DEVICE_UNKNOWN for others); Flags FT_FLAGS_HISPEED on a 480 Mbit/s
// device and FT_FLAGS_OPENED while the tty is held, by this library or by
// any other process, seen without opening the tty: a flock on it in
// /proc/locks (another run, picocom, pyserial) or a live UUCP lock file
// (minicom, cu). A holder that uses TIOCEXCL alone cannot be seen so and
// reads as free until the open fails. ftHandle null. Opening matches the key
// against those listed fields; the tty gets the UUCP lock files as well.
//
// Threads: the library's lock covers the handle table and the listing only,
// never a wait on a device. Calls on one handle take their turn on that
// device alone, so a write waiting on a stalled board holds up no other
// device and no listing. While a write waits, FT_Close of its handle ends
// the wait at once (the write returns FT_OK and the count handed over so
// far, as at its bound), then closes; other calls on that handle wait for
// the write. FT_Write counts what the device took within its 5 s bound; a
// close waits while the output still drains and gives it up once it stalls
// for os::tty::CloseStallMilliseconds (tty.h), so a board that takes nothing
// holds a caller about 6 s, never the kernel's 30 s closing_wait.
//
// A forked child that inherited handles may close them: that closes the
// child's descriptor only, and the parent's exclusive hold, lock files and
// queued output stay.
#include <pthread.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <type_traits>
#include <vector>

#include "driver/device_list.h"
#include "driver/handles.h"
#include "driver/udev_listing.h"

using namespace driver;
using namespace d2xx;

namespace {

// As D2XX's default write time-out.
constexpr int WriteBoundMs = 5000;

std::mutex lock;
std::vector<UsbTty> snapshot;

// A fork waits for the library's lock, so a child never gets a copy held by
// a thread it does not have; the lock is only ever held briefly.
const int forkSafe =
    pthread_atfork([] { lock.lock(); }, [] { lock.unlock(); }, [] { lock.unlock(); });

std::optional<std::vector<UsbTty>> SortedUsbTtys() {
  auto ttys = ListUsbTtys();
  if (ttys) {
    SortForListing(*ttys);
    LetterInterfaces(*ttys);
  }
  return ttys;
}

std::shared_ptr<OpenDevice> Find(FT_HANDLE handle) {
  const std::lock_guard hold(lock);
  return FindDevice(handle);
}

FT_STATUS PutInForce(OpenDevice& device, const os::tty::LineSettings& line) {
  if (os::tty::SetLine(*device.tty, line) != 0) return FT_IO_ERROR;
  device.line = line;
  return FT_OK;
}

// A change the device refuses, or the tty does, leaves its line as it was.
template <typename Change> FT_STATUS ChangeLine(FT_HANDLE handle, Change change) {
  const auto device = Find(handle);
  if (device == nullptr) return FT_INVALID_HANDLE;
  const std::lock_guard use(device->use);
  if (device->closed) return FT_INVALID_HANDLE;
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
    const UsbTty& tty = snapshot[filled];
    list[filled] = RecordOf(tty, IsOpenHere(tty.node) || os::tty::IsHeld(tty.node));
  }
  *count = filled;
  return FT_OK;
}

D2XX_EXPORT FT_OpenEx(void* arg, DWORD flags, FT_HANDLE* handle) {
  if (arg == nullptr || handle == nullptr) return FT_INVALID_PARAMETER;
  if (flags != FT_OPEN_BY_SERIAL_NUMBER && flags != FT_OPEN_BY_DESCRIPTION) {
    return FT_INVALID_PARAMETER;
  }
  auto device = std::make_shared<OpenDevice>();
  {
    const std::lock_guard hold(lock);
    // Listed afresh: a board plugged in since the listing is found too.
    const auto ttys = SortedUsbTtys();
    if (!ttys) return FT_OTHER_ERROR;
    const int found = FirstMatch(*ttys, flags, static_cast<const char*>(arg));
    if (found < 0) return FT_DEVICE_NOT_FOUND;
    device->node = (*ttys)[static_cast<std::size_t>(found)].node;
  }
  // The open and the line's set-up wait on the device (USB control requests
  // on ftdi_sio), so they happen outside the library's lock; the tty's own
  // holds keep a second opener of the same board out.
  device->line = OpeningLine();
  device->opener = getpid();
  if (os::tty::Open(device->node, device->tty) != 0) return FT_DEVICE_NOT_OPENED;
  if (!os::tty::IsCharacterDevice(*device->tty) || PutInForce(*device, device->line) != FT_OK) {
    os::tty::Close(device->tty);
    return FT_DEVICE_NOT_OPENED;
  }
  os::tty::Tty* const tty = device->tty;
  FT_HANDLE given = nullptr;
  {
    const std::lock_guard hold(lock);
    given = AddDevice(std::move(device));
  }
  if (given == nullptr) {
    os::tty::Close(tty);
    return FT_DEVICE_NOT_OPENED;
  }
  *handle = given;
  return FT_OK;
}

D2XX_EXPORT FT_Close(FT_HANDLE handle) {
  std::shared_ptr<OpenDevice> device;
  {
    const std::lock_guard hold(lock);
    device = FindDevice(handle);
    if (device == nullptr) return FT_INVALID_HANDLE;
    RemoveDevice(handle);
  }
  // A forked child's copy of the device's lock may be held by a thread that
  // is not in the child; its close only closes its descriptor, which needs
  // no turn.
  if (device->opener != getpid()) {
    os::tty::Close(device->tty);
    device->tty = nullptr;
    return FT_OK;
  }
  // Only this call can close the tty now, so it is still there to interrupt.
  os::tty::InterruptWrite(*device->tty);
  const std::lock_guard use(device->use);
  device->closed = true;
  os::tty::Close(device->tty);
  device->tty = nullptr;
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
  return ChangeLine(
      handle, [=](os::tty::LineSettings& line) { return TakeFlowControl(line, flow, xon, xoff); });
}

D2XX_EXPORT FT_Write(FT_HANDLE handle, void* buffer, DWORD count, DWORD* written) {
  const auto device = Find(handle);
  if (device == nullptr) return FT_INVALID_HANDLE;
  if (written == nullptr || (buffer == nullptr && count > 0) ||
      count > static_cast<DWORD>(INT32_MAX)) {
    return FT_INVALID_PARAMETER;
  }
  const std::lock_guard use(device->use);
  if (device->closed) return FT_INVALID_HANDLE;
  const auto start = std::chrono::steady_clock::now();
  const auto progress =
      os::tty::WriteWithin(*device->tty, buffer, static_cast<std::int32_t>(count), WriteBoundMs);
  // Written means taken by the device, as D2XX counts it: the tty's queue
  // gets the rest of the same bound to drain, and what is left is not counted.
  const auto spent = std::chrono::duration_cast<std::chrono::milliseconds>(
      std::chrono::steady_clock::now() - start);
  const int left = os::tty::WaitSent(*device->tty, WriteBoundMs - static_cast<int>(spent.count()),
                                     os::tty::SentTo::Device);
  *written = static_cast<DWORD>(progress.written > left ? progress.written - left : 0);
  // A bound that ran out is no error, as at D2XX's write time-out.
  return progress.refusedWith != 0 || progress.endedWith != 0 ? FT_IO_ERROR : FT_OK;
}

D2XX_EXPORT FT_GetBitMode(FT_HANDLE handle, UCHAR* mode) {
  if (Find(handle) == nullptr) return FT_INVALID_HANDLE;
  return mode == nullptr ? FT_INVALID_PARAMETER : FT_NOT_SUPPORTED;
}

D2XX_EXPORT FT_SetBitMode(FT_HANDLE handle, UCHAR, UCHAR) {
  if (Find(handle) == nullptr) return FT_INVALID_HANDLE;
  return FT_NOT_SUPPORTED;
}

// The signatures the command binds; &name is the exported function itself.
// NOLINTNEXTLINE(bugprone-macro-parentheses)
#define D2XX_ENTRY_POINT(name, parameters) static_assert(std::is_same_v<decltype(&name), name##_t>);
#include "d2xx/entry_points.def"
