/*
 * Judges the gathered facts the way a USB run would go, and words the result. Readable bounds the
 * records to what the list call filled in, and BoardToOpen and Judge look for the board only among
 * the first ftdi::DeliverySlots of them. Judge walks the run's steps in order and returns the
 * first one that stops it, as a VerdictCode carrying the values its wording needs. When no board
 * is found, FindNearMiss tells how a description almost matches board::Description.
 * EnglishVerdictLine turns a Verdict into the report's line, and ExitCode turns it into the
 * program's status.
 */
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

std::string Lower(std::string_view text) {
  std::string lower(text);
  for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return lower;
}

// Strips spaces only, not tabs: "  ab " gives "ab", and a text of spaces only gives an empty view.
std::string_view Trimmed(std::string_view text) {
  const auto first = text.find_first_not_of(' ');
  if (first == std::string_view::npos) return {};
  return text.substr(first, text.find_last_not_of(' ') - first + 1);
}

std::string_view EnglishNearMiss(NearMissKind kind) {
  switch (kind) {
  case NearMissKind::None:
    return "";
  case NearMissKind::TrailingBlank:
    return "a trailing blank";
  case NearMissKind::TrailingBlanks:
    return "trailing blanks";
  case NearMissKind::OverLong:
    return "over-long: 64 characters with no end mark";
  case NearMissKind::FurtherCharacters:
    return "further characters follow";
  case NearMissKind::CutShort:
    return "cut short";
  case NearMissKind::LetterCase:
    return "letter case differs";
  case NearMissKind::BlanksOrLetterCase:
    return "blanks or letter case differ";
  }
  return "";
}

}  // namespace

// Empty unless the list call was made and returned FT_OK. Otherwise it is the first min(filled,
// records.size()) records, so a filled count beyond the records given never reads past them.
Records Readable(const DriverFacts& facts) {
  if (!facts.list.made || facts.list.status != d2xx::FT_OK) return {};
  return Records(facts.records).first(std::min<std::size_t>(facts.filled, facts.records.size()));
}

// The checks run in order and the first match wins. Taking "AB" as board::Description for the
// example: "AB " is TrailingBlank, "ABx" is FurtherCharacters, or OverLong when the text fills its
// field, "A" is CutShort, "ab" is LetterCase and " ab " is BlanksOrLetterCase. Anything else, and
// the exact text, gives None.
NearMissKind FindNearMiss(std::string_view description, bool fieldFull) {
  const std::string_view board = board::Description;
  if (description == board) return NearMissKind::None;
  if (description.size() > board.size() && description.substr(0, board.size()) == board) {
    const std::string_view rest = description.substr(board.size());
    if (rest.find_first_not_of(' ') == std::string_view::npos) {
      return rest.size() == 1 ? NearMissKind::TrailingBlank : NearMissKind::TrailingBlanks;
    }
    return fieldFull ? NearMissKind::OverLong : NearMissKind::FurtherCharacters;
  }
  // An empty description is excluded, since every text starts with it.
  if (!description.empty() && description.size() < board.size() &&
      board.substr(0, description.size()) == description) {
    return NearMissKind::CutShort;
  }
  if (Lower(description) == Lower(board)) return NearMissKind::LetterCase;
  if (Lower(Trimmed(description)) == Lower(board)) return NearMissKind::BlanksOrLetterCase;
  return NearMissKind::None;
}

std::string SerialNumberOf(const FT_DEVICE_LIST_INFO_NODE& record) {
  return std::string(ftdi::FieldText(record.SerialNumber, sizeof record.SerialNumber));
}

// ftdi::NextBoard returns the span's size when no record matches. A match with an empty serial
// number also gives no board, since a run opens the board by its serial number.
std::optional<std::size_t> BoardToOpen(const DriverFacts& facts) {
  const Records records = Readable(facts);
  const Records examined =
      records.first(std::min<std::size_t>(ftdi::DeliverySlots, records.size()));
  const std::size_t board = ftdi::NextBoard(examined, board::Description);
  if (board == examined.size() || SerialNumberOf(examined[board]).empty()) return std::nullopt;
  return board;
}

