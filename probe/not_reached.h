#pragma once
// Why a frame or a board was not reached, in the Polish words of the
// programs that send frames through board::Link: the fill and the agent.
#include <string>

#include "board/link.h"

namespace probe {

// How the probe looks at the USB board, and how its verdict begins.
struct NotReachedWording {
  bool openBoard = false;  // the look also opens the board it finds
  bool usbPrefix = false;  // the line starts "USB: "
};

// The probe's verdict on the USB board, for a link that does not say why it
// is not reached. The driver library is unloaded before the look and after
// it, so the look loads it afresh and the caller's next open sees a board
// plugged in since.
std::string NotReachedText(const NotReachedWording& wording);

// How the caller names the frame and the port in a failure.
struct FailureWording {
  std::string port{};     // the COM port as its user knows it: on Linux the device
  std::string frame{};    // "wiersza 1 (linia 2)"; empty: the frame is not named
  bool sentence = false;  // the text begins a sentence rather than follows a colon
  NotReachedWording notReached{};
};

// Why a Send was not delivered; empty when it was. A board not reached is
// the probe's verdict, so the link must have let go of the board first.
std::string FailureText(const board::SendOutcome& outcome, const FailureWording& wording);

}  // namespace probe
