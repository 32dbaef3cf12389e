/*
 * Words a board::Link failure in Polish. COM timeouts and a short USB write are built from the
 * outcome and the caller's naming, while a board not reached is judged afresh by the probe and
 * worded by PolishVerdictLine.
 */
#include "probe/not_reached.h"

#include "board/facts.h"
#include "link/usb/ftdi.h"
#include "probe/examine.h"
#include "probe/verdict.h"

namespace probe {
namespace {

// "Zapis" at a sentence's start, "zapis" after the caller's colon.
std::string Opening(std::string word, bool sentence) {
  // Shifts an ASCII lower-case first letter up by the case offset, so 'z' becomes 'Z'. The word
  // must not be empty.
  if (sentence) word.front() = static_cast<char>(word.front() - 'a' + 'A');
  return word;
}

std::string Named(const std::string& frame) { return frame.empty() ? "" : " " + frame; }

}  // namespace

std::string NotReachedText(const NotReachedWording& wording) {
  ftdi::UnloadDriver();
  const Verdict verdict = Judge(ExamineDriver(wording.openBoard));
  ftdi::UnloadDriver();
  return (wording.usbPrefix ? "USB: " : "") + PolishVerdictLine(verdict);
}

std::string FailureText(const board::SendOutcome& outcome, const FailureWording& wording) {
  switch (outcome.status) {
  case board::LinkStatus::Delivered:
    return {};
  case board::LinkStatus::ComWriteNotComplete:
    return Opening("zapis", wording.sentence) + Named(wording.frame) + " na " + wording.port +
           " nie skonczyl sie w " + std::to_string(board::ComWriteBoundMs) + " ms";
  case board::LinkStatus::ComFrameNotDrained:
    return Opening("ramka", wording.sentence) + Named(wording.frame) + " nie wyszla z " +
           wording.port + " w " + std::to_string(board::ComDrainBoundMs) + " ms";
  case board::LinkStatus::UsbWriteShort:
    // With taken 5 and no frame named, as a sentence, this reads "Tablica przez USB przyjela 5 z N
    // bajtow ramki", where N is board::FrameBytes.
    return Opening("tablica", wording.sentence) + " przez USB przyjela " +
           std::to_string(outcome.taken) + " z " + std::to_string(board::FrameBytes) + " bajtow " +
           (wording.frame.empty() ? "ramki" : wording.frame);
  case board::LinkStatus::UsbBoardNotReached:
    break;
  }
  return NotReachedText(wording.notReached);
}

}  // namespace probe
