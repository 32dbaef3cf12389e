// The verdict in Polish without diacritics, in the words of tablica's own
// messages; descriptions, serial numbers and program names escaped as in the
// English line.
#include <string>
#include <string_view>

#include "board/facts.h"
#include "probe/board_tty.h"
#include "probe/verdict.h"
#include "probe/wording.h"

namespace probe {
namespace {

const std::string NotFound = "nie znaleziono tablicy: ";
const std::string NotReached = "nie osiagnieto tablicy: ";

std::string Status(d2xx::FT_STATUS status) {
  const auto name = KnownStatusName(status);
  return "status " + std::to_string(status) + " (" +
         (name ? std::string(*name) : "nieznany status") + ")";
}

// "urzadzenie 2" as the subject, "urzadzenia 2" after a negated verb.
std::string Device(std::size_t index) { return "urzadzenie " + std::to_string(index + 1); }
std::string OfDevice(std::size_t index) { return "urzadzenia " + std::to_string(index + 1); }

std::string_view NearMissWords(NearMissKind kind) {
  switch (kind) {
  case NearMissKind::None:
    return "";
  case NearMissKind::TrailingBlank:
    return "odstep na koncu";
  case NearMissKind::TrailingBlanks:
    return "odstepy na koncu";
  case NearMissKind::OverLong:
    return "za dlugi: 64 znaki bez znacznika konca";
  case NearMissKind::FurtherCharacters:
    return "z dalszymi znakami";
  case NearMissKind::CutShort:
    return "urwany";
  case NearMissKind::LetterCase:
    return "inna wielkosc liter";
  case NearMissKind::BlanksOrLetterCase:
    return "inne odstepy lub wielkosc liter";
  }
  return "";
}

std::string Refusal(const BoardTty& tty) {
  return "uzytkownik " + tty.user + " nie ma dostepu do " + tty.node + " (wlasciciel " + tty.owner +
         ", grupa " + tty.group + ", " + ModeText(tty.mode) + ")";
}

std::string HeldBy(const BoardTty& tty) {
  std::string text = tty.node + " jest zajety przez inny program";
  if (tty.holder.pid > 0) {
    text += ": " + (tty.holder.program.empty() ? "" : Escaped(tty.holder.program) + ", ") +
            "proces " + std::to_string(tty.holder.pid);
  }
  if (tty.holder.seenIn == "/proc/locks") {
    text += " (blokada w /proc/locks)";
  } else if (!tty.holder.seenIn.empty()) {
    text += " (plik blokady " + tty.holder.seenIn + ")";
  }
  return text;
}

std::string Obstacle(TtyObstacle obstacle, const BoardTty& tty) {
  switch (obstacle) {
  case TtyObstacle::None:
    return "";
  case TtyObstacle::BoardVanished:
    return "tablica zniknela: byla na liscie jako " + tty.node +
           ", a zaden tty USB nie ma juz jej numeru seryjnego";
  case TtyObstacle::NodeGone:
    return "tablica zniknela: " + tty.node + " juz nie istnieje";
  case TtyObstacle::RefusedDespiteGroup:
    return Refusal(tty);
  case TtyObstacle::SessionNotYetInGroup:
    return Refusal(tty) + ": uzytkownik nalezy do grupy " + tty.group +
           ", ale ta sesja jeszcze nie; zaloguj sie ponownie";
  case TtyObstacle::UserNotInGroup:
    return Refusal(tty) + ": sudo adduser " + tty.user + " " + tty.group +
           ", potem zaloguj sie ponownie";
  case TtyObstacle::GroupMayNotReadWrite:
    return Refusal(tty) + ": jego grupa nie ma prawa odczytu i zapisu; regula udev moze go oddac "
                          "grupie, do ktorej nalezy uzytkownik (tablica(1))";
  case TtyObstacle::HeldByAnotherProgram:
    return HeldBy(tty);
  }
  return "";
}

}  // namespace

std::string PolishVerdictLine(const Verdict& v) {
  const std::string none = "zadne urzadzenie nie opisuje sie dokladnie jako \"" +
                           std::string(board::Description) + "\"; ";
  const std::string serial = " (numer seryjny " + Quoted(v.serial) + ")";
  std::string cannot = NotReached + OfDevice(v.device) + serial + " nie da sie otworzyc" +
                       (v.openFailed ? ", FT_OpenEx zwraca " + Status(v.status) : "");
  const std::string opens = "przez USB program tablica otwiera " + Device(v.device) + serial;
  switch (v.code) {
  case VerdictCode::LibraryNotLoaded:
    return NotFound + "biblioteka sterownika " + v.libraryName + " nie jest zaladowana";
  case VerdictCode::NoDeviceCount:
    return NotFound +
           "biblioteka nie ma funkcji FT_CreateDeviceInfoList, wiec nie powstaje lista urzadzen";
  case VerdictCode::DeviceCountFails:
    return NotFound + "FT_CreateDeviceInfoList konczy sie bledem, " + Status(v.status);
  case VerdictCode::DeviceCountTooLarge:
    return NotFound + "FT_CreateDeviceInfoList podaje liczbe urzadzen " + std::to_string(v.count) +
           ", ktora program tablica uznaje za blad";
  case VerdictCode::NoDeviceListed:
    return NotFound + "biblioteka nie znajduje zadnego urzadzenia";
  case VerdictCode::NoDeviceListRead:
    return NotFound + "biblioteka nie ma funkcji FT_GetDeviceInfoList, wiec listy urzadzen nie da "
                      "sie odczytac";
  case VerdictCode::NotJudged:
    return "nie oceniono: biblioteka podaje liczbe urzadzen " + std::to_string(v.count) +
           ", a sprawdzanych jest najwyzej " + std::to_string(MostRecordsListed);
  case VerdictCode::DeviceListFails:
    return NotFound + "FT_GetDeviceInfoList konczy sie bledem, " + Status(v.status);
  case VerdictCode::DeviceListFilledNone:
    return NotFound + "FT_GetDeviceInfoList nie wypelnia danych zadnego urzadzenia";
  case VerdictCode::BoardNotFirst:
    return "pierwsze urzadzenie na liscie nie jest tablica (opis " + Quoted(v.description) +
           "); tablica jest na liscie jako " + Device(v.device) +
           ", a sprawdzane jest tylko pierwsze urzadzenie";
  case VerdictCode::NoBoardNearMiss:
    return none + Device(v.device) + " ma opis " + Quoted(v.description) + " (" +
           std::string(NearMissWords(v.nearMiss)) + ")";
  case VerdictCode::NoBoard:
    return none + Device(v.device) + " ma opis " + Quoted(v.description);
  case VerdictCode::SerialNumberEmpty:
    return NotReached + Device(v.device) +
           " jest tablica, ale ma pusty numer seryjny, a program tablica otwiera tablice po "
           "numerze seryjnym";
  case VerdictCode::NoOpenEx:
    return NotReached + Device(v.device) +
           " jest tablica, ale biblioteka nie ma funkcji FT_OpenEx, ktora by ja otworzyla";
  case VerdictCode::TtyInTheWay:
    return cannot + ": " + Obstacle(v.obstacle, v.tty);
  case VerdictCode::OpenFails:
    return cannot;
  case VerdictCode::OpenRefused:
    return cannot + "; byc moze zajmuje je inny program";
  case VerdictCode::OpenRefusedUnexplained:
    return cannot + "; nic nie wskazuje przyczyny: uzytkownik " + v.tty.user + " ma dostep do " +
           v.tty.node +
           " i zadna blokada go nie trzyma, ale program, ktory zajmuje tty na wylacznosc, nie "
           "jest nigdzie widoczny";
  case VerdictCode::WriteFunctionsMissing: {
    std::string missing;
    for (const Entry entry : v.missing) {
      missing += (missing.empty() ? "" : ", ") + std::string(EntryNames[entry]);
    }
    return NotReached + opens + " i zamyka je, nic nie zapisujac: biblioteka nie ma funkcji " +
           missing;
  }
  case VerdictCode::Reached:
    return opens + " i zapisuje do niego";
  case VerdictCode::ReachedAndOpened:
    return opens +
           " i zapisuje do niego; otworzylo sie przed chwila i zostalo z powrotem zamkniete";
  }
  return "";
}

}  // namespace probe
