#include "fill/delivery.h"

#include <algorithm>
#include <utility>

#include "app/serial_setup.h"
#include "board/commands.h"
#include "link/serial/comm.h"
#include "link/serial/native_port.h"
#include "link/usb/ftdi.h"
#include "os/interrupt.h"
#include "os/tick.h"
#include "probe/examine.h"
#include "probe/verdict.h"

namespace fill {
namespace {

constexpr std::int32_t FrameSize = static_cast<std::int32_t>(std::tuple_size_v<board::BoardFrame>);

// The command's wait after a frame, cut short only by an interruption.
void WaitAfterFrame() {
  const std::uint32_t start = os::TickCount();
  for (;;) {
    const auto passed = static_cast<std::int32_t>(os::TickCount() - start);
    if (passed > board::WaitAfterFrameMs || os::Interrupted()) return;
    os::SleepUnlessInterrupted(static_cast<std::uint32_t>(board::WaitAfterFrameMs + 1 - passed));
  }
}

std::string RowName(const RateRow& row) {
  return "wiersza " + std::to_string(row.row) + " (linia " + std::to_string(row.line) + ")";
}

std::string RowList(const std::vector<RateRow>& rows, std::size_t from, std::size_t to) {
  if (from >= to) return "zadne";
  std::string list;
  for (std::size_t i = from; i < to; ++i) {
    list += (i == from ? "" : ", ") + std::to_string(rows[i].row);
  }
  return list;
}

std::string UsbVerdict() {
  ftdi::UnloadDriver();
  const probe::Verdict verdict = probe::Judge(probe::ExamineDriver(true));
  ftdi::UnloadDriver();
  return verdict.line;
}

// The rows in order, each followed by the board's wait, until one is not
// delivered or an interruption comes; sendOne says why a row was not
// delivered, or nothing when it was.
template <typename SendOne>
void SendRows(const std::vector<RateRow>& rows, const RowDone& done, DeliveryReport& report,
              SendOne sendOne) {
  for (const RateRow& row : rows) {
    if (os::Interrupted()) {
      report.result = Result::Interrupted;
      break;
    }
    std::string failure = sendOne(row);
    if (!failure.empty()) {
      report.result = Result::NotDelivered;
      report.reason = std::move(failure);
      break;
    }
    WaitAfterFrame();
    ++report.sent;
    if (done) done(report.sent);
  }
  if (report.result == Result::Delivered && os::Interrupted()) report.result = Result::Interrupted;
}

}  // namespace

void FillOverCom(std::int32_t portNumber, const std::vector<RateRow>& rows, const RowDone& done,
                 DeliveryReport& report) {
  serial::TComm port;  // its end closes the port and drops the locks on every path
  app::ConfigureBoardLine(port);
  const std::string name = board::ComDeviceName(portNumber);
  port.SetDeviceName(name);
  // The port as its user knows it: on Linux the device, not the COM name.
  const std::string shown = serial::native::DevicePath(name);
  port.Open();
  SendRows(rows, done, report, [&](const RateRow& row) -> std::string {
    if (port.Write(row.frame.data(), FrameSize) != FrameSize) {
      return "Zapis " + RowName(row) + " na " + shown + " nie skonczyl sie w 300 ms";
    }
    if (!port.WaitSent(DrainBoundMs)) {
      return "Ramka " + RowName(row) + " nie wyszla z " + shown + " w " +
             std::to_string(DrainBoundMs) + " ms";
    }
    return {};
  });
  port.Close();
}

void FillOverUsb(const std::vector<RateRow>& rows, const RowDone& done, DeliveryReport& report) {
  ftdi::LoadDriver();
  ftdi::SerialNumberSlot slot{};
  d2xx::FT_HANDLE handle = nullptr;
  if (ftdi::FindBoards(&slot, ftdi::DeliverySlots) >= 1) {
    handle = ftdi::OpenBySerial(ftdi::FieldText(slot.data(), slot.size()));
  }
  if (handle == nullptr) {
    report.result = Result::NotDelivered;
    report.reason = "Nie osiagnieto tablicy przez USB: " + UsbVerdict();
    return;
  }
  SendRows(rows, done, report, [&](const RateRow& row) -> std::string {
    const std::int32_t written = ftdi::WriteToBoard(handle, row.frame.data(), FrameSize);
    if (written == FrameSize) return {};
    std::string taken = "Tablica przez USB przyjela " + std::to_string(std::max(written, 0)) +
                        " z " + std::to_string(FrameSize) + " bajtow " + RowName(row);
    // The board shows whatever part of a frame it took.
    if (written <= 0) return taken;
    return taken + "; wiersz " + std::to_string(row.row) + " moze pokazywac czesc ramki";
  });
  ftdi::CloseDevice(handle);
  ftdi::UnloadDriver();
}

std::string SentRowsText(const std::vector<RateRow>& rows, std::size_t sent) {
  return "Wyslane wiersze: " + RowList(rows, 0, sent) +
         "\nNiewyslane wiersze: " + RowList(rows, sent, rows.size()) + "\n";
}

}  // namespace fill
