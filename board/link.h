#pragma once
// One way to reach a board: a COM port or the USB board, opened once, given
// frames, closed once. Every program that sends frames goes through it.
#include <cstdint>
#include <string>

#include "board/frame.h"
#include "board/wait.h"
#include "link/usb/ftdi.h"
#include "link/serial/comm.h"
#include "os/tick.h"

namespace board {

// The COM port's bounds: a write that the port has not taken within
// ComWriteBoundMs is given up; a frame that has not left within
// ComDrainBoundMs of its write is too (11 bytes take 92 ms at 1200 bit/s).
constexpr int ComWriteBoundMs = 300;
constexpr int ComDrainBoundMs = 1000;

// "\\.\COM" and the port number in decimal.
std::string ComDeviceName(std::int32_t portNumber);

// The board's line and the command's bounds and buffer sizes, on a port
// not yet open.
void ConfigureBoardLine(serial::TComm& port);

enum class LinkStatus {
  Delivered,
  UsbBoardNotReached,   // no driver, no board first in its list, or no open
  UsbWriteShort,        // the board took fewer bytes than the frame has
  ComWriteNotComplete,  // the port did not take the frame within ComWriteBoundMs
  ComFrameNotDrained,   // the frame had not left the port within ComDrainBoundMs
};

struct SendOutcome {
  LinkStatus status = LinkStatus::Delivered;
  std::int32_t taken = 0;  // UsbWriteShort: the bytes the board took
};

// A COM port's errors leave as serial::ECommError; nothing else raises,
// and nothing here prints.
struct Link {
  Link() = default;
  ~Link();  // closes what is still open
  Link(const Link&) = delete;
  Link& operator=(const Link&) = delete;

  // Port n of 1 or more is COMn, 0 the USB board through the driver library
  // already loaded; the result is Delivered when the board can be sent to.
  LinkStatus Open(std::int32_t portNumber);
  LinkStatus OpenCom(const std::string& deviceName);
  LinkStatus OpenUsb();
  // The frame once; on COM it returns when the frame has left the port.
  SendOutcome Send(const BoardFrame& frame);
  void Close();

  // The board's wait after a frame, counted from when the last Send ended
  // (from Open before any): the frame's departure, or the moment the link
  // gave up on it. A stop condition ends it early; a sleep that the stop
  // should cut short is the caller's to give.
  void WaitAfterFrame(StopCondition stop = nullptr,
                      void (*sleep)(std::uint32_t) = os::SleepMilliseconds) const;
  // What is left of that wait now: 0 once WaitAfterFrame would return.
  std::uint32_t WaitLeftMs() const;

  serial::TComm com;
  d2xx::FT_HANDLE usb = nullptr;
  bool overUsb = false;
  std::uint32_t lastSendEnded = 0;
};

}  // namespace board
