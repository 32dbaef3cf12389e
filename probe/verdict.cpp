#include "probe/verdict.h"

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <limits>

#include "board/facts.h"
#include "link/usb/ftdi.h"
#include "probe/board_tty.h"
#include "probe/wording.h"

namespace probe {
namespace {

using d2xx::FT_DEVICE_LIST_INFO_NODE;
using Records = std::span<const FT_DEVICE_LIST_INFO_NODE>;

const std::string NoBoard = "no board is reached: ";

std::string Lower(std::string_view text) {
  std::string lower(text);
  for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return lower;
}

std::string_view Trimmed(std::string_view text) {
  const auto first = text.find_first_not_of(' ');
  if (first == std::string_view::npos) return {};
  return text.substr(first, text.find_last_not_of(' ') - first + 1);
}

}  // namespace

Records Readable(const DriverFacts& facts) {
  if (!facts.list.made || facts.list.status != d2xx::FT_OK) return {};
  return Records(facts.records).first(std::min<std::size_t>(facts.filled, facts.records.size()));
}

std::string_view NearMiss(std::string_view description, bool fieldFull) {
  const std::string_view board = board::Description;
  if (description == board) return {};
  if (description.size() > board.size() && description.substr(0, board.size()) == board) {
    const std::string_view rest = description.substr(board.size());
    if (rest.find_first_not_of(' ') == std::string_view::npos) {
      return rest.size() == 1 ? "a trailing blank" : "trailing blanks";
    }
    return fieldFull ? "over-long: 64 characters with no end mark" : "further characters follow";
  }
  if (!description.empty() && description.size() < board.size() &&
      board.substr(0, description.size()) == description) {
    return "cut short";
  }
  if (Lower(description) == Lower(board)) return "letter case differs";
  if (Lower(Trimmed(description)) == Lower(board)) return "blanks or letter case differ";
  return {};
}

std::string SerialNumberOf(const FT_DEVICE_LIST_INFO_NODE& record) {
  return std::string(ftdi::FieldText(record.SerialNumber, sizeof record.SerialNumber));
}

std::optional<std::size_t> BoardToOpen(const DriverFacts& facts) {
  const Records records = Readable(facts);
  const Records examined =
      records.first(std::min<std::size_t>(ftdi::DeliverySlots, records.size()));
  const std::size_t board = ftdi::NextBoard(examined, board::Description);
  if (board == examined.size() || SerialNumberOf(examined[board]).empty()) return std::nullopt;
  return board;
}

Verdict Judge(const DriverFacts& facts) {
  if (!facts.loaded)
    return {NoBoard + "the driver library " + facts.libraryName + " is not loaded"};
  if (!facts.present[Entry::FT_CreateDeviceInfoList]) {
    return {NoBoard + "the library has no FT_CreateDeviceInfoList, so no device is listed"};
  }
  if (facts.create.status != d2xx::FT_OK) {
    return {NoBoard + "FT_CreateDeviceInfoList fails with " + StatusText(facts.create.status)};
  }
  if (facts.count > static_cast<d2xx::DWORD>(std::numeric_limits<std::int32_t>::max())) {
    return {NoBoard + "FT_CreateDeviceInfoList reports " + std::to_string(facts.count) +
            " devices, which a run takes for a failure"};
  }
  if (facts.count == 0) return {NoBoard + "the library lists no device"};
  if (!facts.present[Entry::FT_GetDeviceInfoList]) {
    return {NoBoard + "the library has no FT_GetDeviceInfoList, so the device list is not read"};
  }
  if (!facts.list.made) {
    return {"not judged: the library reports " + std::to_string(facts.count) +
            " devices, more than the probe reads"};
  }
  if (facts.list.status != d2xx::FT_OK) {
    return {NoBoard + "FT_GetDeviceInfoList fails with " + StatusText(facts.list.status)};
  }
  const Records records = Readable(facts);
  if (records.empty()) return {NoBoard + "FT_GetDeviceInfoList fills in no device"};

  const Records examined =
      records.first(std::min<std::size_t>(ftdi::DeliverySlots, records.size()));
  const std::size_t board = ftdi::NextBoard(examined, board::Description);
  if (board == examined.size()) {
    const std::size_t later = ftdi::NextBoard(records, board::Description);
    if (later < records.size()) {
      return {"the first listed device is not a board (description " +
              Quoted(Description(records[0])) + "); the board is listed as " + DeviceName(later) +
              ", and only the first listed device is examined"};
    }
    const std::string none =
        "no device describes itself exactly as \"" + std::string(board::Description) + "\"; ";
    for (std::size_t i = 0; i < records.size(); ++i) {
      const std::string_view text = Description(records[i]);
      const std::string_view reason = NearMiss(text, text.size() == sizeof records[i].Description);
      if (!reason.empty())
        return {none + DeviceName(i) + " is " + Quoted(text) + " (" + std::string(reason) + ")"};
    }
    return {none + DeviceName(0) + " is " + Quoted(Description(records[0]))};
  }

  const std::string serial = SerialNumberOf(examined[board]);
  if (serial.empty()) {
    return {NoBoard + DeviceName(board) +
            " is the board, but its serial number is empty, and a run opens the board by its "
            "serial number"};
  }
  if (!facts.present[Entry::FT_OpenEx]) {
    return {NoBoard + DeviceName(board) +
            " is the board, but the library has no FT_OpenEx to open it"};
  }
  const std::string which = DeviceName(board) + " (serial " + Quoted(serial) + ")";
  const bool failed = facts.openAsked && facts.open.status != d2xx::FT_OK;
  const std::string gives = failed ? ", FT_OpenEx gives " + StatusText(facts.open.status) : "";
  // Without --open too: a run as this user would meet the same.
  if (!facts.openAsked || failed) {
    const std::string obstacle = TtyObstacle(facts.boardTty);
    if (!obstacle.empty()) return {NoBoard + which + " cannot be opened" + gives + ": " + obstacle};
  }
  if (failed) {
    std::string line = NoBoard + which + " cannot be opened" + gives;
    if (facts.open.status != d2xx::FT_DEVICE_NOT_OPENED) return {line};
    const BoardTty& tty = facts.boardTty;
    if (!tty.listed) return {line + "; another program may hold it"};
    return {line + "; nothing shows why: " + tty.node + " is open to user " + tty.user +
            " and no lock holds it, but a program that holds a tty exclusively shows nowhere"};
  }
  std::string missing;
  for (const Entry entry : {Entry::FT_SetBaudRate, Entry::FT_SetDataCharacteristics,
                            Entry::FT_SetFlowControl, Entry::FT_Write}) {
    if (facts.present[entry]) continue;
    missing += (missing.empty() ? "" : ", ") + std::string(EntryNames[entry]);
  }
  if (!missing.empty()) {
    return {NoBoard + "a USB run opens " + which +
            " and closes it again, writing nothing: the library has no " + missing};
  }
  std::string line = "a USB run opens " + which + " and writes to it";
  if (facts.openAsked) line += "; it opened just now and was closed again";
  return {line, 0};
}

}  // namespace probe
