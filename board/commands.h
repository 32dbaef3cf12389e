#pragma once
#include <cstdint>
#include <string>
#include <string_view>

#include "board/facts.h"
#include "board/frame.h"

namespace board {

// "\\.\COM" and the port number in decimal.
std::string ComDeviceName(std::int32_t portNumber);

// Port 0 goes over USB, any greater one to the serial port COMn.
void DeliverFrame(std::int32_t portNumber, const BoardFrame& frame);

void SendRates(std::int32_t portNumber, std::int32_t rowNumber, std::string_view buying,
               std::string_view selling);
void SendTestCommand(std::int32_t portNumber, std::int32_t rowNumber);

}  // namespace board
