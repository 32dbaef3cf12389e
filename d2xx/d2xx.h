#pragma once
// The D2XX driver interface as the project speaks it: the command binds it,
// the Linux driver library and the emulated board export it, the probe
// examines it. Self-contained: nothing else of the project is included.
#include <cstddef>
#include <cstdint>

#if defined(_WIN32) && !defined(_WIN64)
#define D2XX_API __stdcall
#else
#define D2XX_API
#endif

namespace d2xx {

using FT_STATUS = std::uint32_t;
using DWORD = std::uint32_t;
using ULONG = std::uint32_t;
using UCHAR = std::uint8_t;
using USHORT = std::uint16_t;
using FT_HANDLE = void*;

#define D2XX_STATUS(name, value) constexpr FT_STATUS name = value;
#include "d2xx/statuses.def"

// FT_OpenEx: what its argument is.
constexpr DWORD FT_OPEN_BY_SERIAL_NUMBER = 1;
constexpr DWORD FT_OPEN_BY_DESCRIPTION = 2;

// FT_SetDataCharacteristics.
constexpr UCHAR FT_BITS_7 = 7;
constexpr UCHAR FT_BITS_8 = 8;
constexpr UCHAR FT_STOP_BITS_1 = 0;
constexpr UCHAR FT_STOP_BITS_2 = 2;
constexpr UCHAR FT_PARITY_NONE = 0;
constexpr UCHAR FT_PARITY_ODD = 1;
constexpr UCHAR FT_PARITY_EVEN = 2;
constexpr UCHAR FT_PARITY_MARK = 3;
constexpr UCHAR FT_PARITY_SPACE = 4;

// FT_SetFlowControl.
constexpr USHORT FT_FLOW_NONE = 0x0000;
constexpr USHORT FT_FLOW_RTS_CTS = 0x0100;
constexpr USHORT FT_FLOW_DTR_DSR = 0x0200;
constexpr USHORT FT_FLOW_XON_XOFF = 0x0400;

// FT_DEVICE_LIST_INFO_NODE::Flags.
constexpr ULONG FT_FLAGS_OPENED = 1;
constexpr ULONG FT_FLAGS_HISPEED = 2;

// FT_DEVICE_LIST_INFO_NODE::Type.
constexpr ULONG FT_DEVICE_UNKNOWN = 3;
#define D2XX_CHIP_TYPE(name, type, productId, chip) constexpr ULONG name = type;
#include "d2xx/chip_types.def"

struct FT_DEVICE_LIST_INFO_NODE {
  ULONG Flags;
  ULONG Type;
  ULONG ID;
  DWORD LocId;
  char SerialNumber[16];
  char Description[64];
  FT_HANDLE ftHandle;
};

static_assert(offsetof(FT_DEVICE_LIST_INFO_NODE, SerialNumber) == 16);
static_assert(offsetof(FT_DEVICE_LIST_INFO_NODE, Description) == 32);
static_assert(sizeof(void*) != 4 || sizeof(FT_DEVICE_LIST_INFO_NODE) == 100);

// FT_OpenEx_t and the rest: the type of a pointer to each entry point. The
// parameter list is spliced in as it stands, parentheses and all.
extern "C" {
// NOLINTNEXTLINE(bugprone-macro-parentheses)
#define D2XX_ENTRY_POINT(name, parameters) using name##_t = FT_STATUS(D2XX_API*) parameters;
#include "d2xx/entry_points.def"
}

}  // namespace d2xx
