#pragma once
// D2XX line arguments as the serial port's line settings; pure.
#include <cstdint>

#include "d2xx/d2xx.h"
#include "link/serial/native_port_linux.h"

namespace driver {

using namespace d2xx;

// What an open device has in force: the speed in bit/s and the rest.
struct DeviceLine {
  std::uint32_t bitsPerSecond;
  serial::native::LineSettings settings;
};

// As a D2XX device opens: 9600 bit/s 8N1, no flow control, XON 17, XOFF 19.
DeviceLine OpeningLine();

// FT_OK with the line changed, or FT_INVALID_PARAMETER with it untouched.
FT_STATUS TakeDataCharacteristics(DeviceLine& line, UCHAR bits, UCHAR stopBits, UCHAR parity);
FT_STATUS TakeFlowControl(DeviceLine& line, USHORT flow, UCHAR xon, UCHAR xoff);

}  // namespace driver
