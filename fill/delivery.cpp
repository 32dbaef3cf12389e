#include "fill/delivery.h"

#include <utility>

#include "board/link.h"
#include "link/serial/native_port.h"
#include "link/usb/ftdi.h"
#include "os/interrupt.h"
#include "probe/not_reached.h"

namespace fill {
namespace {

// The fill's verdict on a board not reached comes from a look that also
// opens the board found, and names USB as its other lines name a COM port.
constexpr probe::NotReachedWording Look{.openBoard = true, .usbPrefix = true};

std::string RowName(const rates::RateRow& row) {
  return "wiersza " + std::to_string(row.row) + " (linia " + std::to_string(row.line) + ")";
}

std::string RowList(const std::vector<rates::RateRow>& rows, std::size_t from, std::size_t to) {
  if (from >= to) return "zadne";
  std::string list;
  for (std::size_t i = from; i < to; ++i) {
    list += (i == from ? "" : ", ") + std::to_string(rows[i].row);
  }
  return list;
}

// Why a row was not delivered, in the fill's words; nothing when it was.
std::string FailureText(const board::SendOutcome& outcome, const rates::RateRow& row,
                        const std::string& comName) {
  std::string text = probe::FailureText(
      outcome, {.port = comName, .frame = RowName(row), .sentence = true, .notReached = Look});
  // The board shows whatever part of a frame it took.
  if (outcome.status == board::LinkStatus::UsbWriteShort && outcome.taken > 0) {
    text += "; wiersz " + std::to_string(row.row) + " moze pokazywac czesc ramki";
  }
  return text;
}

// The rows in order over a link already open, each followed by the board's
// wait, until one is not delivered or an interruption comes.
void SendRows(board::Link& link, const std::string& comName,
              const std::vector<rates::RateRow>& rows, const RowDone& done,
              DeliveryReport& report) {
  for (const rates::RateRow& row : rows) {
    if (os::Interrupted()) {
      report.result = Result::Interrupted;
      break;
    }
    std::string failure = FailureText(link.Send(row.frame), row, comName);
    if (!failure.empty()) {
      report.result = Result::NotDelivered;
      report.reason = std::move(failure);
      break;
    }
    link.WaitAfterFrame(os::Interrupted, os::SleepUnlessInterrupted);
    ++report.sent;
    if (done) done(report.sent);
  }
  if (report.result == Result::Delivered && os::Interrupted()) report.result = Result::Interrupted;
}

}  // namespace

void FillOverCom(std::int32_t portNumber, const std::vector<rates::RateRow>& rows,
                 const RowDone& done, DeliveryReport& report) {
  board::Link link;  // its end closes the port and drops the locks on every path
  link.Open(portNumber);
  // The port as its user knows it: on Linux the device, not the COM name.
  SendRows(link, serial::native::DevicePath(board::ComDeviceName(portNumber)), rows, done, report);
  link.Close();
}

void FillOverUsb(const std::vector<rates::RateRow>& rows, const RowDone& done,
                 DeliveryReport& report) {
  ftdi::LoadDriver();
  board::Link link;
  if (link.OpenUsb() == board::LinkStatus::UsbBoardNotReached) {
    report.result = Result::NotDelivered;
    report.reason = probe::NotReachedText(Look);
    return;
  }
  SendRows(link, {}, rows, done, report);
  link.Close();
  ftdi::UnloadDriver();
}

std::string SentRowsText(const std::vector<rates::RateRow>& rows, std::size_t sent) {
  return "Wyslane wiersze: " + RowList(rows, 0, sent) +
         "\nNiewyslane wiersze: " + RowList(rows, sent, rows.size()) + "\n";
}

}  // namespace fill
