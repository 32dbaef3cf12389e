#include "ft232r/requests.h"

#include <cstdio>

namespace ft232r {
namespace {

enum Request : std::uint8_t {
  Reset = 0x00,
  ModemControl = 0x01,
  FlowControl = 0x02,
  BaudRate = 0x03,
  DataCharacteristics = 0x04,
  GetModemStatus = 0x05,
  EventChar = 0x06,
  ErrorChar = 0x07,
  LatencyTimer = 0x09,
  GetLatencyTimer = 0x0a,
  BitMode = 0x0b,
  GetBitMode = 0x0c,
  ReadEeprom = 0x90,
  WriteEeprom = 0x91,
  EraseEeprom = 0x92,
};

constexpr std::uint8_t VendorOut = 0x40;
constexpr std::uint8_t VendorIn = 0xc0;

}  // namespace

std::uint32_t BitsPerSecond(std::uint16_t value, std::uint16_t index) {
  // Fraction codes 0..7 in eighths: 0, 1/2, 1/4, 1/8, 3/8, 5/8, 3/4, 7/8.
  static constexpr std::uint32_t Eighths[8] = {0, 4, 2, 1, 3, 5, 6, 7};
  const std::uint32_t whole = value & 0x3fffu;
  const std::uint32_t code = (value >> 14) | ((index & 1u) << 2);
  if (whole == 0 && code == 0) return 3000000;
  if (whole == 1 && code == 0) return 2000000;
  const std::uint32_t divisorEighths = whole * 8 + Eighths[code];
  return divisorEighths == 0 ? 0 : (3000000u * 8 + divisorEighths / 2) / divisorEighths;
}

bool Apply(const Setup& setup, LineState& line) {
  if (setup.requestType == VendorOut) {
    switch (setup.request) {
    case Reset:
    case EventChar:
    case ErrorChar:
    case BitMode:
    case WriteEeprom:
    case EraseEeprom:
      return true;
    case ModemControl:
      // The high byte says which of the low byte's lines change.
      if ((setup.value & 0x0100) != 0) line.dtr = (setup.value & 0x01) != 0;
      if ((setup.value & 0x0200) != 0) line.rts = (setup.value & 0x02) != 0;
      return true;
    case FlowControl: {
      const unsigned mode = setup.index >> 8;
      line.flow = (mode & 0x04) != 0   ? "xon-xoff"
                  : (mode & 0x02) != 0 ? "dtr-dsr"
                  : (mode & 0x01) != 0 ? "rts-cts"
                                       : "none";
      return true;
    }
    case BaudRate:
      line.bitsPerSecond = BitsPerSecond(setup.value, setup.index);
      return true;
    case DataCharacteristics: {
      static constexpr char Parities[] = {'N', 'O', 'E', 'M', 'S'};
      static constexpr const char* Stops[] = {"1", "1.5", "2"};
      const unsigned parity = (setup.value >> 8) & 0x7;
      const unsigned stop = (setup.value >> 11) & 0x3;
      if (parity >= sizeof Parities || stop >= 3) return false;
      line.dataBits = setup.value & 0xff;
      line.parity = Parities[parity];
      line.stopBits = Stops[stop];
      line.breakOn = (setup.value & 0x4000) != 0;
      return true;
    }
    case LatencyTimer:
      line.latencyMs = static_cast<std::uint8_t>(setup.value & 0xff);
      if (line.latencyMs == 0) line.latencyMs = 1;
      return true;
    default:
      return false;
    }
  }
  if (setup.requestType == VendorIn) {
    switch (setup.request) {
    case GetModemStatus:
    case GetLatencyTimer:
    case GetBitMode:
    case ReadEeprom:
      return true;
    default:
      return false;
    }
  }
  return false;
}

std::string Answer(const Setup& setup, const LineState& line) {
  std::string bytes;
  switch (setup.request) {
  case GetModemStatus:
    bytes = {static_cast<char>(ModemStatus), static_cast<char>(LineStatus)};
    break;
  case GetLatencyTimer:
    bytes = {static_cast<char>(line.latencyMs)};
    break;
  case GetBitMode:
    bytes = {'\0'};
    break;
  default:
    break;  // an unprogrammed EEPROM reads as zeros
  }
  bytes.resize(setup.length, '\0');
  return bytes;
}

long WireTimeMs(const LineState& line, std::size_t count) {
  if (line.bitsPerSecond == 0) return 0;
  const long bits =
      1 + line.dataBits + (line.parity != 'N' ? 1 : 0) + (line.stopBits[0] == '1' ? 1 : 2);
  return static_cast<long>(count) * bits * 1000 / static_cast<long>(line.bitsPerSecond);
}

std::string Describe(const LineState& line) {
  char text[96];
  std::snprintf(text, sizeof text, "%u %d%c%s flow=%s dtr=%d rts=%d%s", line.bitsPerSecond,
                line.dataBits, line.parity, line.stopBits, line.flow, line.dtr ? 1 : 0,
                line.rts ? 1 : 0, line.breakOn ? " break" : "");
  return text;
}

}  // namespace ft232r
