#include "driver/line.h"

namespace driver {

DeviceLine OpeningLine() {
  serial::native::LineSettings settings{};
  settings.baudRate = serial::br9600;
  settings.databits = serial::da8;
  settings.parity = serial::paNone;
  settings.stopbits = serial::sb10;
  settings.flowControl = serial::fcNone;
  settings.options = 0;
  settings.eventChars = serial::TCommEventChars{};
  return {9600, settings};
}

FT_STATUS TakeDataCharacteristics(DeviceLine& line, UCHAR bits, UCHAR stopBits, UCHAR parity) {
  serial::native::LineSettings next = line.settings;
  switch (bits) {
    case FT_BITS_7: next.databits = serial::da7; break;
    case FT_BITS_8: next.databits = serial::da8; break;
    default: return FT_INVALID_PARAMETER;
  }
  switch (stopBits) {
    case FT_STOP_BITS_1: next.stopbits = serial::sb10; break;
    case FT_STOP_BITS_2: next.stopbits = serial::sb20; break;
    default: return FT_INVALID_PARAMETER;
  }
  switch (parity) {
    case FT_PARITY_NONE: next.parity = serial::paNone; break;
    case FT_PARITY_ODD: next.parity = serial::paOdd; break;
    case FT_PARITY_EVEN: next.parity = serial::paEven; break;
    case FT_PARITY_MARK: next.parity = serial::paMark; break;
    case FT_PARITY_SPACE: next.parity = serial::paSpace; break;
    default: return FT_INVALID_PARAMETER;
  }
  line.settings = next;
  return FT_OK;
}

FT_STATUS TakeFlowControl(DeviceLine& line, USHORT flow, UCHAR xon, UCHAR xoff) {
  serial::native::LineSettings next = line.settings;
  switch (flow) {
    case FT_FLOW_NONE: next.flowControl = serial::fcNone; break;
    case FT_FLOW_RTS_CTS: next.flowControl = serial::fcCTS; break;
    case FT_FLOW_XON_XOFF: next.flowControl = serial::fcSoftware; break;
    default: return FT_INVALID_PARAMETER;  // DTR/DSR included: termios has no such handshake
  }
  next.eventChars.XonChar = static_cast<char>(xon);
  next.eventChars.XoffChar = static_cast<char>(xoff);
  line.settings = next;
  return FT_OK;
}

}  // namespace driver
