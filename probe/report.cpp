#include "probe/report.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <limits>
#include <span>

#include "ftdi/ftdi.h"

namespace probe {

const std::array<std::string_view, EntryCount> EntryNames = {
    "FT_OpenEx",     "FT_SetBaudRate", "FT_GetBitMode",           "FT_SetBitMode",
    "FT_Close",      "FT_Write",       "FT_SetDataCharacteristics", "FT_SetFlowControl",
    "FT_CreateDeviceInfoList", "FT_GetDeviceInfoList",
};

const char HelpText[] =
    "Usage: tablica-probe [--open]\n"
    "Tells what a USB run of tablica would reach, and why a board is not reached:\n"
    "the driver library, its entry points, the device list, the verdict, then the\n"
    "serial ports with the number to give tablica as its first argument.\n"
    "  --open  also open the board by its serial number and close it again at once\n"
    "  --help  this text\n"
    "Nothing is ever written to a device.\n"
    "Exit status: 0 when a USB run would open a board (with --open: it opened),\n"
    "1 when not, 2 for a bad option.\n";

namespace {

using ftdi::FT_DEVICE_LIST_INFO_NODE;
using Records = std::span<const FT_DEVICE_LIST_INFO_NODE>;

const std::string NoBoard = "no board is reached: ";

std::string Status(ftdi::FT_STATUS status) {
  return "status " + std::to_string(status) + " (" + std::string(StatusName(status)) + ")";
}

std::string_view Description(const FT_DEVICE_LIST_INFO_NODE& record) {
  return ftdi::FieldText(record.Description, sizeof record.Description);
}

std::string Quoted(std::string_view text) { return "\"" + Escaped(text) + "\""; }

std::string Device(std::size_t index) { return "device " + std::to_string(index + 1); }

// The records a run scans: those filled in, never beyond those given.
Records Readable(const DriverFacts& facts) {
  if (!facts.list.made || facts.list.status != ftdi::FT_OK) return {};
  return Records(facts.records).first(std::min<std::size_t>(facts.filled, facts.records.size()));
}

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

std::string FieldLength(std::string_view text, std::size_t width) {
  if (text.size() == width) return std::to_string(width) + " bytes, the whole field, no end mark";
  return std::to_string(text.size()) + (text.size() == 1 ? " byte" : " bytes");
}

std::string_view Meaning(std::size_t entry) {
  switch (entry) {
    case OpenEx: return "the board is never opened, nothing is written";
    case GetBitMode:
    case SetBitMode: return "tablica never calls it, nothing is lost";
    case Close: return "the board is written to and not closed";
    case CreateDeviceInfoList: return "no device is listed, nothing is sent";
    case GetDeviceInfoList: return "the device list is not read, nothing is sent";
    default: return "the board is opened and closed, nothing is written";
  }
}

std::string Hex(std::uint32_t value, int digits) {
  char text[16];
  std::snprintf(text, sizeof text, "%0*x", digits, value);
  return text;
}

}  // namespace

std::string_view StatusName(ftdi::FT_STATUS status) {
  static constexpr std::string_view names[] = {
      "FT_OK",
      "FT_INVALID_HANDLE",
      "FT_DEVICE_NOT_FOUND",
      "FT_DEVICE_NOT_OPENED",
      "FT_IO_ERROR",
      "FT_INSUFFICIENT_RESOURCES",
      "FT_INVALID_PARAMETER",
      "FT_INVALID_BAUD_RATE",
      "FT_DEVICE_NOT_OPENED_FOR_ERASE",
      "FT_DEVICE_NOT_OPENED_FOR_WRITE",
      "FT_FAILED_TO_WRITE_DEVICE",
      "FT_EEPROM_READ_FAILED",
      "FT_EEPROM_WRITE_FAILED",
      "FT_EEPROM_ERASE_FAILED",
      "FT_EEPROM_NOT_PRESENT",
      "FT_EEPROM_NOT_PROGRAMMED",
      "FT_INVALID_ARGS",
      "FT_NOT_SUPPORTED",
      "FT_OTHER_ERROR",
      "FT_DEVICE_LIST_NOT_READY",
  };
  return status < std::size(names) ? names[status] : "unknown status";
}

std::string Escaped(std::string_view bytes) {
  std::string text;
  for (const char c : bytes) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte >= 32 && byte < 127 && c != '"' && c != '\\') {
      text += c;
    } else {
      text += "\\x" + Hex(byte, 2);
    }
  }
  return text;
}

