/*
 * Writes and reads a one-line header of the form "# tablica-hq stamp=<serial> at=<UTC time>
 * by=<author>" at the top of a table's text. FormatStampLine percent-encodes the author and
 * formats the time with UtcMs. ParseStampLine reverses this and rejects any spelling the formatter
 * would not produce. StampOf, Unstamped and Stamped each drop a leading UTF-8 BOM and then treat
 * only the first line as a possible stamp. NextSerial picks a serial above every earlier one it is
 * given.
 */
#include "hq/stamp.h"

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <ctime>

namespace hq {
namespace {

constexpr std::string_view Prefix = "# tablica-hq ";
constexpr std::string_view Bom = "\xEF\xBB\xBF";

// Only these bytes appear unescaped in by=; every other byte, including space and non-ASCII,
// becomes %XX.
bool Plain(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' ||
         c == '_' || c == '@' || c == '-';
}

// Lowercase hex is refused, matching the uppercase table in FormatStampLine, so "%2f" never
// parses.
int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::optional<std::string> Decoded(std::string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (Plain(text[i])) {
      out += text[i];
      continue;
    }
    // A non-plain character other than '%', or a '%' without two following characters, rejects the
    // whole value.
    if (text[i] != '%' || i + 2 >= text.size()) return {};
    const int high = HexValue(text[i + 1]);
    const int low = HexValue(text[i + 2]);
    if (high < 0 || low < 0) return {};
    const char byte = static_cast<char>(high * 16 + low);
    // Written plain, never encoded: one name has one spelling.
    if (Plain(byte)) return {};
    out += byte;
    i += 2;
  }
  return out;
}

// Needs exactly count ASCII digits with no sign, so the value is never negative and at most four
// digits never overflow.
std::optional<std::int64_t> Digits(std::string_view text, std::size_t count) {
  if (text.size() != count) return {};
  std::int64_t value = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return {};
    value = value * 10 + (c - '0');
  }
  return value;
}

// Days from 1970-01-01 to a civil date (proleptic Gregorian).
std::int64_t DaysFromCivil(std::int64_t y, std::int64_t m, std::int64_t d) {
  // January and February count as the end of the previous year, so the leap day comes last. Trace
  // for 1970-01-01: y=1969, era=4, yoe=369, doy=306, doe=135080, giving 584388+135080-719468=0.
  y -= m <= 2;
  const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
  const std::int64_t yoe = y - era * 400;
  const std::int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const std::int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + doe - 719468;
}

}  // namespace

std::string UtcMs(std::int64_t ms) {
  // Floors negative values so millis stays in 0..999. For example, ms=-1 gives seconds=-1 and
  // millis=999, which formats as 1969-12-31T23:59:59.999Z.
  const std::time_t seconds = static_cast<std::time_t>(ms >= 0 ? ms / 1000 : (ms - 999) / 1000);
  const int millis = static_cast<int>(ms - static_cast<std::int64_t>(seconds) * 1000);
  std::tm parts{};
  gmtime_r(&seconds, &parts);
  char text[40];
  std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S", &parts);
  char fraction[8];
  std::snprintf(fraction, sizeof fraction, ".%03dZ", millis);
  return std::string(text) + fraction;
}

std::optional<std::int64_t> ParseUtcMs(std::string_view text) {
  // Accepts 20 characters without a fraction or 24 characters with ".mmm"; the four-digit year
  // limits input to years 0000 through 9999.
  if (text.size() != 20 && text.size() != 24) return {};
  if (text[4] != '-' || text[7] != '-' || text[10] != 'T' || text[13] != ':' || text[16] != ':' ||
      text.back() != 'Z') {
    return {};
  }
  const auto year = Digits(text.substr(0, 4), 4);
  const auto month = Digits(text.substr(5, 2), 2);
  const auto day = Digits(text.substr(8, 2), 2);
  const auto hour = Digits(text.substr(11, 2), 2);
  const auto minute = Digits(text.substr(14, 2), 2);
  const auto second = Digits(text.substr(17, 2), 2);
  std::optional<std::int64_t> millis = 0;
  if (text.size() == 24) {
    if (text[19] != '.') return {};
    millis = Digits(text.substr(20, 3), 3);
  }
  if (!year || !month || !day || !hour || !minute || !second || !millis) return {};
  if (*month < 1 || *month > 12 || *day < 1 || *hour > 23 || *minute > 59 || *second > 59)
    return {};
  // February is allowed 29 days here, and the next line rejects the 29th in non-leap years. For
  // example, 1900-02-29 fails and 2000-02-29 passes.
  static constexpr int Lengths[] = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  const bool leap = (*year % 4 == 0 && *year % 100 != 0) || *year % 400 == 0;
  if (*day > Lengths[*month - 1] || (*month == 2 && *day == 29 && !leap)) return {};
  const std::int64_t days = DaysFromCivil(*year, *month, *day);
  return ((days * 24 + *hour) * 60 + *minute) * 60000 + *second * 1000 + *millis;
}

