#include "board/link.h"

#include <iterator>

#include "board/facts.h"

namespace board {
namespace {

constexpr std::int32_t FrameSize = FrameBytes;

// The serial component's enumerator for a speed, from the list both are made of.
struct Rate {
  serial::TBaudRate rate;
  std::uint32_t bitsPerSecond;
};
constexpr Rate Rates[] = {
#define SERIAL_BAUD_RATE(enumerator, bitsPerSecond) {serial::enumerator, bitsPerSecond},
#include "link/serial/line_values.def"
};
constexpr std::size_t RateIndex(std::uint32_t bitsPerSecond) {
  std::size_t i = 0;
  while (i < std::size(Rates) && Rates[i].bitsPerSecond != bitsPerSecond) ++i;
  return i;
}
static_assert(RateIndex(Line.bitsPerSecond) < std::size(Rates),
              "the serial component lacks the board's speed");
constexpr serial::TBaudRate LineRate = Rates[RateIndex(Line.bitsPerSecond)].rate;

static_assert(Line.dataBits >= 5 && Line.dataBits <= 8);
static_assert(Line.stopBits == 1 || Line.stopBits == 2);

constexpr ftdi::LineSettings UsbLine{Line.bitsPerSecond, Line.dataBits, Line.stopBits, Line.xonChar,
                                     Line.xoffChar};

}  // namespace

std::string ComDeviceName(std::int32_t portNumber) {
  return "\\\\.\\COM" + std::to_string(portNumber);
}

void ConfigureBoardLine(serial::TComm& port) {
  port.SetBaudRate(LineRate);
  port.SetDatabits(static_cast<serial::TDatabits>(serial::da4 + (Line.dataBits - 4)));
  port.SetFlowControl(serial::fcNone);
  port.SetParity(serial::paNone);
  port.SetReadBufSize(4096);
  port.SetReadTimeout(ComWriteBoundMs);
  port.SetStopbits(Line.stopBits == 1 ? serial::sb10 : serial::sb20);
  port.SetWriteBufSize(2048);
  port.SetWriteTimeout(ComWriteBoundMs);
  port.SetXonChar(Line.xonChar);
  port.SetXoffChar(Line.xoffChar);
}

Link::~Link() { Close(); }

LinkStatus Link::Open(std::int32_t portNumber) {
  return portNumber > 0 ? OpenCom(ComDeviceName(portNumber)) : OpenUsb();
}

LinkStatus Link::OpenCom(const std::string& deviceName) {
  overUsb = false;
  ConfigureBoardLine(com);
  com.SetDeviceName(deviceName);
  com.Open();
  lastSendEnded = os::TickCount();
  return LinkStatus::Delivered;
}

LinkStatus Link::OpenUsb() {
  overUsb = true;
  usb = ftdi::OpenFirstBoard(Description);
  lastSendEnded = os::TickCount();
  return usb != nullptr ? LinkStatus::Delivered : LinkStatus::UsbBoardNotReached;
}

SendOutcome Link::Send(const BoardFrame& frame) {
  SendOutcome outcome;
  if (overUsb) {
    if (usb == nullptr) {
      outcome.status = LinkStatus::UsbBoardNotReached;
    } else {
      const std::int32_t taken = ftdi::WriteToBoard(usb, UsbLine, frame.data(), FrameSize);
      if (taken != FrameSize) outcome = {LinkStatus::UsbWriteShort, taken > 0 ? taken : 0};
    }
  } else if (com.Write(frame.data(), FrameSize) != FrameSize) {
    outcome.status = LinkStatus::ComWriteNotComplete;
  } else if (!com.WaitSent(ComDrainBoundMs)) {
    outcome.status = LinkStatus::ComFrameNotDrained;
  }
  lastSendEnded = os::TickCount();
  return outcome;
}

void Link::Close() {
  if (usb != nullptr) ftdi::CloseDevice(usb);
  usb = nullptr;
  com.Close();
}

void Link::WaitAfterFrame(StopCondition stop, void (*sleep)(std::uint32_t)) const {
  WaitFrom(lastSendEnded, WaitAfterFrameMs, WaitClock{os::TickCount, sleep}, stop);
}

std::uint32_t Link::WaitLeftMs() const {
  return WaitLeftFrom(lastSendEnded, WaitAfterFrameMs, os::TickCount());
}

}  // namespace board
