#pragma once
// The board as the agent's loop holds it, through board::Link: the
// command's exclusive open and lock files on COM, the driver library's board
// on USB. Opened once and held, one frame at a time, released at the end.
// Open and send return an empty text, or the reason the board was not
// reached in the probe's terms.
#include <string>

#include "board/frame.h"
#include "board/link.h"

namespace agent {

struct LinkedBoard {
  board::Link link;
  std::string portName;  // as its user knows it: on Linux the device
};

std::string OpenBoard(LinkedBoard& board, const std::string& port);
// Returns once the frame has left the port; a frame not delivered leaves
// the board closed.
std::string SendFrame(LinkedBoard& board, const board::BoardFrame& frame);
void CloseBoard(LinkedBoard& board);

}  // namespace agent
