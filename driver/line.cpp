#include "driver/line.h"

namespace driver {

using namespace d2xx;

using os::tty::Handshake;
using os::tty::LineSettings;
using os::tty::Parity;

LineSettings OpeningLine() { return LineSettings{}; }

FT_STATUS TakeDataCharacteristics(LineSettings& line, UCHAR bits, UCHAR stopBits, UCHAR parity) {
  LineSettings next = line;
  switch (bits) {
  case FT_BITS_7:
    next.dataBits = 7;
    break;
  case FT_BITS_8:
    next.dataBits = 8;
    break;
  default:
    return FT_INVALID_PARAMETER;
  }
  switch (stopBits) {
  case FT_STOP_BITS_1:
    next.stopBits = 1;
    break;
  case FT_STOP_BITS_2:
    next.stopBits = 2;
    break;
  default:
    return FT_INVALID_PARAMETER;
  }
  switch (parity) {
  case FT_PARITY_NONE:
    next.parity = Parity::None;
    break;
  case FT_PARITY_ODD:
    next.parity = Parity::Odd;
    break;
  case FT_PARITY_EVEN:
    next.parity = Parity::Even;
    break;
  case FT_PARITY_MARK:
    next.parity = Parity::Mark;
    break;
  case FT_PARITY_SPACE:
    next.parity = Parity::Space;
    break;
  default:
    return FT_INVALID_PARAMETER;
  }
  line = next;
  return FT_OK;
}

FT_STATUS TakeFlowControl(LineSettings& line, USHORT flow, UCHAR xon, UCHAR xoff) {
  LineSettings next = line;
  switch (flow) {
  case FT_FLOW_NONE:
    next.handshake = Handshake::None;
    break;
  case FT_FLOW_RTS_CTS:
    next.handshake = Handshake::RtsCts;
    break;
  case FT_FLOW_XON_XOFF:
    next.handshake = Handshake::XonXoff;
    break;
  default:
    return FT_INVALID_PARAMETER;  // DTR/DSR included: termios has no such handshake
  }
  next.xonChar = xon;
  next.xoffChar = xoff;
  line = next;
  return FT_OK;
}

}  // namespace driver