// Each check returns at once, so later fields of the verdict stay at their defaults. status holds
// the status of the last call reached.
Verdict Judge(const DriverFacts& facts) {
  Verdict verdict;
  const auto judged = [&verdict](VerdictCode code) {
    verdict.code = code;
    return verdict;
  };
  verdict.libraryName = facts.libraryName;
  if (!facts.loaded) return judged(VerdictCode::LibraryNotLoaded);
  if (!facts.present[Entry::FT_CreateDeviceInfoList]) return judged(VerdictCode::NoDeviceCount);
  verdict.status = facts.create.status;
  if (facts.create.status != d2xx::FT_OK) return judged(VerdictCode::DeviceCountFails);
  verdict.count = facts.count;
  // A count above the largest int32 is reported on its own, because a run takes such a count for a
  // failure.
  if (facts.count > static_cast<d2xx::DWORD>(std::numeric_limits<std::int32_t>::max())) {
    return judged(VerdictCode::DeviceCountTooLarge);
  }
  if (facts.count == 0) return judged(VerdictCode::NoDeviceListed);
  if (!facts.present[Entry::FT_GetDeviceInfoList]) return judged(VerdictCode::NoDeviceListRead);
  // A nonzero count with the entry present but no list call means the count exceeded
  // MostRecordsListed, so ExamineDriver skipped the list.
  if (!facts.list.made) return judged(VerdictCode::NotJudged);
  verdict.status = facts.list.status;
  if (facts.list.status != d2xx::FT_OK) return judged(VerdictCode::DeviceListFails);
  const Records records = Readable(facts);
  if (records.empty()) return judged(VerdictCode::DeviceListFilledNone);

  const Records examined =
      records.first(std::min<std::size_t>(ftdi::DeliverySlots, records.size()));
  const std::size_t board = ftdi::NextBoard(examined, board::Description);
  // With no board among the examined records, all records are searched, only to say the board is
  // listed too late; failing that, a near miss is looked for. description starts as the first
  // record's.
  if (board == examined.size()) {
    verdict.description = Description(records[0]);
    const std::size_t later = ftdi::NextBoard(records, board::Description);
    if (later < records.size()) {
      verdict.device = later;
      return judged(VerdictCode::BoardNotFirst);
    }
    // The first record with any near miss is named, in list order.
    for (std::size_t i = 0; i < records.size(); ++i) {
      const std::string_view text = Description(records[i]);
      verdict.nearMiss = FindNearMiss(text, text.size() == sizeof records[i].Description);
      if (verdict.nearMiss == NearMissKind::None) continue;
      verdict.device = i;
      verdict.description = text;
      return judged(VerdictCode::NoBoardNearMiss);
    }
    return judged(VerdictCode::NoBoard);
  }

  verdict.device = board;
  verdict.serial = SerialNumberOf(examined[board]);
  if (verdict.serial.empty()) return judged(VerdictCode::SerialNumberEmpty);
  if (!facts.present[Entry::FT_OpenEx]) return judged(VerdictCode::NoOpenEx);
  // Only an open that was asked for can fail, and its status then replaces the list call's status
  // in the wording.
  verdict.openFailed = facts.openAsked && facts.open.status != d2xx::FT_OK;
  if (verdict.openFailed) verdict.status = facts.open.status;
  verdict.tty = facts.boardTty;
  // Without --open too: a run as this user would meet the same.
  if (!facts.openAsked || verdict.openFailed) {
    verdict.obstacle = FindTtyObstacle(facts.boardTty);
    if (verdict.obstacle != TtyObstacle::None) return judged(VerdictCode::TtyInTheWay);
  }
  // FT_DEVICE_NOT_OPENED with the tty not listed points to a holder as the likely cause; with the
  // tty listed and no obstacle found, nothing explains the refusal.
  if (verdict.openFailed) {
    if (facts.open.status != d2xx::FT_DEVICE_NOT_OPENED) return judged(VerdictCode::OpenFails);
    if (!facts.boardTty.listed) return judged(VerdictCode::OpenRefused);
    return judged(VerdictCode::OpenRefusedUnexplained);
  }
  // Each missing write entry is collected in this order, for the wording.
  for (const Entry entry : {Entry::FT_SetBaudRate, Entry::FT_SetDataCharacteristics,
                            Entry::FT_SetFlowControl, Entry::FT_Write}) {
    if (!facts.present[entry]) verdict.missing.push_back(entry);
  }
  if (!verdict.missing.empty()) return judged(VerdictCode::WriteFunctionsMissing);
  return judged(facts.openAsked ? VerdictCode::ReachedAndOpened : VerdictCode::Reached);
}

