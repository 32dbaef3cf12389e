#include "link/serial/serial_port.h"

namespace serial {

TComm* SerialPort = nullptr;

}  // namespace serial
