#pragma once
// D2XX line arguments as the tty layer's line settings; pure.
#include <cstdint>

#include "d2xx/d2xx.h"
#include "os/tty/tty.h"

namespace driver {

// As a D2XX device opens: 9600 bit/s 8N1, no flow control, XON 17, XOFF 19.
os::tty::LineSettings OpeningLine();

// FT_OK with the line changed, or FT_INVALID_PARAMETER with it untouched.
d2xx::FT_STATUS TakeDataCharacteristics(os::tty::LineSettings& line, d2xx::UCHAR bits,
                                        d2xx::UCHAR stopBits, d2xx::UCHAR parity);
d2xx::FT_STATUS TakeFlowControl(os::tty::LineSettings& line, d2xx::USHORT flow, d2xx::UCHAR xon,
                                d2xx::UCHAR xoff);

}  // namespace driver
