/*
 * Builds tablica-probe's report as plain text from DriverFacts: the library and how it loaded,
 * each entry point with what its absence costs, the device list calls and each readable record,
 * the open attempt, the board's tty, then the English verdict and the serial ports. Records come
 * through Readable and the board through BoardToOpen, the same selection Judge uses, so the
 * listing and the verdict name the same device.
 */
#include "probe/report.h"

#include <algorithm>

#include "probe/board_tty.h"

namespace probe {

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

using Records = std::span<const d2xx::FT_DEVICE_LIST_INFO_NODE>;

// A text exactly as long as its field filled the field with no end mark. For example, width 16 and
// 16 bytes read "16 bytes, the whole field, no end mark", while 1 byte reads "1 byte".
std::string FieldLength(std::string_view text, std::size_t width) {
  if (text.size() == width) return std::to_string(width) + " bytes, the whole field, no end mark";
  return std::to_string(text.size()) + (text.size() == 1 ? " byte" : " bytes");
}

// What a run loses when this entry point is missing; every entry not named here shares the default
// line.
std::string_view Meaning(Entry entry) {
  switch (entry) {
  case Entry::FT_OpenEx:
    return "the board is never opened, nothing is written";
  case Entry::FT_GetBitMode:
  case Entry::FT_SetBitMode:
    return "tablica never calls it, nothing is lost";
  case Entry::FT_Close:
    return "the board is written to and not closed";
  case Entry::FT_CreateDeviceInfoList:
    return "no device is listed, nothing is sent";
  case Entry::FT_GetDeviceInfoList:
    return "the device list is not read, nothing is sent";
  default:
    return "the board is opened and closed, nothing is written";
  }
}

}  // namespace

std::string DescribeDriver(const DriverFacts& facts) {
  std::string text = "Driver library: " + facts.libraryName + "\n";
  if (facts.loaded) {
    text += "  loaded from " +
            (facts.libraryPath.empty() ? "(the loader does not tell)" : facts.libraryPath) + "\n";
  } else {
    text += "  not loaded: ";
    if (facts.loadErrorCode != 0) text += "error " + std::to_string(facts.loadErrorCode) + ": ";
    text += (facts.loadError.empty() ? "the loader gives no reason" : facts.loadError) + "\n";
    if (facts.otherBitness) {
      text += "  hint: the library is of the other bitness (32-bit against 64-bit); take the other "
              "build of "
              "tablica, or the library that matches this one\n";
    }
  }

  if (!facts.loaded) {
    text += "Entry points: none, without the library\n";
  } else {
    const auto found = std::count(facts.present.values.begin(), facts.present.values.end(), true);
    text +=
        "Entry points: " + std::to_string(found) + " of " + std::to_string(EntryCount) + " found\n";
    for (const Entry entry : Entries) {
      std::string name(EntryNames[entry]);
      // Pads each name to 27 columns so that "found" and "missing" line up.
      name.resize(27, ' ');
      text += "  " + name +
              (facts.present[entry] ? "found" : "missing: " + std::string(Meaning(entry))) + "\n";
    }
  }

  text += "Device list:\n";
  // Without the count call nothing after it was tried, so the text ends here, with no open or tty
  // lines.
  if (!facts.create.made) {
    text += "  not read\n";
    return text;
  }
  text += "  FT_CreateDeviceInfoList: " + StatusText(facts.create.status);
  if (facts.create.status == d2xx::FT_OK) text += ", count " + std::to_string(facts.count);
  text += "\n";
  if (!facts.list.made) return text;
  text += "  FT_GetDeviceInfoList: " + StatusText(facts.list.status);
  if (facts.list.status == d2xx::FT_OK) {
    text += ", " + std::to_string(facts.filled) + " filled in";
    // A filled count above the records given means the library reported more than it had room for;
    // Readable reads only the given ones.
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
    // The ID shows its upper and lower 16 bits as four hex digits each, and the location is shown
    // in hex without padding.
    text += "  " + DeviceName(i) + ": description " + Quoted(description) + " (" +
            FieldLength(description, sizeof record.Description) + "), serial " + Quoted(serial) +
            " (" + FieldLength(serial, sizeof record.SerialNumber) + "), ID " +
            Hex(record.ID >> 16, 4) + ":" + Hex(record.ID & 0xFFFF, 4) + ", chip " +
            ChipName(record.Type) + ", location 0x" + Hex(record.LocId, 0) + "\n";
  }

  if (facts.openAsked) {
    // An open is made only after ExamineDriver has found this board, so value_or(0) only unwraps
    // it.
    const auto board = BoardToOpen(facts);
    if (!facts.open.made) {
      text += "Open: not tried, no board a run would open\n";
    } else {
      text += "Open: " + DeviceName(board.value_or(0)) + " by serial number " +
              Quoted(SerialNumberOf(records[board.value_or(0)])) + ": FT_OpenEx " +
              StatusText(facts.open.status);
      // A successful open with no FT_Close entry is stated outright, since the board was left
      // open.
      if (facts.close.made)
        text += ", FT_Close " + StatusText(facts.close.status);
      else if (facts.open.status == d2xx::FT_OK)
        text += ", not closed: no FT_Close";
      text += "\n";
    }
  }
  return text + DescribeBoardTty(facts.boardTty);
}

std::string DescribePorts(const std::vector<os::SerialPortName>& ports) {
  std::string text = "Serial ports (the number is tablica's first argument):\n";
  if (ports.empty()) text += "  none found\n";
  for (const auto& port : ports) {
    // A negative number means the port has no number that tablica could take.
    if (port.number < 0) {
      text += "  -    " + port.device +
              ": no number; link it to a ttyS name with a udev rule (tablica(1), SERIAL PORTS ON "
              "LINUX)\n";
      continue;
    }
    std::string number = std::to_string(port.number);
    // Pads the number to at least four columns, so 3 becomes "3   ".
    number.resize(std::max<std::size_t>(number.size(), 4), ' ');
    text += "  " + number + " " + port.device;
    // Devices not named COMn also show the COM name, which is the number plus one: 0 is COM1.
    if (port.device.rfind("COM", 0) != 0) text += " (COM" + std::to_string(port.number + 1) + ")";
    if (!port.target.empty()) text += " -> " + port.target;
    text += "\n";
  }
  return text;
}

// The verdict is judged again here from the same facts, so this line and main's exit code agree.
std::string Report(const DriverFacts& facts, const std::vector<os::SerialPortName>& ports) {
  return DescribeDriver(facts) + "Verdict: " + EnglishVerdictLine(Judge(facts)) + "\n" +
         DescribePorts(ports);
}

}  // namespace probe
