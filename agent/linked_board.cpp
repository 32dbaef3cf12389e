#include "agent/linked_board.h"

#include "app/arguments.h"
#include "link/serial/comm.h"
#include "link/serial/native_port.h"
#include "link/usb/ftdi.h"
#include "probe/not_reached.h"

namespace agent {
namespace {

std::string Trimmed(std::string text) {
  while (!text.empty() && text.back() == ' ') text.pop_back();
  return text;
}

// The agent's lines say which row and port themselves; the verdict follows
// their colon.
constexpr probe::NotReachedWording Look{};

}  // namespace

void CloseBoard(LinkedBoard& board) {
  board.link.Close();
  if (board.link.overUsb) ftdi::UnloadDriver();
}

std::string OpenBoard(LinkedBoard& board, const std::string& port) {
  const std::int32_t number = app::ParsePort(port);
  if (number < 0) return "nieprawidlowe okreslenie portu " + port;
  if (number == 0) {
    ftdi::LoadDriver();
    if (board.link.OpenUsb() != board::LinkStatus::UsbBoardNotReached) return {};
    board.link.Close();
    return probe::NotReachedText(Look);
  }
  board.portName = serial::native::DevicePath(board::ComDeviceName(number));
  try {
    board.link.Open(number);
  } catch (const serial::ECommError& error) {
    board.link.Close();
    return Trimmed(error.Message());
  }
  return {};
}

std::string SendFrame(LinkedBoard& board, const board::BoardFrame& frame) {
  try {
    const board::SendOutcome outcome = board.link.Send(frame);
    if (outcome.status == board::LinkStatus::Delivered) return {};
    // Let go of the board before the probe looks at it: a board still open
    // here would be one the probe cannot open.
    CloseBoard(board);
    return probe::FailureText(outcome, {.port = board.portName, .notReached = Look});
  } catch (const serial::ECommError& error) {
    CloseBoard(board);
    return Trimmed(error.Message());
  }
}

}  // namespace agent
