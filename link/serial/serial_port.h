#pragma once
#include "link/serial/comm.h"

namespace serial {

// The run's one serial port: created and configured by the main flow,
// used by each COM delivery, released by the main flow's clean-up.
extern TComm* SerialPort;

}  // namespace serial
