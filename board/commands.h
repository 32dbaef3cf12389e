#pragma once
#include <cstdint>
#include <string_view>

#include "board/facts.h"
#include "board/frame.h"
#include "board/link.h"

namespace board {

// Port 0 goes over USB, any greater one to the serial port COMn: the link
// is opened, given the frame once and closed. Silent on USB, also when no
// board is reached or it takes less than the frame; a serial-port error
// leaves as ECommError at once. The link keeps when the frame left.
void DeliverFrame(Link& link, std::int32_t portNumber, const BoardFrame& frame);

// DeliverFrame, then the board's wait after the frame with the port
// already released.
void SendRates(std::int32_t portNumber, std::int32_t rowNumber, std::string_view buying,
               std::string_view selling);
void SendTestCommand(std::int32_t portNumber, std::int32_t rowNumber);

}  // namespace board
