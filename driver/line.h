#pragma once
// D2XX line arguments as the tty layer's line settings; pure.
#include <cstdint>

#include "d2xx/d2xx.h"
#include "os/tty/tty.h"

namespace driver {

using namespace d2xx;

// As a D2XX device opens: 9600 bit/s 8N1, no flow control, XON 17, XOFF 19.
os::tty::LineSettings OpeningLine();

// FT_OK with the line changed, or FT_INVALID_PARAMETER with it untouched.
FT_STATUS TakeDataCharacteristics(os::tty::LineSettings& line, UCHAR bits, UCHAR stopBits,
                                  UCHAR parity);
FT_STATUS TakeFlowControl(os::tty::LineSettings& line, USHORT flow, UCHAR xon, UCHAR xoff);

}  // namespace driver
