#pragma once
// The FTDI vendor requests an FT232R answers on its control endpoint, as the
// line state the chip's UART would put on its wire; no I/O here.
#include <cstdint>
#include <string>

namespace ft232r {

struct Setup {
  std::uint8_t requestType;
  std::uint8_t request;
  std::uint16_t value;
  std::uint16_t index;
  std::uint16_t length;
};

struct LineState {
  std::uint32_t bitsPerSecond = 9600;
  int dataBits = 8;
  char parity = 'N';  // N O E M S
  const char* stopBits = "1";
  const char* flow = "none";
  bool dtr = false;
  bool rts = false;
  bool breakOn = false;
  std::uint8_t latencyMs = 16;
};

// What a request does to the line; false for one the chip does not know,
// which it stalls.
bool Apply(const Setup& setup, LineState& line);

// The bytes an IN request is answered with (wLength of them at most).
std::string Answer(const Setup& setup, const LineState& line);

// How long the UART needs for count characters: start bit, data, parity, stop.
long WireTimeMs(const LineState& line, std::size_t count);

// "1200 8N1 flow=none dtr=0 rts=0".
std::string Describe(const LineState& line);

// Bit/s from the divisor of a set-baud-rate request on a single-port chip:
// 3 MHz over a 14-bit whole part plus an eighth-step fraction, 0 and 1 the
// chip's two fastest speeds.
std::uint32_t BitsPerSecond(std::uint16_t value, std::uint16_t index);

// The two status bytes at the head of every bulk IN packet: modem lines
// (CTS and DSR on, as a powered board holds them) and an empty transmitter.
constexpr std::uint8_t ModemStatus = 0x01 | 0x10 | 0x20;
constexpr std::uint8_t LineStatus = 0x60;

}  // namespace ft232r