std::string FormatStampLine(const Stamp& stamp) {
  std::string by;
  constexpr std::string_view Hex = "0123456789ABCDEF";
  for (const char c : stamp.by) {
    if (Plain(c)) {
      by += c;
    } else {
      const auto byte = static_cast<unsigned char>(c);
      by += '%';
      by += Hex[byte >> 4];
      by += Hex[byte & 0x0F];
    }
  }
  // Writes the serial without leading zeros and the time always with milliseconds, which is
  // exactly what ParseStampLine requires.
  return std::string(Prefix) + "stamp=" + std::to_string(stamp.serial) +
         " at=" + UtcMs(stamp.atMs) + " by=" + by;
}

std::optional<Stamp> ParseStampLine(std::string_view line) {
  if (line.ends_with('\r')) line.remove_suffix(1);
  if (!line.starts_with(Prefix)) return {};
  line.remove_prefix(Prefix.size());
  const std::string_view fields[] = {"stamp=", "at=", "by="};
  std::string_view values[3];
  for (int i = 0; i < 3; ++i) {
    if (!line.starts_with(fields[i])) return {};
    line.remove_prefix(fields[i].size());
    // The first two values end at the next blank, while by= takes the rest of the line.
    const auto blank = i < 2 ? line.find(' ') : std::string_view::npos;
    if (i < 2 && blank == std::string_view::npos) return {};
    values[i] = line.substr(0, blank);
    line = i < 2 ? line.substr(blank + 1) : std::string_view();
  }
  Stamp stamp;
  const std::string_view serial = values[0];
  // Leading zeros are refused so each serial has one spelling; out-of-range values fail in
  // from_chars.
  if (serial.empty() || (serial.size() > 1 && serial[0] == '0')) return {};
  const auto [end, error] =
      std::from_chars(serial.data(), serial.data() + serial.size(), stamp.serial);
  if (error != std::errc() || end != serial.data() + serial.size()) return {};
  // Refuses the 20-character form that ParseUtcMs would otherwise accept.
  if (values[1].size() != 24) return {};
  const auto at = ParseUtcMs(values[1]);
  if (!at) return {};
  stamp.atMs = *at;
  const auto by = Decoded(values[2]);
  if (!by || by->empty()) return {};
  stamp.by = *by;
  return stamp;
}

std::optional<Stamp> StampOf(std::string_view table) {
  if (table.starts_with(Bom)) table.remove_prefix(Bom.size());
  return ParseStampLine(table.substr(0, table.find('\n')));
}

std::string_view Unstamped(std::string_view table) {
  if (table.starts_with(Bom)) table.remove_prefix(Bom.size());
  // Without a valid stamp, the text is returned whole, minus any BOM. With a stamp, everything
  // after the first newline is returned, or nothing if the stamp is the only line.
  if (!StampOf(table)) return table;
  const auto end = table.find('\n');
  return end == std::string_view::npos ? std::string_view() : table.substr(end + 1);
}

// Replaces any existing stamp instead of stacking a second one; a leading BOM is not kept.
std::string Stamped(std::string_view table, const Stamp& stamp) {
  return FormatStampLine(stamp) + "\n" + std::string(Unstamped(table));
}

std::uint64_t NextSerial(std::uint64_t lastRecorded, std::int64_t nowMs,
                         std::uint64_t highestSeen) {
  // A clock at or before the epoch counts as 0. For example, lastRecorded=5, nowMs=1000 and
  // highestSeen=2000 gives 2001.
  const std::uint64_t clock = nowMs > 0 ? static_cast<std::uint64_t>(nowMs) : 0;
  return std::max({lastRecorded + 1, clock, highestSeen + 1});
}

}  // namespace hq