std::string_view NearMiss(std::string_view description, bool fieldFull) {
  const std::string_view board = ftdi::BoardDescription;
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
  const Records examined = records.first(std::min<std::size_t>(ftdi::DeliverySlots, records.size()));
  const std::size_t board = ftdi::NextBoard(examined);
  if (board == examined.size() || SerialNumberOf(examined[board]).empty()) return std::nullopt;
  return board;
}

Verdict Judge(const DriverFacts& facts) {
  if (!facts.loaded) return {NoBoard + "the driver library " + facts.libraryName + " is not loaded"};
  if (!facts.present[CreateDeviceInfoList]) {
    return {NoBoard + "the library has no FT_CreateDeviceInfoList, so no device is listed"};
  }
  if (facts.create.status != ftdi::FT_OK) {
    return {NoBoard + "FT_CreateDeviceInfoList fails with " + Status(facts.create.status)};
  }
  if (facts.count > static_cast<ftdi::DWORD>(std::numeric_limits<std::int32_t>::max())) {
    return {NoBoard + "FT_CreateDeviceInfoList reports " + std::to_string(facts.count) +
            " devices, which a run takes for a failure"};
  }
  if (facts.count == 0) return {NoBoard + "the library lists no device"};
  if (!facts.present[GetDeviceInfoList]) {
    return {NoBoard + "the library has no FT_GetDeviceInfoList, so the device list is not read"};
  }
  if (!facts.list.made) {
    return {"not judged: the library reports " + std::to_string(facts.count) +
            " devices, more than the probe reads"};
  }
  if (facts.list.status != ftdi::FT_OK) {
    return {NoBoard + "FT_GetDeviceInfoList fails with " + Status(facts.list.status)};
  }
  const Records records = Readable(facts);
  if (records.empty()) return {NoBoard + "FT_GetDeviceInfoList fills in no device"};

  const Records examined = records.first(std::min<std::size_t>(ftdi::DeliverySlots, records.size()));
  const std::size_t board = ftdi::NextBoard(examined);
  if (board == examined.size()) {
    const std::size_t later = ftdi::NextBoard(records);
    if (later < records.size()) {
      return {"the first listed device is not a board (description " + Quoted(Description(records[0])) +
              "); the board is listed as " + Device(later) + ", and only the first listed device is examined"};
    }
    const std::string none = "no device describes itself exactly as \"" + std::string(ftdi::BoardDescription) + "\"; ";
    for (std::size_t i = 0; i < records.size(); ++i) {
      const std::string_view text = Description(records[i]);
      const std::string_view reason = NearMiss(text, text.size() == sizeof records[i].Description);
      if (!reason.empty()) return {none + Device(i) + " is " + Quoted(text) + " (" + std::string(reason) + ")"};
    }
    return {none + Device(0) + " is " + Quoted(Description(records[0]))};
  }

  const std::string serial = SerialNumberOf(examined[board]);
  if (serial.empty()) {
    return {NoBoard + Device(board) +
            " is the board, but its serial number is empty, and a run opens the board by its serial number"};
  }
  if (!facts.present[OpenEx]) {
    return {NoBoard + Device(board) + " is the board, but the library has no FT_OpenEx to open it"};
  }
  const std::string which = Device(board) + " (serial " + Quoted(serial) + ")";
  if (facts.openAsked && facts.open.status != ftdi::FT_OK) {
    return {NoBoard + which + " cannot be opened: FT_OpenEx gives " + Status(facts.open.status) +
            (facts.open.status == 3 ? "; another program may hold it" : "")};
  }
  std::string missing;
  for (const Entry entry : {SetBaudRate, SetDataCharacteristics, SetFlowControl, Write}) {
    if (facts.present[entry]) continue;
    missing += (missing.empty() ? "" : ", ") + std::string(EntryNames[entry]);
  }
  if (!missing.empty()) {
    return {NoBoard + "a USB run opens " + which + " and closes it again, writing nothing: the library has no " +
            missing};
  }
  std::string line = "a USB run opens " + which + " and writes to it";
  if (facts.openAsked) line += "; it opened just now and was closed again";
  return {line, 0};
}

