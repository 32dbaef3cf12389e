#pragma once
// The board as the agent's loop sees it: opened once and held, one frame at
// a time, released at the end. Open and send return an empty text, or the
// reason the board was not reached in the probe's terms.
#include <cstdint>
#include <string>

#include "board/frame.h"

namespace agent {

struct BoardSide {
  std::string (*open)(const std::string& port);
  // Returns once the frame has left the port.
  std::string (*send)(const board::BoardFrame& frame);
  // What is left of the board's wait after the last frame, counted from its
  // departure; the loop waits it out in its poll, not in a sleep.
  std::uint32_t (*waitLeftMs)();
  void (*close)();
};

// The board through board::Link: the command's exclusive open and lock
// files on COM, the driver library's board on USB.
BoardSide LinkedBoard();

}  // namespace agent
