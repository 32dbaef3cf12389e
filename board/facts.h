#pragma once
// What the board is, said once: its rows, its line, its pace and its name.
// Every program that reaches a board or draws one takes these from here.
#include <cstdint>
#include <string_view>

namespace board {

// Rows that show a buying and a selling rate.
constexpr std::int32_t FirstRateRow = 1;
constexpr std::int32_t LastRateRow = 32;
// Row codes that start (odd) or stop (even) the board's test.
constexpr std::int32_t FirstTestRow = 33;
constexpr std::int32_t LastTestRow = 38;

constexpr bool IsRateRow(std::int32_t row) { return row >= FirstRateRow && row <= LastRateRow; }
constexpr bool IsTestRow(std::int32_t row) { return row >= FirstTestRow && row <= LastTestRow; }

// The board's line: 1200 bit/s, 8 data bits, no parity, 1 stop bit, no
// handshake. XON and XOFF are the special characters a driver is given even
// though no handshake uses them.
struct LineFacts {
  std::uint32_t bitsPerSecond;
  int dataBits;
  int stopBits;
  unsigned char xonChar;
  unsigned char xoffChar;
};
constexpr LineFacts Line{1200, 8, 1, 0x11, 0x13};

// A frame is 11 bytes of 10 bits each on the line (start, 8 data, stop):
// 110 bits take 91.7 ms at 1200 bit/s, rounded up.
constexpr std::int32_t FrameBytes = 11;
constexpr std::int32_t FrameLineMs =
    (FrameBytes * 10 * 1000 + static_cast<std::int32_t>(Line.bitsPerSecond) - 1) /
    static_cast<std::int32_t>(Line.bitsPerSecond);

// The board takes a frame in; the next one waits this long after it has left.
constexpr std::int32_t WaitAfterFrameMs = 800;

// What one frame costs a fill, from its first bit to the end of its wait.
constexpr std::int32_t FramePaceMs = FrameLineMs + WaitAfterFrameMs;

// The USB board's description in the driver's device list, and the title of
// its picture.
constexpr std::string_view Description = "Tablica kursow";

}  // namespace board