std::string DescribeDriver(const DriverFacts& facts) {
  std::string text = "Driver library: " + facts.libraryName + "\n";
  if (facts.loaded) {
    text += "  loaded from " + (facts.libraryPath.empty() ? "(the loader does not tell)" : facts.libraryPath) + "\n";
  } else {
    text += "  not loaded: ";
    if (facts.loadErrorCode != 0) text += "error " + std::to_string(facts.loadErrorCode) + ": ";
    text += (facts.loadError.empty() ? "the loader gives no reason" : facts.loadError) + "\n";
    if (facts.otherBitness) {
      text += "  hint: the library is of the other bitness (32-bit against 64-bit); take the other build of "
              "tablica, or the library that matches this one\n";
    }
  }

  if (!facts.loaded) {
    text += "Entry points: none, without the library\n";
  } else {
    const auto found = std::count(facts.present.begin(), facts.present.end(), true);
    text += "Entry points: " + std::to_string(found) + " of " + std::to_string(EntryCount) + " found\n";
    for (std::size_t i = 0; i < EntryCount; ++i) {
      std::string name(EntryNames[i]);
      name.resize(27, ' ');
      text += "  " + name + (facts.present[i] ? "found" : "missing: " + std::string(Meaning(i))) + "\n";
    }
  }

  text += "Device list:\n";
  if (!facts.create.made) {
    text += "  not read\n";
    return text;
  }
  text += "  FT_CreateDeviceInfoList: " + Status(facts.create.status);
  if (facts.create.status == ftdi::FT_OK) text += ", count " + std::to_string(facts.count);
  text += "\n";
  if (!facts.list.made) return text;
  text += "  FT_GetDeviceInfoList: " + Status(facts.list.status);
  if (facts.list.status == ftdi::FT_OK) {
    text += ", " + std::to_string(facts.filled) + " filled in";
    if (facts.filled > facts.records.size()) {
      text += " of " + std::to_string(facts.records.size()) + " records given; only those are read";
    }
  }
  text += "\n";
  const Records records = Readable(facts);
  for (std::size_t i = 0; i < records.size(); ++i) {
    const auto& record = records[i];
    const std::string_view description = Description(record);
    const std::string serial = SerialNumberOf(record);
    text += "  " + Device(i) + ": description " + Quoted(description) + " (" +
            FieldLength(description, sizeof record.Description) + "), serial " + Quoted(serial) + " (" +
            FieldLength(serial, sizeof record.SerialNumber) + "), ID " + Hex(record.ID >> 16, 4) + ":" +
            Hex(record.ID & 0xFFFF, 4) + ", location 0x" + Hex(record.LocId, 0) + "\n";
  }

  if (facts.openAsked) {
    const auto board = BoardToOpen(facts);
    if (!facts.open.made) {
      text += "Open: not tried, no board a run would open\n";
    } else {
      text += "Open: " + Device(board.value_or(0)) + " by serial number " +
              Quoted(SerialNumberOf(records[board.value_or(0)])) + ": FT_OpenEx " + Status(facts.open.status);
      if (facts.close.made) text += ", FT_Close " + Status(facts.close.status);
      else if (facts.open.status == ftdi::FT_OK) text += ", not closed: no FT_Close";
      text += "\n";
    }
  }
  return text;
}

std::string DescribePorts(const std::vector<os::SerialPortName>& ports) {
  std::string text = "Serial ports (the number is tablica's first argument):\n";
  if (ports.empty()) text += "  none found\n";
  for (const auto& port : ports) {
    if (port.number < 0) {
      text += "  -    " + port.device +
              ": no number; link it to a ttyS name with a udev rule (README, \"Serial ports on Linux\")\n";
      continue;
    }
    std::string number = std::to_string(port.number);
    number.resize(std::max<std::size_t>(number.size(), 4), ' ');
    text += "  " + number + " " + port.device;
    if (port.device.rfind("COM", 0) != 0) text += " (COM" + std::to_string(port.number + 1) + ")";
    if (!port.target.empty()) text += " -> " + port.target;
    text += "\n";
  }
  return text;
}

std::string Report(const DriverFacts& facts, const std::vector<os::SerialPortName>& ports) {
  return DescribeDriver(facts) + "Verdict: " + Judge(facts).line + "\n" + DescribePorts(ports);
}

}  // namespace probe
