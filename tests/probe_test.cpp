// tablica-probe's verdict and report over driver situations given as values.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <set>

#include "probe/board_tty.h"
#include "probe/not_reached.h"
#include "probe/report.h"

namespace {

using d2xx::FT_DEVICE_LIST_INFO_NODE;
using probe::BoardTty;
using probe::DriverFacts;

// Builds a device record the way the driver fills one. The record starts zeroed, then at most 64
// description bytes and 16 serial bytes are copied in. A shorter string is therefore followed by a
// zero byte, and one of full length has no end mark. The fixed ID and location print as 0403:6001
// and 0x1000 in reports.
FT_DEVICE_LIST_INFO_NODE Record(const std::string& description, const std::string& serial) {
  FT_DEVICE_LIST_INFO_NODE record{};
  record.ID = 0x04036001;
  record.LocId = 0x1000;
  std::memcpy(record.Description, description.data(),
              std::min<std::size_t>(description.size(), 64));
  std::memcpy(record.SerialNumber, serial.data(), std::min<std::size_t>(serial.size(), 16));
  return record;
}

// A whole library that listed these records.
DriverFacts Listed(std::vector<FT_DEVICE_LIST_INFO_NODE> records) {
  // Every step has succeeded: the library is loaded, all entry points are found, both list calls
  // return FT_OK, and as many records are filled in as were counted.
  DriverFacts facts;
  facts.libraryName = "libqvd2xx.so";
  facts.loaded = true;
  facts.present.values.fill(true);
  facts.create = {true, d2xx::FT_OK};
  facts.count = static_cast<d2xx::DWORD>(records.size());
  facts.list = {true, d2xx::FT_OK};
  facts.filled = facts.count;
  facts.records = std::move(records);
  return facts;
}

// Device 1 in most situations below. Its description matches exactly and its serial number is
// non-empty, so the verdict opens it.
const FT_DEVICE_LIST_INFO_NODE Board = Record("Tablica kursow", "QV000001");
// A device whose description is not a near miss of the board's.
const FT_DEVICE_LIST_INFO_NODE Adapter = Record("FT232R USB UART", "A1");

// The board's tty as a user outside its group finds it.
const BoardTty Refused = {.looked = true,
                          .listed = true,
                          .node = "/dev/ttyUSB0",
                          .exists = true,
                          .user = "alice",
                          .owner = "root",
                          .group = "dialout",
                          .mode = 020660};

// The tty is taken by value. The constants passed in, such as Refused and Free, stay unchanged,
// and each variant is a separate copy.
BoardTty Changed(BoardTty tty, const std::function<void(BoardTty&)>& change) {
  change(tty);
  return tty;
}

// Refused, plus permission to open the tty and a session already in its group.
const BoardTty Free = Changed(Refused, [](BoardTty& t) { t.mayOpen = t.sessionInGroup = true; });
// Free, but held. The holder carries a process number, a program name and a lock file path, the
// three parts the verdict prints.
const BoardTty HeldByMinicom = Changed(Free, [](BoardTty& t) {
  t.held = true;
  t.holder = {4242, "minicom", "/run/lock/LCK..ttyUSB0"};
});

// One row of the verdict table. change turns the all-good Listed({Board}) facts into the
// situation, and verdict and polish are the exact English and Polish lines expected.
struct Situation {
  std::string name;
  std::function<void(DriverFacts&)> change;
  std::string verdict;
  std::string polish;
  int exitCode;
};

// Bytes outside printable ASCII never reach a terminal raw.
bool Printable(const std::string& line) {
  // Accepts only bytes 32 to 126. A tab, an escape or any byte of 127 or above fails, so the
  // verdict must write such bytes as \x escapes.
  return std::all_of(line.begin(), line.end(), [](char c) { return c >= 32 && c < 127; });
}

// Runs every situation through Judge and both wordings. It then checks that the table as a whole
// reaches every verdict code and every tty obstacle.
TEST(ProbeVerdict, EachDriverSituationGivesItsLinesAndExitCode) {
  // Shared sentence pieces. The expected lines below are built from them, so a wording change is
  // made in one place.
  const std::string none = "no device describes itself exactly as \"Tablica kursow\"; ";
  const std::string reachedNot = "no board is reached: ";
  const std::string opens = "a USB run opens device 1 (serial \"QV000001\")";
  const std::string cannot = reachedNot + "device 1 (serial \"QV000001\") cannot be opened";
  const std::string refusal =
      "/dev/ttyUSB0 is not open to user alice (owner root, group dialout, crw-rw----)";
  const std::string notFound = "nie znaleziono tablicy: ";
  const std::string notReached = "nie osiagnieto tablicy: ";
  const std::string polishNone =
      "zadne urzadzenie nie opisuje sie dokladnie jako \"Tablica kursow\"; ";
  const std::string polishOpens =
      "przez USB program tablica otwiera urzadzenie 1 (numer seryjny \"QV000001\")";
  const std::string polishCannot =
      notReached + "urzadzenia 1 (numer seryjny \"QV000001\") nie da sie otworzyc";
  const std::string polishRefusal = "uzytkownik alice nie ma dostepu do /dev/ttyUSB0 (wlasciciel "
                                    "root, grupa dialout, crw-rw----)";
  const Situation situations[] = {
      {"no library",
       [](DriverFacts& f) {
         // Resetting the facts to their defaults leaves nothing loaded or called. Only the library
         // name is put back, so the verdict can name it.
         f = {};
         f.libraryName = "libqvd2xx.so";
       },
       reachedNot + "the driver library libqvd2xx.so is not loaded",
       notFound + "biblioteka sterownika libqvd2xx.so nie jest zaladowana", 1},
      {"no FT_CreateDeviceInfoList",
       [](DriverFacts& f) { f.present[probe::Entry::FT_CreateDeviceInfoList] = false; },
       reachedNot + "the library has no FT_CreateDeviceInfoList, so no device is listed",
       notFound +
           "biblioteka nie ma funkcji FT_CreateDeviceInfoList, wiec nie powstaje lista urzadzen",
       1},
      {"count call failing", [](DriverFacts& f) { f.create.status = d2xx::FT_IO_ERROR; },
       reachedNot + "FT_CreateDeviceInfoList fails with status 4 (FT_IO_ERROR)",
       notFound + "FT_CreateDeviceInfoList konczy sie bledem, status 4 (FT_IO_ERROR)", 1},
      {"count beyond the signed range", [](DriverFacts& f) { f.count = 0x80000000u; },
       reachedNot +
           "FT_CreateDeviceInfoList reports 2147483648 devices, which a run takes for a failure",
       notFound + "FT_CreateDeviceInfoList podaje liczbe urzadzen 2147483648, ktora program "
                  "tablica uznaje za blad",
       1},
      {"no device",
       [](DriverFacts& f) {
         // An empty record list sets both the count and the filled number to 0.
         f = Listed({});
         // The list call's record returns to its default value, so the verdict rests on the zero
         // count alone.
         f.list = {};
       },
       reachedNot + "the library lists no device",
       notFound + "biblioteka nie znajduje zadnego urzadzenia", 1},
      {"no FT_GetDeviceInfoList",
       [](DriverFacts& f) { f.present[probe::Entry::FT_GetDeviceInfoList] = false; },
       reachedNot + "the library has no FT_GetDeviceInfoList, so the device list is not read",
       notFound + "biblioteka nie ma funkcji FT_GetDeviceInfoList, wiec listy urzadzen nie da sie "
                  "odczytac",
       1},
      {"too many to read",
       [](DriverFacts& f) {
         // 100000 is above the most the probe reads, 4096 according to the Polish wording. No
         // records are kept, and the verdict is "not judged" rather than a finding.
         f.count = 100000;
         f.list = {};
         f.records.clear();
       },
       "not judged: the library reports 100000 devices, more than the probe reads",
       "nie oceniono: biblioteka podaje liczbe urzadzen 100000, a sprawdzanych jest najwyzej 4096",
       1},
      {"list call failing", [](DriverFacts& f) { f.list.status = d2xx::FT_DEVICE_LIST_NOT_READY; },
       reachedNot + "FT_GetDeviceInfoList fails with status 19 (FT_DEVICE_LIST_NOT_READY)",
       notFound + "FT_GetDeviceInfoList konczy sie bledem, status 19 (FT_DEVICE_LIST_NOT_READY)",
       1},
      {"list filling in nothing", [](DriverFacts& f) { f.filled = 0; },
       reachedNot + "FT_GetDeviceInfoList fills in no device",
       notFound + "FT_GetDeviceInfoList nie wypelnia danych zadnego urzadzenia", 1},
      {"board first", [](DriverFacts&) {}, opens + " and writes to it",
       polishOpens + " i zapisuje do niego", 0},
      {"claimed count beyond the records", [](DriverFacts& f) { f.filled = 1000; },
       opens + " and writes to it", polishOpens + " i zapisuje do niego", 0},
      {"two boards", [](DriverFacts& f) { f.records.push_back(Record("Tablica kursow", "QV2")); },
       opens + " and writes to it", polishOpens + " i zapisuje do niego", 0},
      {"board second",
       [](DriverFacts& f) {
         // Only device 1 is examined. A board in second place is named but not opened, and the run
         // still fails.
         f = Listed({Adapter, Board});
       },
       "the first listed device is not a board (description \"FT232R USB UART\"); the board is "
       "listed as "
       "device 2, and only the first listed device is examined",
       "pierwsze urzadzenie na liscie nie jest tablica (opis \"FT232R USB UART\"); tablica jest na "
       "liscie jako urzadzenie 2, a sprawdzane jest tylko pierwsze urzadzenie",
       1},
      {"case difference", [](DriverFacts& f) { f = Listed({Record("tablica kursow", "Q")}); },
       none + "device 1 is \"tablica kursow\" (letter case differs)",
       polishNone + "urzadzenie 1 ma opis \"tablica kursow\" (inna wielkosc liter)", 1},
      {"trailing blank", [](DriverFacts& f) { f = Listed({Record("Tablica kursow ", "Q")}); },
       none + "device 1 is \"Tablica kursow \" (a trailing blank)",
       polishNone + "urzadzenie 1 ma opis \"Tablica kursow \" (odstep na koncu)", 1},
      {"over-long description",
       [](DriverFacts& f) { f = Listed({Record("Tablica kursow" + std::string(50, 'x'), "Q")}); },
       none + "device 1 is \"Tablica kursow" + std::string(50, 'x') +
           "\" (over-long: 64 characters with no end mark)",
       polishNone + "urzadzenie 1 ma opis \"Tablica kursow" + std::string(50, 'x') +
           "\" (za dlugi: 64 znaki bez znacznika konca)",
       1},
      {"near miss behind another device",
       [](DriverFacts& f) {
         // Device 1 is not a near miss, so the search goes on and names device 2. Its leading
         // blank and capital letters give the blanks-or-letter-case kind.
         f = Listed({Adapter, Record(" TABLICA KURSOW", "Q")});
       },
       none + "device 2 is \" TABLICA KURSOW\" (blanks or letter case differ)",
       polishNone + "urzadzenie 2 ma opis \" TABLICA KURSOW\" (inne odstepy lub wielkosc liter)",
       1},
      {"nothing like a board",
       [](DriverFacts& f) {
         // Neither description is a near miss, so the verdict names device 1's description as it
         // stands.
         f = Listed({Adapter, Record("Tab\x01", "Q")});
       },
       none + "device 1 is \"FT232R USB UART\"",
       polishNone + "urzadzenie 1 ma opis \"FT232R USB UART\"", 1},
      {"serial number empty",
       [](DriverFacts& f) { f = Listed({Record("Tablica kursow", std::string("\0QV", 3))}); },
       reachedNot + "device 1 is the board, but its serial number is empty, and a run opens the "
                    "board by its "
                    "serial number",
       notReached + "urzadzenie 1 jest tablica, ale ma pusty numer seryjny, a program tablica "
                    "otwiera tablice po numerze seryjnym",
       1},
      {"no FT_OpenEx", [](DriverFacts& f) { f.present[probe::Entry::FT_OpenEx] = false; },
       reachedNot + "device 1 is the board, but the library has no FT_OpenEx to open it",
       notReached + "urzadzenie 1 jest tablica, ale biblioteka nie ma funkcji FT_OpenEx, ktora by "
                    "ja otworzyla",
       1},
      {"no FT_Write", [](DriverFacts& f) { f.present[probe::Entry::FT_Write] = false; },
       reachedNot + "a USB run opens device 1 (serial \"QV000001\") and closes it again, writing "
                    "nothing: the "
                    "library has no FT_Write",
       notReached + polishOpens +
           " i zamyka je, nic nie zapisujac: biblioteka nie ma funkcji FT_Write",
       1},
      {"no line settings",
       [](DriverFacts& f) {
         // The missing line-setting functions are named together, comma-separated, after the same
         // "writing nothing" sentence.
         f.present[probe::Entry::FT_SetBaudRate] = f.present[probe::Entry::FT_SetFlowControl] =
             false;
       },
       reachedNot + "a USB run opens device 1 (serial \"QV000001\") and closes it again, writing "
                    "nothing: the "
                    "library has no FT_SetBaudRate, FT_SetFlowControl",
       notReached + polishOpens +
           " i zamyka je, nic nie zapisujac: biblioteka nie ma funkcji FT_SetBaudRate, "
           "FT_SetFlowControl",
       1},
      {"no bit-mode functions, no FT_Close",
       [](DriverFacts& f) {
         // Losing these three still gives the accepting verdict and exit code 0.
         f.present[probe::Entry::FT_GetBitMode] = f.present[probe::Entry::FT_SetBitMode] =
             f.present[probe::Entry::FT_Close] = false;
       },
       opens + " and writes to it", polishOpens + " i zapisuje do niego", 0},
      {"--open: refused, with no tty to look at",
       [](DriverFacts& f) {
         // --open was asked and FT_OpenEx refused, but no board tty was looked at. The verdict can
         // only suggest that another program holds the device.
         f.openAsked = true;
         f.open = {true, d2xx::FT_DEVICE_NOT_OPENED};
       },
       reachedNot + "device 1 (serial \"QV000001\") cannot be opened, FT_OpenEx gives status 3 "
                    "(FT_DEVICE_NOT_OPENED); another program may hold it",
       polishCannot +
           ", FT_OpenEx zwraca status 3 (FT_DEVICE_NOT_OPENED); byc moze zajmuje je inny program",
       1},
      {"a user outside the tty's group", [](DriverFacts& f) { f.boardTty = Refused; },
       cannot + ": " + refusal + ": sudo adduser alice dialout, then log in again",
       polishCannot + ": " + polishRefusal +
           ": sudo adduser alice dialout, potem zaloguj sie ponownie",
       1},
      {"a udev rule's group",
       [](DriverFacts& f) {
         // The suggested adduser command takes its group from the tty, not from a fixed name.
         f.boardTty = Changed(Refused, [](BoardTty& t) { t.group = "plugdev"; });
       },
       cannot + ": /dev/ttyUSB0 is not open to user alice (owner root, group plugdev, crw-rw----): "
                "sudo adduser alice plugdev, then log in again",
       polishCannot +
           ": uzytkownik alice nie ma dostepu do /dev/ttyUSB0 (wlasciciel root, grupa plugdev, "
           "crw-rw----): sudo adduser alice plugdev, potem zaloguj sie ponownie",
       1},
      {"added to the group after this session began",
       [](DriverFacts& f) {
         // The user is in the group but the session is not yet, so the advice is only to log in
         // again, with no adduser.
         f.boardTty = Changed(Refused, [](BoardTty& t) { t.userInGroup = true; });
       },
       cannot + ": " + refusal +
           ": the user is in group dialout, but this session is not yet; log in again",
       polishCannot + ": " + polishRefusal +
           ": uzytkownik nalezy do grupy dialout, ale ta sesja jeszcze nie; zaloguj sie ponownie",
       1},
      {"a group that may not write",
       [](DriverFacts& f) { f.boardTty = Changed(Refused, [](BoardTty& t) { t.mode = 020640; }); },
       cannot +
           ": /dev/ttyUSB0 is not open to user alice (owner root, group dialout, crw-r-----): its "
           "group may not read and write it; a udev rule can give it to a group of the user's "
           "(tablica(1))",
       polishCannot + ": uzytkownik alice nie ma dostepu do /dev/ttyUSB0 (wlasciciel root, grupa "
                      "dialout, crw-r-----): jego grupa nie ma prawa odczytu i zapisu; regula udev "
                      "moze go oddac grupie, do ktorej nalezy uzytkownik (tablica(1))",
       1},
      {"--open: refused for permission",
       [](DriverFacts& f) {
         // When --open is refused, the FT_OpenEx status comes first, followed by the tty's own
         // reason.
         f.openAsked = true;
         f.open = {true, d2xx::FT_DEVICE_NOT_OPENED};
         f.boardTty = Refused;
       },
       cannot + ", FT_OpenEx gives status 3 (FT_DEVICE_NOT_OPENED): " + refusal +
           ": sudo adduser alice dialout, then log in again",
       polishCannot + ", FT_OpenEx zwraca status 3 (FT_DEVICE_NOT_OPENED): " + polishRefusal +
           ": sudo adduser alice dialout, potem zaloguj sie ponownie",
       1},
      {"refused and held: the permission first",
       [](DriverFacts& f) {
         // The tty is held and also refused. Only the permission is reported, and the holder does
         // not appear.
         f.boardTty = Changed(HeldByMinicom, [](BoardTty& t) { t.mayOpen = false; });
       },
       cannot + ": /dev/ttyUSB0 is not open to user alice (owner root, group dialout, crw-rw----)",
       polishCannot + ": " + polishRefusal, 1},
      {"held by a tool's lock file", [](DriverFacts& f) { f.boardTty = HeldByMinicom; },
       cannot + ": /dev/ttyUSB0 is held by another program: minicom, process 4242 (its lock file "
                "/run/lock/LCK..ttyUSB0)",
       polishCannot + ": /dev/ttyUSB0 jest zajety przez inny program: minicom, proces 4242 (plik "
                      "blokady /run/lock/LCK..ttyUSB0)",
       1},
      {"--open: held by a lock in /proc/locks",
       [](DriverFacts& f) {
         // A holder found through /proc/locks is worded "a lock in /proc/locks" instead of "its
         // lock file".
         f.openAsked = true;
         f.open = {true, d2xx::FT_DEVICE_NOT_OPENED};
         f.boardTty = Changed(Free, [](BoardTty& t) {
           t.held = true;
           t.holder = {77, "tablica", "/proc/locks"};
         });
       },
       cannot + ", FT_OpenEx gives status 3 (FT_DEVICE_NOT_OPENED): /dev/ttyUSB0 is held by "
                "another program: tablica, process 77 (a lock in /proc/locks)",
       polishCannot + ", FT_OpenEx zwraca status 3 (FT_DEVICE_NOT_OPENED): /dev/ttyUSB0 jest "
                      "zajety przez inny program: tablica, proces 77 (blokada w /proc/locks)",
       1},
      {"held, by whom unknown",
       [](DriverFacts& f) { f.boardTty = Changed(Free, [](BoardTty& t) { t.held = true; }); },
       cannot + ": /dev/ttyUSB0 is held by another program",
       polishCannot + ": /dev/ttyUSB0 jest zajety przez inny program", 1},
      {"--open: gone since the listing",
       [](DriverFacts& f) {
         // FT_DEVICE_NOT_FOUND together with a vanished tty gives the board-is-gone wording, which
         // names the node the board was listed as.
         f.openAsked = true;
         f.open = {true, d2xx::FT_DEVICE_NOT_FOUND};
         f.boardTty = Changed(Free, [](BoardTty& t) { t.vanished = true; });
       },
       cannot + ", FT_OpenEx gives status 2 (FT_DEVICE_NOT_FOUND): the board is gone: it was "
                "listed as /dev/ttyUSB0, and no USB tty has its serial number any more",
       polishCannot +
           ", FT_OpenEx zwraca status 2 (FT_DEVICE_NOT_FOUND): tablica zniknela: byla na liscie "
           "jako /dev/ttyUSB0, a zaden tty USB nie ma juz jej numeru seryjnego",
       1},
      {"the node gone",
       [](DriverFacts& f) { f.boardTty = Changed(Free, [](BoardTty& t) { t.exists = false; }); },
       cannot + ": the board is gone: /dev/ttyUSB0 no longer exists",
       polishCannot + ": tablica zniknela: /dev/ttyUSB0 juz nie istnieje", 1},
      {"--open: refused, nothing in the way shows",
       [](DriverFacts& f) {
         // The tty is free yet the open was refused. The verdict says nothing explains it and
         // names the kind of holder that stays invisible.
         f.openAsked = true;
         f.open = {true, d2xx::FT_DEVICE_NOT_OPENED};
         f.boardTty = Free;
       },
       cannot + ", FT_OpenEx gives status 3 (FT_DEVICE_NOT_OPENED); nothing shows why: "
                "/dev/ttyUSB0 is open to user alice and no lock holds it, but a program that "
                "holds a tty exclusively shows nowhere",
       polishCannot +
           ", FT_OpenEx zwraca status 3 (FT_DEVICE_NOT_OPENED); nic nie wskazuje przyczyny: "
           "uzytkownik alice ma dostep do /dev/ttyUSB0 i zadna blokada go nie trzyma, ale program, "
           "ktory zajmuje tty na wylacznosc, nie jest nigdzie widoczny",
       1},
      {"a free tty open to the user", [](DriverFacts& f) { f.boardTty = Free; },
       opens + " and writes to it", polishOpens + " i zapisuje do niego", 0},
      {"--open: opened, whatever the tty looked like",
       [](DriverFacts& f) {
         // A successful open outweighs a tty that looked held. The verdict is the accepting one,
         // with the just-opened note added.
         f.openAsked = true;
         f.open = {true, d2xx::FT_OK};
         f.close = {true, d2xx::FT_OK};
         f.boardTty = HeldByMinicom;
       },
       opens + " and writes to it; it opened just now and was closed again",
       polishOpens +
           " i zapisuje do niego; otworzylo sie przed chwila i zostalo z powrotem zamkniete",
       0},
      {"--open: not found",
       [](DriverFacts& f) {
         // Not found, with no tty facts: only the status is given, with no reason after it.
         f.openAsked = true;
         f.open = {true, d2xx::FT_DEVICE_NOT_FOUND};
       },
       reachedNot + "device 1 (serial \"QV000001\") cannot be opened, FT_OpenEx gives status 2 "
                    "(FT_DEVICE_NOT_FOUND)",
       polishCannot + ", FT_OpenEx zwraca status 2 (FT_DEVICE_NOT_FOUND)", 1},
      {"--open: opened",
       [](DriverFacts& f) {
         f.openAsked = true;
         f.open = {true, d2xx::FT_OK};
         f.close = {true, d2xx::FT_OK};
       },
       opens + " and writes to it; it opened just now and was closed again",
       polishOpens +
           " i zapisuje do niego; otworzylo sie przed chwila i zostalo z powrotem zamkniete",
       0},
      {"count call failing with a status of no name",
       [](DriverFacts& f) { f.create.status = 1234; },
       reachedNot + "FT_CreateDeviceInfoList fails with status 1234 (unknown status)",
       notFound + "FT_CreateDeviceInfoList konczy sie bledem, status 1234 (nieznany status)", 1},
      {"raw bytes in a near miss",
       [](DriverFacts& f) { f = Listed({Record("Tablica kursow\x1b[2J\xff", "Q")}); },
       none + "device 1 is \"Tablica kursow\\x1b[2J\\xff\" (further characters follow)",
       polishNone + "urzadzenie 1 ma opis \"Tablica kursow\\x1b[2J\\xff\" (z dalszymi znakami)", 1},
      {"raw bytes in the serial number and in the holder's name",
       [](DriverFacts& f) {
         // The serial's 0x07 and 0xe9 and the escape bytes in the holder's name must come out as
         // \x escapes in both languages, which Printable then confirms.
         f = Listed({Record("Tablica kursow", "QV\x07\xe9")});
         f.boardTty =
             Changed(HeldByMinicom, [](BoardTty& t) { t.holder.program = "mc\x1b]0;x\x07"; });
       },
       reachedNot + "device 1 (serial \"QV\\x07\\xe9\") cannot be opened: /dev/ttyUSB0 is held by "
                    "another program: mc\\x1b]0;x\\x07, process 4242 (its lock file "
                    "/run/lock/LCK..ttyUSB0)",
       notReached +
           "urzadzenia 1 (numer seryjny \"QV\\x07\\xe9\") nie da sie otworzyc: /dev/ttyUSB0 "
           "jest zajety przez inny program: mc\\x1b]0;x\\x07, proces 4242 (plik blokady "
           "/run/lock/LCK..ttyUSB0)",
       1},
  };
  // Collects which verdict codes and tty obstacles the table reaches.
  std::set<probe::VerdictCode> codes;
  std::set<probe::TtyObstacle> obstacles;
  for (const auto& s : situations) {
    // Each situation starts from one listed board with every step succeeding.
    DriverFacts facts = Listed({Board});
    s.change(facts);
    // Judge decides the verdict from the facts. The same verdict is then worded in both languages
    // and turned into an exit code.
    const probe::Verdict verdict = probe::Judge(facts);
    const std::string english = probe::EnglishVerdictLine(verdict);
    const std::string polish = probe::PolishVerdictLine(verdict);
    EXPECT_EQ(english, s.verdict) << s.name;
    EXPECT_EQ(polish, s.polish) << s.name;
    EXPECT_TRUE(Printable(english) && Printable(polish)) << s.name;
    EXPECT_EQ(probe::ExitCode(verdict), s.exitCode) << s.name;
    codes.insert(verdict.code);
    obstacles.insert(verdict.obstacle);
  }
  // A situation for every code and every obstacle: each has its wording checked above.
  EXPECT_EQ(codes.size(), probe::VerdictCodeCount);
  // The expected obstacle count is HeldByAnotherProgram's value plus one. That counts every
  // obstacle only while this enumerator is the last and the values run from zero without gaps. A
  // new code or obstacle needs a new situation above.
  EXPECT_EQ(obstacles.size(),
            static_cast<std::size_t>(probe::TtyObstacle::HeldByAnotherProgram) + 1);
}

// BoardToOpen gives an index only when device 1 is the board, its serial number is non-empty and
// the list call succeeded. A board in second place, an empty serial or a failed list call each
// give nullopt.
TEST(ProbeVerdict, OnlyAnExaminedBoardWithASerialNumberIsOpened) {
  EXPECT_EQ(probe::BoardToOpen(Listed({Board, Adapter})), 0u);
  EXPECT_EQ(probe::BoardToOpen(Listed({Adapter, Board})), std::nullopt);
  EXPECT_EQ(probe::BoardToOpen(Listed({Record("Tablica kursow", "")})), std::nullopt);
  DriverFacts failed = Listed({Board});
  failed.list.status = d2xx::FT_IO_ERROR;
  EXPECT_EQ(probe::BoardToOpen(failed), std::nullopt);
  // Record cuts the 18-character serial to the 16-byte field, and SerialNumberOf reads all 16
  // bytes even though no end mark follows.
  EXPECT_EQ(probe::SerialNumberOf(Record("Tablica kursow", "0123456789ABCDEFGH")),
            "0123456789ABCDEF");
}

// FindNearMiss sorts a description by how it differs from the board's. An exact match, unrelated
// text and empty text all give None.
TEST(ProbeReport, NearMissesSayWhatDiffers) {
  using probe::NearMissKind;
  const std::pair<std::string, NearMissKind> cases[] = {
      {"Tablica kursow", NearMissKind::None},  // the board itself is no near miss
      {"Tablica kursow ", NearMissKind::TrailingBlank},
      {"Tablica kursow  ", NearMissKind::TrailingBlanks},
      {"Tablica kursowe", NearMissKind::FurtherCharacters},
      {"Tablica kurs", NearMissKind::CutShort},
      {"TABLICA KURSOW", NearMissKind::LetterCase},
      {"  tablica kursow ", NearMissKind::BlanksOrLetterCase},
      {"FT232R USB UART", NearMissKind::None},
      {"", NearMissKind::None},
  };
  // false means the description ended within its field.
  for (const auto& [text, kind] : cases) EXPECT_EQ(probe::FindNearMiss(text, false), kind) << text;
  // true marks a description that filled its whole field with no end mark. The same extra
  // characters then count as OverLong instead of FurtherCharacters.
  EXPECT_EQ(probe::FindNearMiss("Tablica kursowe", true), NearMissKind::OverLong);
}

TEST(ProbeReport, RecordsShowEscapedBytesTheirLengthsIdAndLocation) {
  // Six description bytes, among them 0x01, a quote and a backslash, and a serial that fills all
  // 16 bytes.
  auto record = Record(std::string("Tab\x01\"\\", 6), std::string(16, 'S'));
  record.ID = 0x0403abcd;
  record.LocId = 0x2a1;
  record.Type = d2xx::FT_DEVICE_2232H;
  const std::string text = probe::DescribeDriver(Listed({record}));
  // The quote and the backslash are escaped as \x22 and \x5c like other bytes, so the quoted
  // string stays unambiguous. The full serial field is flagged as having no end mark. The type
  // prints as the chip name, and the location prints in hex.
  EXPECT_NE(
      text.find(
          "  device 1: description \"Tab\\x01\\x22\\x5c\" (6 bytes), serial \"SSSSSSSSSSSSSSSS\" "
          "(16 bytes, the whole field, no end mark), ID 0403:abcd, chip FT2232H, location 0x2a1\n"),
      std::string::npos)
      << text;
  EXPECT_NE(text.find("  FT_GetDeviceInfoList: status 0 (FT_OK), 1 filled in\n"), std::string::npos)
      << text;
}

TEST(ProbeReport, MissingEntryPointsSayWhatARunLoses) {
  DriverFacts facts = Listed({Board});
  // Removing two of the ten entry points gives 8 of 10. Each line pads the name to one column and
  // says what a run loses.
  facts.present[probe::Entry::FT_Write] = false;
  facts.present[probe::Entry::FT_SetBitMode] = false;
  const std::string text = probe::DescribeDriver(facts);
  EXPECT_NE(text.find("Entry points: 8 of 10 found\n"), std::string::npos) << text;
  EXPECT_NE(text.find("  FT_Write                   missing: the board is opened and closed, "
                      "nothing is written\n"),
            std::string::npos)
      << text;
  EXPECT_NE(
      text.find("  FT_SetBitMode              missing: tablica never calls it, nothing is lost\n"),
      std::string::npos);
  // An entry point that is present is listed simply as found.
  EXPECT_NE(text.find("  FT_OpenEx                  found\n"), std::string::npos);
}

TEST(ProbeReport, TheLoadersReasonAndTheBitnessHint) {
  // Default facts have nothing loaded, so the whole report is compared. It shows the loader's code
  // and message verbatim, then the bitness hint because otherBitness is set, and no entry points
  // or device list.
  DriverFacts facts;
  facts.libraryName = "QVD2XX.DLL";
  facts.loadErrorCode = 193;
  facts.loadError = "Bad EXE format for %1.";
  facts.otherBitness = true;
  const std::string text = probe::DescribeDriver(facts);
  EXPECT_EQ(text, "Driver library: QVD2XX.DLL\n"
                  "  not loaded: error 193: Bad EXE format for %1.\n"
                  "  hint: the library is of the other bitness (32-bit against 64-bit); take the "
                  "other build of "
                  "tablica, or the library that matches this one\n"
                  "Entry points: none, without the library\n"
                  "Device list:\n"
                  "  not read\n");
}

TEST(ProbeReport, SerialPortsCarryTheNumberToGiveTablica) {
  // Each port is a number, a name and an optional link target. A ttyS name also shows its COM
  // name: 0 gives COM1 and 20 gives COM21. A number of -1 prints '-' with advice to link the
  // device to a ttyS name.
  const std::string text = probe::DescribePorts({{0, "/dev/ttyS0", ""},
                                                 {20, "/dev/ttyS20", "/dev/ttyUSB0"},
                                                 {4, "COM5", "\\Device\\Serial4"},
                                                 {-1, "/dev/ttyACM0", ""}});
  EXPECT_EQ(text, "Serial ports (the number is tablica's first argument):\n"
                  "  0    /dev/ttyS0 (COM1)\n"
                  "  20   /dev/ttyS20 (COM21) -> /dev/ttyUSB0\n"
                  "  4    COM5 -> \\Device\\Serial4\n"
                  "  -    /dev/ttyACM0: no number; link it to a ttyS name with a udev rule "
                  "(tablica(1), SERIAL PORTS ON LINUX)\n");
  // An empty list still prints the heading, then "none found".
  EXPECT_EQ(probe::DescribePorts({}),
            "Serial ports (the number is tablica's first argument):\n  none found\n");
}

TEST(ProbeReport, TheBoardTtyLineSaysWhoMayOpenItAndWhoHoldsIt) {
  // An unlooked tty adds no line. A look that found nothing, a refused tty, a held tty and a
  // vanished one each give their own line.
  const std::pair<BoardTty, std::string> cases[] = {
      {BoardTty{}, ""},
      {BoardTty{.looked = true},
       "Board tty: no USB tty of this machine has the board's serial number\n"},
      {Refused, "Board tty: /dev/ttyUSB0, owner root, group dialout, crw-rw----; user alice may "
                "not read and write it; no lock holds it\n"},
      {HeldByMinicom, "Board tty: /dev/ttyUSB0, owner root, group dialout, crw-rw----; user alice "
                      "may read and write it; held by another program: minicom, process 4242 "
                      "(its lock file /run/lock/LCK..ttyUSB0)\n"},
      {Changed(Free, [](BoardTty& t) { t.vanished = true; }),
       "Board tty: /dev/ttyUSB0, gone since the listing\n"},
  };
  for (const auto& [tty, line] : cases) {
    DriverFacts facts = Listed({Board});
    facts.boardTty = tty;
    const std::string text = probe::DescribeDriver(facts);
    // The board tty line is whatever follows device 1's line up to the end of the report, so an
    // empty string means there is no such line.
    const std::string tail = text.substr(text.find("  device 1: "));
    EXPECT_EQ(tail.substr(tail.find('\n') + 1), line) << text;
  }
}

TEST(ProbeBoardTty, ModesAreWrittenAsLsShowsThem) {
  // The leading letter comes from the file type bits: c for a character device, - for a regular
  // file, d for a directory.
  EXPECT_EQ(probe::ModeText(020660), "crw-rw----");
  EXPECT_EQ(probe::ModeText(0100644), "-rw-r--r--");
  EXPECT_EQ(probe::ModeText(040755), "drwxr-xr-x");
}

// The fill names the row and starts its sentence; the agent's words follow
// its own "row 3 not delivered: ".
TEST(FailureText, NamesTheFrameOnlyWhereTheCallerAsks) {
  using board::LinkStatus;
  // The fill's wording names the frame and asks for a whole sentence starting with a capital. The
  // agent's wording gives only the port, so its text is a lowercase fragment that follows the
  // agent's own prefix.
  const probe::FailureWording fill{
      .port = "/dev/ttyS1", .frame = "wiersza 1 (linia 2)", .sentence = true};
  const probe::FailureWording agent{.port = "/dev/ttyS1"};
  struct Case {
    board::SendOutcome outcome;
    // Refers to fill or agent, both of which outlive the array.
    const probe::FailureWording& wording;
    std::string text;
  };
  // Delivered gives an empty text with either wording. For UsbWriteShort, the second field is the
  // number of bytes accepted, which appears in the text.
  const Case cases[] = {
      {{LinkStatus::Delivered, 0}, fill, ""},
      {{LinkStatus::ComWriteNotComplete, 0},
       fill,
       "Zapis wiersza 1 (linia 2) na /dev/ttyS1 nie skonczyl sie w 300 ms"},
      {{LinkStatus::ComWriteNotComplete, 0},
       agent,
       "zapis na /dev/ttyS1 nie skonczyl sie w 300 ms"},
      {{LinkStatus::ComFrameNotDrained, 0},
       fill,
       "Ramka wiersza 1 (linia 2) nie wyszla z /dev/ttyS1 w 1000 ms"},
      {{LinkStatus::ComFrameNotDrained, 0}, agent, "ramka nie wyszla z /dev/ttyS1 w 1000 ms"},
      {{LinkStatus::UsbWriteShort, 5},
       fill,
       "Tablica przez USB przyjela 5 z 11 bajtow wiersza 1 (linia 2)"},
      {{LinkStatus::UsbWriteShort, 5}, agent, "tablica przez USB przyjela 5 z 11 bajtow ramki"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(probe::FailureText(c.outcome, c.wording), c.text) << c.text;
  }
}

}  // namespace
