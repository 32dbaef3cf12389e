#include "agent/board_side.h"

#include "app/arguments.h"
#include "board/facts.h"
#include "board/link.h"
#include "link/serial/comm.h"
#include "link/serial/native_port.h"
#include "link/usb/ftdi.h"
#include "os/tick.h"
#include "probe/examine.h"
#include "probe/verdict.h"

namespace agent {
namespace {

board::Link link;
bool overUsb = false;
std::string portName;  // as its user knows it: on Linux the device

std::string Trimmed(std::string text) {
  while (!text.empty() && text.back() == ' ') text.pop_back();
  return text;
}

// The link does not say why the board is not reached; the probe does. Its
// look loads the driver library afresh, so the next open sees a board that
// was plugged in since.
std::string NotReachedText() {
  ftdi::UnloadDriver();
  const probe::Verdict verdict = probe::Judge(probe::ExamineDriver(false));
  ftdi::UnloadDriver();
  return probe::PolishVerdictLine(verdict);
}

std::string FailureText(const board::SendOutcome& outcome) {
  switch (outcome.status) {
  case board::LinkStatus::Delivered:
    return {};
  case board::LinkStatus::ComWriteNotComplete:
    return "zapis na " + portName + " nie skonczyl sie w " +
           std::to_string(board::ComWriteBoundMs) + " ms";
  case board::LinkStatus::ComFrameNotDrained:
    return "ramka nie wyszla z " + portName + " w " + std::to_string(board::ComDrainBoundMs) +
           " ms";
  case board::LinkStatus::UsbWriteShort:
    return "tablica przez USB przyjela " + std::to_string(outcome.taken) + " z " +
           std::to_string(board::FrameBytes) + " bajtow ramki";
  case board::LinkStatus::UsbBoardNotReached:
    break;
  }
  return NotReachedText();
}

void Close() {
  link.Close();
  if (overUsb) ftdi::UnloadDriver();
}

std::string Open(const std::string& port) {
  const std::int32_t number = app::ParsePort(port);
  if (number < 0) return "nieprawidlowe okreslenie portu " + port;
  overUsb = number == 0;
  if (overUsb) {
    ftdi::LoadDriver();
    if (link.OpenUsb() != board::LinkStatus::UsbBoardNotReached) return {};
    link.Close();
    return NotReachedText();
  }
  portName = serial::native::DevicePath(board::ComDeviceName(number));
  try {
    link.Open(number);
  } catch (const serial::ECommError& error) {
    link.Close();
    return Trimmed(error.Message());
  }
  return {};
}

std::string Send(const board::BoardFrame& frame) {
  try {
    const board::SendOutcome outcome = link.Send(frame);
    if (outcome.status == board::LinkStatus::Delivered) return {};
    // Let go of the board before the probe looks at it: a board still open
    // here would be one the probe cannot open.
    Close();
    return FailureText(outcome);
  } catch (const serial::ECommError& error) {
    Close();
    return Trimmed(error.Message());
  }
}

std::uint32_t WaitLeftMs() {
  constexpr auto waitMs = static_cast<std::uint32_t>(board::WaitAfterFrameMs);
  const std::uint32_t since = os::TickCount() - link.lastSendEnded;
  return since >= waitMs ? 0 : waitMs - since;
}

}  // namespace

BoardSide LinkedBoard() { return {Open, Send, WaitLeftMs, Close}; }

}  // namespace agent
