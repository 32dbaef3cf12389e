/*
 * Gathers DriverFacts in the order a USB run goes: bind the library, note which entry points
 * resolved, count and read the device list, pick the board and look at its tty, and with open also
 * open and close it by serial number. Each step returns early when its entry point or earlier call
 * fails, which leaves later fields at their defaults.
 */
#include "probe/examine.h"

#include <utility>

#include "link/usb/ftdi.h"
#include "os/library.h"
#include "os/library_info.h"
#include "probe/board_tty.h"

namespace probe {

DriverFacts ExamineDriver(bool open) {
  DriverFacts facts;
  facts.libraryName = ftdi::DriverLibraryName;
  ftdi::LoadDriver();
  // Read at once: the loader's reason is kept only until its next call.
  void* library = ftdi::DriverLibrary();
  facts.loaded = library != nullptr;
  if (facts.loaded) {
    facts.libraryPath = os::LoadedLibraryPath(library);
  } else {
    const os::LoadFailure failure = os::LastLoadFailure();
    facts.loadErrorCode = failure.code;
    facts.loadError = failure.message;
    facts.otherBitness = failure.otherBitness;
  }

  const auto& e = ftdi::DriverEntryPoints;
#define D2XX_ENTRY_POINT(name, parameters) facts.present[Entry::name] = e.name != nullptr;
#include "d2xx/entry_points.def"

  if (e.FT_CreateDeviceInfoList == nullptr) return facts;
  facts.create = {true, e.FT_CreateDeviceInfoList(&facts.count)};
  // A count above MostRecordsListed leaves list.made false, and Judge reports that as NotJudged.
  if (facts.create.status != d2xx::FT_OK || facts.count == 0 || facts.count > MostRecordsListed ||
      e.FT_GetDeviceInfoList == nullptr) {
    return facts;
  }
  facts.records.assign(facts.count, d2xx::FT_DEVICE_LIST_INFO_NODE{});
  facts.filled = facts.count;
  facts.list = {true, e.FT_GetDeviceInfoList(facts.records.data(), &facts.filled)};

  facts.openAsked = open;
  const auto board = BoardToOpen(facts);
  if (!board) return facts;
  std::string serial = SerialNumberOf(facts.records[*board]);
  // The tty is looked at before any open, so a failed open can be compared with what was seen
  // first.
  facts.boardTty = ExamineBoardTty(serial);
  if (!open || e.FT_OpenEx == nullptr) return facts;
  d2xx::FT_HANDLE handle = nullptr;
  facts.open = {true, e.FT_OpenEx(serial.data(), d2xx::FT_OPEN_BY_SERIAL_NUMBER, &handle)};
  if (facts.open.status == d2xx::FT_OK) {
    if (e.FT_Close != nullptr) facts.close = {true, e.FT_Close(handle)};
    return facts;
  }
  // Looked at again, for what the failed open met.
  if (facts.boardTty.listed) {
    BoardTty after = ExamineBoardTty(serial);
    if (after.listed) {
      facts.boardTty = std::move(after);
    } else {
      facts.boardTty.vanished = true;
    }
  }
  return facts;
}

}  // namespace probe
