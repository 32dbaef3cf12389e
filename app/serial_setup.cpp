/*
 * Puts a serial port into the board's line settings, from speed and framing to buffer sizes and
 * timeouts, in one call before it is used.
 */
#include "app/serial_setup.h"

namespace app {

void ConfigureBoardLine(serial::TComm& port) {
  port.SetBaudRate(serial::br1200);
  port.SetDatabits(serial::da8);
  port.SetFlowControl(serial::fcNone);
  port.SetParity(serial::paNone);
  port.SetReadBufSize(4096);
  port.SetReadTimeout(300);
  port.SetStopbits(serial::sb10);
  port.SetWriteBufSize(2048);
  port.SetWriteTimeout(300);
}

}  // namespace app
