#pragma once
// The board as the agent's loop sees it: opened once and held, one frame at
// a time, released at the end. Each call returns an empty text or the reason
// the board was not reached, in the probe's terms.
#include <string>

#include "board/frame.h"

namespace agent {

struct BoardSide {
  std::string (*open)(const std::string& port);
  // Returns once the frame has left the port; the wait after it is the
  // loop's.
  std::string (*send)(const board::BoardFrame& frame);
  void (*close)();
};

// The command's own delivery, a port opened per frame.
BoardSide CommandDelivery();

}  // namespace agent
