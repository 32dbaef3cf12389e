#pragma once
// USB boards through the D2XX driver library, bound while the run goes on.
// Nothing here prints or raises: a missing library, a missing function or a
// failing call ends as a failure value.
#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

#include "d2xx/d2xx.h"

namespace ftdi {

// The board's driver library, as the platform's loader names it.
#ifdef _WIN32
constexpr char DriverLibraryName[] = "QVD2XX.DLL";
#else
constexpr char DriverLibraryName[] = "libqvd2xx.so";
#endif

// Each entry is null while absent.
struct EntryPoints {
#define D2XX_ENTRY_POINT(name, parameters) d2xx::name##_t name = nullptr;
#include "d2xx/entry_points.def"
};

extern EntryPoints DriverEntryPoints;

void LoadDriver();
void UnloadDriver();

// A board is the device whose description is exactly the one its callers
// give; the line it is set to before each write is theirs too. No parity.
struct LineSettings {
  std::uint32_t bitsPerSecond;
  int dataBits;  // 7 or 8
  int stopBits;  // 1 or 2
  unsigned char xonChar;
  unsigned char xoffChar;
};

using SerialNumberSlot = std::array<char, 16>;

std::int32_t CountDevices();
std::int32_t FindBoards(SerialNumberSlot* slots, std::int32_t capacity,
                        std::string_view description);
d2xx::FT_HANDLE OpenBySerial(std::string_view serialNumber);
// Looks at the first listed device only, and opens it when it is a board;
// nullptr otherwise.
d2xx::FT_HANDLE OpenFirstBoard(std::string_view description);
// Sets the line, then writes the bytes once: the count the device took, or
// -1 when an entry it needs is missing.
std::int32_t WriteToBoard(d2xx::FT_HANDLE handle, const LineSettings& line, const void* data,
                          std::int32_t count);
void CloseDevice(d2xx::FT_HANDLE handle);

// Shared with the tools, so that the rule by which a record is a board exists once.
// The capacity OpenFirstBoard gives FindBoards: only the first listed device.
constexpr std::int32_t DeliverySlots = 1;
// A character field's text: up to its first NUL, or the whole field.
std::string_view FieldText(const char* field, std::size_t width);
// The position of the first board among the records from `from` on, or
// records.size() when there is none.
std::size_t NextBoard(std::span<const d2xx::FT_DEVICE_LIST_INFO_NODE> records,
                      std::string_view description, std::size_t from = 0);
// The loaded driver library; nullptr when none is bound.
void* DriverLibrary();

}  // namespace ftdi
