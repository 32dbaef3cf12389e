#pragma once
// The probe's verdict: whether a USB run would reach a board and, when not,
// the first reason why, judged by the same rules as the run. The verdict is a
// code with the values its wording needs, so that each program words it in
// its own language.
#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "probe/board_tty.h"
#include "probe/facts.h"

namespace probe {

enum class VerdictCode {
  LibraryNotLoaded,      // libraryName
  NoDeviceCount,         // the library has no FT_CreateDeviceInfoList
  DeviceCountFails,      // status
  DeviceCountTooLarge,   // count: beyond the signed range, which a run takes for a failure
  NoDeviceListed,        // the count is 0
  NoDeviceListRead,      // the library has no FT_GetDeviceInfoList
  NotJudged,             // count: more devices than the probe reads
  DeviceListFails,       // status
  DeviceListFilledNone,  // FT_GetDeviceInfoList fills in no record
  BoardNotFirst,         // description: the first device's; device: the board's, a later one
  NoBoardNearMiss,       // device, description and nearMiss: the first near miss
  NoBoard,               // device and description: the first device's
  SerialNumberEmpty,     // device: the board
  NoOpenEx,              // device
  // From here on device and serial name the board a run opens.
  TtyInTheWay,             // obstacle and tty; status when openFailed
  OpenFails,               // status: FT_OpenEx's, not FT_DEVICE_NOT_OPENED
  OpenRefused,             // FT_DEVICE_NOT_OPENED, and no tty of the board to look at
  OpenRefusedUnexplained,  // FT_DEVICE_NOT_OPENED, the tty (in tty) open to the user and unlocked
  WriteFunctionsMissing,   // missing: the line and write functions the library lacks
  Reached,
  ReachedAndOpened,  // with --open: it opened and was closed again
};
// Every code lies below this.
inline constexpr std::size_t VerdictCodeCount =
    static_cast<std::size_t>(VerdictCode::ReachedAndOpened) + 1;

// How a description that is not the board's comes close to it.
enum class NearMissKind {
  None,
  TrailingBlank,
  TrailingBlanks,
  OverLong,  // the whole 64-character field, with no end mark
  FurtherCharacters,
  CutShort,
  LetterCase,
  BlanksOrLetterCase,
};

struct Verdict {
  VerdictCode code = VerdictCode::LibraryNotLoaded;
  std::string libraryName;
  d2xx::FT_STATUS status = d2xx::FT_OK;  // of the call that failed
  bool openFailed = false;               // --open, and FT_OpenEx failed with status
  d2xx::DWORD count = 0;
  std::size_t device = 0;   // an index into the device list
  std::string description;  // the bytes as listed: each wording escapes them
  NearMissKind nearMiss = NearMissKind::None;
  std::string serial;  // as FT_OpenEx gets it; escaped by each wording
  std::vector<Entry> missing;
  TtyObstacle obstacle = TtyObstacle::None;
  BoardTty tty;
};

// The records a run scans: those filled in, never beyond those given.
std::span<const d2xx::FT_DEVICE_LIST_INFO_NODE> Readable(const DriverFacts& facts);
// The record a USB run would try to open: a board examined and with a serial number.
std::optional<std::size_t> BoardToOpen(const DriverFacts& facts);
// Its serial number as FT_OpenEx gets it.
std::string SerialNumberOf(const d2xx::FT_DEVICE_LIST_INFO_NODE& record);

Verdict Judge(const DriverFacts& facts);
// 0 when a USB run would reach the board, 1 otherwise.
int ExitCode(const Verdict& verdict);

// The probe's line: "no board is reached: the library lists no device",
// without "Verdict: " and the line end.
std::string EnglishVerdictLine(const Verdict& verdict);
// The same in Polish without diacritics, for the Polish-speaking programs:
// "nie znaleziono tablicy: biblioteka nie znajduje zadnego urzadzenia". A
// clause in lower case, to follow the caller's own words.
std::string PolishVerdictLine(const Verdict& verdict);

// How a description that is not the board's comes close to it; None when it
// does not.
NearMissKind FindNearMiss(std::string_view description, bool fieldFull);

}  // namespace probe
