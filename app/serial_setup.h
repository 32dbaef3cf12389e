#pragma once
#include "link/serial/comm.h"

namespace app {

// The board's line: 1200 bit/s 8N1 without flow control, 300 ms bounds.
void ConfigureBoardLine(serial::TComm& port);

}  // namespace app
