// FindBoards over a driver whose device list and counts come from the input:
// never out of bounds (AddressSanitizer watches), result within its range.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "board/facts.h"
#include "link/usb/ftdi.h"

namespace {

using namespace ftdi;
using namespace d2xx;

const std::uint8_t* input;
std::size_t inputSize;
DWORD reported, writtenBack;
FT_STATUS createStatus, getStatus;

FT_STATUS D2XX_API Create(DWORD* count) {
  *count = reported;
  return createStatus;
}

// Fills what room it is given from the input's bytes, then claims any count.
FT_STATUS D2XX_API Get(FT_DEVICE_LIST_INFO_NODE* list, DWORD* count) {
  const std::size_t recordBytes = 16 + 64;
  for (DWORD i = 0; i < *count; ++i) {
    const std::size_t at = i * recordBytes;
    std::memset(&list[i], 0, sizeof list[i]);
    if (at >= inputSize) continue;
    const std::size_t n = std::min(recordBytes, inputSize - at);
    std::memcpy(list[i].SerialNumber, input + at, std::min<std::size_t>(n, 16));
    if (n > 16) std::memcpy(list[i].Description, input + at + 16, n - 16);
  }
  *count = writtenBack;
  return getStatus;
}

DWORD Read32(const std::uint8_t* p) {
  return p[0] | p[1] << 8 | p[2] << 16 | static_cast<DWORD>(p[3]) << 24;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 10) return 0;
  // Reported counts stay small enough to allocate, or lie beyond the signed
  // range; written-back ones are anything at all.
  reported = Read32(data) % 512;
  if (data[9] & 0x80) reported = 0x80000000u | Read32(data);
  writtenBack = Read32(data + 4);
  const std::int32_t capacity = data[8] < 128 ? data[8] : data[8] - 256;  // a signed byte
  createStatus = (data[9] & 1) ? 3 : FT_OK;
  getStatus = (data[9] & 2) ? 4 : FT_OK;
  input = data + 10;
  inputSize = size - 10;

  DriverEntryPoints = {};
  DriverEntryPoints.FT_CreateDeviceInfoList = Create;
  if (!(data[9] & 4)) DriverEntryPoints.FT_GetDeviceInfoList = Get;

  std::vector<SerialNumberSlot> slots(capacity > 0 ? capacity : 0);
  const std::int32_t found = FindBoards(slots.data(), capacity, board::Description);
  if (found < -2) std::abort();
  if (found >= 0 && found > std::max(capacity, 0)) std::abort();
  if (found == -1 && createStatus == FT_OK && reported <= 0x7FFFFFFFu) std::abort();
  return 0;
}
