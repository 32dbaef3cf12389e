#include "link/usb/ftdi.h"

#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>

#include "os/library.h"

namespace ftdi {

using namespace d2xx;

EntryPoints DriverEntryPoints;

namespace {

os::LibraryHandle driverLibrary = nullptr;

// Holds what FT_OpenEx is given: at most 49 characters and a NUL.
char serialNumberBuffer[50];

template <typename Entry> void Bind(Entry& entry, const char* name) {
  entry = reinterpret_cast<Entry>(os::FindLibrarySymbol(driverLibrary, name));
}

struct FreeList {
  void operator()(FT_DEVICE_LIST_INFO_NODE* list) const { std::free(list); }
};

}  // namespace

void LoadDriver() {
  DriverEntryPoints = {};
  driverLibrary = os::LoadSharedLibrary(DriverLibraryName);
  if (driverLibrary == nullptr) return;
#define D2XX_ENTRY_POINT(name, parameters) Bind(DriverEntryPoints.name, #name);
#include "d2xx/entry_points.def"
}

void UnloadDriver() {
  // The entries would point into the released library.
  DriverEntryPoints = {};
  if (driverLibrary == nullptr) return;
  os::FreeSharedLibrary(driverLibrary);
  driverLibrary = nullptr;
}

std::int32_t CountDevices() {
  if (DriverEntryPoints.FT_CreateDeviceInfoList == nullptr) return -1;
  DWORD count = 0;
  if (DriverEntryPoints.FT_CreateDeviceInfoList(&count) != FT_OK) return -1;
  // A count beyond the signed range is no count at all.
  if (count > static_cast<DWORD>(std::numeric_limits<std::int32_t>::max())) return -1;
  return static_cast<std::int32_t>(count);
}

std::int32_t FindBoards(SerialNumberSlot* slots, std::int32_t capacity,
                        std::string_view description) {
  const std::int32_t listed = CountDevices();
  if (listed <= 0) return listed;

  // Zeroed, so a record the library claims but leaves unfilled reads as empty.
  const auto allocated = static_cast<DWORD>(listed);
  std::unique_ptr<FT_DEVICE_LIST_INFO_NODE, FreeList> list(static_cast<FT_DEVICE_LIST_INFO_NODE*>(
      std::calloc(allocated, sizeof(FT_DEVICE_LIST_INFO_NODE))));
  if (list == nullptr || DriverEntryPoints.FT_GetDeviceInfoList == nullptr) return -2;

  DWORD filled = allocated;
  if (DriverEntryPoints.FT_GetDeviceInfoList(list.get(), &filled) != FT_OK) return -2;

  DWORD examined = filled < allocated ? filled : allocated;
  const DWORD limit = capacity > 0 ? static_cast<DWORD>(capacity) : 0;
  if (limit < examined) examined = limit;

  const std::span<const FT_DEVICE_LIST_INFO_NODE> records(list.get(), examined);
  std::int32_t boards = 0;
  for (std::size_t i = NextBoard(records, description); i < records.size();
       i = NextBoard(records, description, i + 1)) {
    std::memcpy(slots[boards].data(), records[i].SerialNumber, sizeof records[i].SerialNumber);
    ++boards;
  }
  return boards;
}

FT_HANDLE OpenBySerial(std::string_view serialNumber) {
  if (DriverEntryPoints.FT_OpenEx == nullptr) return nullptr;
  serialNumber = serialNumber.substr(0, serialNumber.find('\0'));
  const std::size_t length = serialNumber.size() < 49 ? serialNumber.size() : 49;
  if (length == 0) return nullptr;
  std::memcpy(serialNumberBuffer, serialNumber.data(), length);
  serialNumberBuffer[length] = '\0';

  FT_HANDLE handle = nullptr;
  if (DriverEntryPoints.FT_OpenEx(serialNumberBuffer, FT_OPEN_BY_SERIAL_NUMBER, &handle) != FT_OK) {
    return nullptr;
  }
  return handle;
}

FT_HANDLE OpenFirstBoard(std::string_view description) {
  SerialNumberSlot slot{};
  if (FindBoards(&slot, DeliverySlots, description) < 1) return nullptr;
  return OpenBySerial(FieldText(slot.data(), slot.size()));
}

std::int32_t WriteToBoard(FT_HANDLE handle, const LineSettings& line, const void* data,
                          std::int32_t count) {
  const auto& e = DriverEntryPoints;
  if (handle == nullptr || e.FT_SetBaudRate == nullptr || e.FT_SetDataCharacteristics == nullptr ||
      e.FT_SetFlowControl == nullptr || e.FT_Write == nullptr) {
    return -1;
  }
  // Statuses of the settings are not looked at: a failing one still gets the write.
  // D2XX counts data bits as they are, and stop bits by its own codes.
  e.FT_SetBaudRate(handle, line.bitsPerSecond);
  e.FT_SetDataCharacteristics(handle, static_cast<UCHAR>(line.dataBits),
                              line.stopBits == 2 ? FT_STOP_BITS_2 : FT_STOP_BITS_1, FT_PARITY_NONE);
  e.FT_SetFlowControl(handle, FT_FLOW_NONE, line.xonChar, line.xoffChar);
  DWORD written = 0;
  e.FT_Write(handle, const_cast<void*>(data), static_cast<DWORD>(count), &written);
  return static_cast<std::int32_t>(written);
}

void CloseDevice(FT_HANDLE handle) {
  if (DriverEntryPoints.FT_Close != nullptr) DriverEntryPoints.FT_Close(handle);
}

std::string_view FieldText(const char* field, std::size_t width) {
  const void* nul = std::memchr(field, '\0', width);
  return {field,
          nul != nullptr ? static_cast<std::size_t>(static_cast<const char*>(nul) - field) : width};
}

std::size_t NextBoard(std::span<const FT_DEVICE_LIST_INFO_NODE> records,
                      std::string_view description, std::size_t from) {
  for (; from < records.size(); ++from) {
    const auto& field = records[from].Description;
    if (FieldText(field, sizeof field) == description) break;
  }
  return from;
}

void* DriverLibrary() { return driverLibrary; }

}  // namespace ftdi
