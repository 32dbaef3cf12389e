#include "board/commands.h"

namespace board {
namespace {

void SendAndWait(std::int32_t portNumber, const BoardFrame& frame) {
  Link link;
  DeliverFrame(link, portNumber, frame);
  link.WaitAfterFrame();
}

}  // namespace

void DeliverFrame(Link& link, std::int32_t portNumber, const BoardFrame& frame) {
  // What the link reports changes nothing: the command tells no one.
  link.Open(portNumber);
  link.Send(frame);
  link.Close();
}

void SendRates(std::int32_t portNumber, std::int32_t rowNumber, std::string_view buying,
               std::string_view selling) {
  SendAndWait(portNumber, RatesFrame(rowNumber, buying, selling));
}

void SendTestCommand(std::int32_t portNumber, std::int32_t rowNumber) {
  SendAndWait(portNumber, TestFrame(rowNumber));
}

}  // namespace board
