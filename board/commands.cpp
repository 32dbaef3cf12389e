#include "board/commands.h"

#include "board/wait.h"
#include "link/usb/ftdi.h"
#include "link/serial/serial_port.h"

namespace board {

std::string ComDeviceName(std::int32_t portNumber) {
  return "\\\\.\\COM" + std::to_string(portNumber);
}

void DeliverFrame(std::int32_t portNumber, const BoardFrame& frame) {
  if (portNumber > 0) {
    auto& port = *serial::SerialPort;
    port.SetDeviceName(ComDeviceName(portNumber));
    port.Open();
    port.Write(frame.data(), static_cast<std::int32_t>(frame.size()));
    port.Close();
  } else {
    ftdi::DeliverOverUsb(frame);
  }
}

void SendRates(std::int32_t portNumber, std::int32_t rowNumber, std::string_view buying,
               std::string_view selling) {
  DeliverFrame(portNumber, RatesFrame(rowNumber, buying, selling));
  WaitMilliseconds(WaitAfterFrameMs);
}

void SendTestCommand(std::int32_t portNumber, std::int32_t rowNumber) {
  DeliverFrame(portNumber, TestFrame(rowNumber));
  WaitMilliseconds(WaitAfterFrameMs);
}

}  // namespace board