// 0 only for Reached and ReachedAndOpened; every other code, NotJudged included, gives 1.
int ExitCode(const Verdict& verdict) {
  const bool reached =
      verdict.code == VerdictCode::Reached || verdict.code == VerdictCode::ReachedAndOpened;
  return reached ? 0 : 1;
}

std::string EnglishVerdictLine(const Verdict& v) {
  // The shared fragments are built before the switch. which and cannot use device and serial even
  // where the verdict left them at their defaults, but only the cases that need them print them.
  const std::string noBoard = "no board is reached: ";
  const std::string none =
      "no device describes itself exactly as \"" + std::string(board::Description) + "\"; ";
  const std::string which = DeviceName(v.device) + " (serial " + Quoted(v.serial) + ")";
  std::string cannot = noBoard + which + " cannot be opened" +
                       (v.openFailed ? ", FT_OpenEx gives " + StatusText(v.status) : "");
  const std::string opens = "a USB run opens " + which;
  switch (v.code) {
  case VerdictCode::LibraryNotLoaded:
    return noBoard + "the driver library " + v.libraryName + " is not loaded";
  case VerdictCode::NoDeviceCount:
    return noBoard + "the library has no FT_CreateDeviceInfoList, so no device is listed";
  case VerdictCode::DeviceCountFails:
    return noBoard + "FT_CreateDeviceInfoList fails with " + StatusText(v.status);
  case VerdictCode::DeviceCountTooLarge:
    return noBoard + "FT_CreateDeviceInfoList reports " + std::to_string(v.count) +
           " devices, which a run takes for a failure";
  case VerdictCode::NoDeviceListed:
    return noBoard + "the library lists no device";
  case VerdictCode::NoDeviceListRead:
    return noBoard + "the library has no FT_GetDeviceInfoList, so the device list is not read";
  case VerdictCode::NotJudged:
    return "not judged: the library reports " + std::to_string(v.count) +
           " devices, more than the probe reads";
  case VerdictCode::DeviceListFails:
    return noBoard + "FT_GetDeviceInfoList fails with " + StatusText(v.status);
  case VerdictCode::DeviceListFilledNone:
    return noBoard + "FT_GetDeviceInfoList fills in no device";
  case VerdictCode::BoardNotFirst:
    return "the first listed device is not a board (description " + Quoted(v.description) +
           "); the board is listed as " + DeviceName(v.device) +
           ", and only the first listed device is examined";
  case VerdictCode::NoBoardNearMiss:
    return none + DeviceName(v.device) + " is " + Quoted(v.description) + " (" +
           std::string(EnglishNearMiss(v.nearMiss)) + ")";
  case VerdictCode::NoBoard:
    return none + DeviceName(v.device) + " is " + Quoted(v.description);
  case VerdictCode::SerialNumberEmpty:
    return noBoard + DeviceName(v.device) +
           " is the board, but its serial number is empty, and a run opens the board by its "
           "serial number";
  case VerdictCode::NoOpenEx:
    return noBoard + DeviceName(v.device) +
           " is the board, but the library has no FT_OpenEx to open it";
  case VerdictCode::TtyInTheWay:
    return cannot + ": " + TtyObstacleText(v.obstacle, v.tty);
  case VerdictCode::OpenFails:
    return cannot;
  case VerdictCode::OpenRefused:
    return cannot + "; another program may hold it";
  case VerdictCode::OpenRefusedUnexplained:
    // Reached only when the open was refused and the look found no obstacle, so the node is open
    // to the user and no lock holds it.
    return cannot + "; nothing shows why: " + v.tty.node + " is open to user " + v.tty.user +
           " and no lock holds it, but a program that holds a tty exclusively shows nowhere";
  case VerdictCode::WriteFunctionsMissing: {
    std::string missing;
    for (const Entry entry : v.missing) {
      missing += (missing.empty() ? "" : ", ") + std::string(EntryNames[entry]);
    }
    // With FT_Write alone missing, the line ends "the library has no FT_Write"; several missing
    // entries are joined by commas.
    return noBoard + opens + " and closes it again, writing nothing: the library has no " + missing;
  }
  case VerdictCode::Reached:
    return opens + " and writes to it";
  case VerdictCode::ReachedAndOpened:
    return opens + " and writes to it; it opened just now and was closed again";
  }
  return "";
}

}  // namespace probe
