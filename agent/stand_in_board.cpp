#include "agent/board_side.h"

#include "app/arguments.h"
#include "app/serial_setup.h"
#include "board/commands.h"
#include "link/serial/comm.h"
#include "link/serial/serial_port.h"

namespace agent {
namespace {

std::int32_t portNumber = 0;

std::string Open(const std::string& port) {
  portNumber = app::ParsePort(port);
  if (portNumber < 0) return "nieprawidlowe okreslenie portu";
  // The command's serial port, set up as the command sets it up.
  if (serial::SerialPort == nullptr) {
    serial::SerialPort = new serial::TComm();
    app::ConfigureBoardLine(*serial::SerialPort);
  }
  return {};
}

std::string Send(const board::BoardFrame& frame) {
  try {
    board::DeliverFrame(portNumber, frame);
  } catch (const serial::ECommError& error) {
    std::string reason = error.Message();
    while (!reason.empty() && reason.back() == ' ') reason.pop_back();
    return reason;
  }
  return {};
}

void Close() {
  delete serial::SerialPort;
  serial::SerialPort = nullptr;
}

}  // namespace

BoardSide CommandDelivery() { return {Open, Send, Close}; }

}  // namespace agent
