#pragma once
// The D2XX driver interface as this program calls it.
#include <cstddef>
#include <cstdint>

#if defined(_WIN32) && !defined(_WIN64)
#define D2XX_API __stdcall
#else
#define D2XX_API
#endif

namespace ftdi {

using FT_STATUS = std::uint32_t;
using DWORD = std::uint32_t;
using ULONG = std::uint32_t;
using UCHAR = std::uint8_t;
using USHORT = std::uint16_t;
using FT_HANDLE = void*;

constexpr FT_STATUS FT_OK = 0;
constexpr DWORD FT_OPEN_BY_SERIAL_NUMBER = 1;
constexpr UCHAR FT_BITS_8 = 8;
constexpr UCHAR FT_STOP_BITS_1 = 0;
constexpr UCHAR FT_PARITY_NONE = 0;
constexpr USHORT FT_FLOW_NONE = 0;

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

extern "C" {
using FT_OpenEx_t = FT_STATUS(D2XX_API*)(void* arg, DWORD flags, FT_HANDLE* handle);
using FT_SetBaudRate_t = FT_STATUS(D2XX_API*)(FT_HANDLE handle, ULONG baud);
using FT_GetBitMode_t = FT_STATUS(D2XX_API*)(FT_HANDLE handle, UCHAR* mode);
using FT_SetBitMode_t = FT_STATUS(D2XX_API*)(FT_HANDLE handle, UCHAR mask, UCHAR mode);
using FT_Close_t = FT_STATUS(D2XX_API*)(FT_HANDLE handle);
using FT_Write_t = FT_STATUS(D2XX_API*)(FT_HANDLE handle, void* buffer, DWORD count,
                                        DWORD* written);
using FT_SetDataCharacteristics_t = FT_STATUS(D2XX_API*)(FT_HANDLE handle, UCHAR bits,
                                                         UCHAR stopBits, UCHAR parity);
using FT_SetFlowControl_t = FT_STATUS(D2XX_API*)(FT_HANDLE handle, USHORT flow, UCHAR xon,
                                                 UCHAR xoff);
using FT_CreateDeviceInfoList_t = FT_STATUS(D2XX_API*)(DWORD* count);
using FT_GetDeviceInfoList_t = FT_STATUS(D2XX_API*)(FT_DEVICE_LIST_INFO_NODE* list,
                                                    DWORD* count);
}

}  // namespace ftdi
