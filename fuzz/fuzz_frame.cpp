// Frames from any row and any rate texts: exactly 11 bytes, the row code as
// given, cells only from the set the board knows.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "board/frame.h"

namespace {

bool IsRateCell(std::uint8_t c) {
  return c <= 9 || c == 14 || c == 15 || (c >= 16 && c <= 25) || c == 30;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  const std::int32_t row = 1 + data[0] % 38;
  const std::string_view rest(reinterpret_cast<const char*>(data + 1), size - 1);
  // The texts are split at the first 0xFF byte, which no rate needs.
  const std::size_t split = rest.find('\xff');
  const std::string_view buying = rest.substr(0, split);
  const std::string_view selling =
      split == std::string_view::npos ? std::string_view() : rest.substr(split + 1);

  const board::BoardFrame frame =
      row <= 32 ? board::RatesFrame(row, buying, selling) : board::TestFrame(row);
  static_assert(sizeof frame == 11);
  if (frame[0] != row - 1) std::abort();
  for (int i = 1; i < 11; ++i) {
    if (row <= 32 ? !IsRateCell(frame[i]) : frame[i] != 0) std::abort();
  }

  // One rate never touches the row code or the other rate.
  board::BoardFrame alone{};
  alone.fill(0xEE);
  board::EncodeRate(rest, alone, board::SellingOffset);
  for (int i = 0; i < board::SellingOffset; ++i) {
    if (alone[i] != 0xEE) std::abort();
  }
  return 0;
}
