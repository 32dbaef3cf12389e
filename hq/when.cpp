#include "hq/when.h"

#include <ctime>
#include <optional>
#include <vector>

#include "hq/stamp.h"

namespace hq {
namespace {

std::optional<int> Number(std::string_view text) {
  if (text.empty()) return {};
  int value = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return {};
    value = value * 10 + (c - '0');
  }
  return value;
}

constexpr std::string_view Expected =
    "expected YYYY-MM-DDTHH:MM[:SS] with Z, +HH:MM or no zone (local time)";

}  // namespace

TimeReading ParseTime(std::string_view text) {
  TimeReading reading;
  const std::string quoted = "'" + std::string(text.substr(0, 40)) + "'";
  if (text.size() < 16 || text[4] != '-' || text[7] != '-' ||
      (text[10] != 'T' && text[10] != ' ') || text[13] != ':') {
    reading.problem = quoted + ": " + std::string(Expected);
    return reading;
  }
  std::string_view rest = text.substr(16);
  int second = 0;
  int millis = 0;
  if (rest.starts_with(":")) {
    const auto s = Number(rest.substr(1, 2));
    if (rest.size() < 3 || !s) {
      reading.problem = quoted + ": " + std::string(Expected);
      return reading;
    }
    second = *s;
    rest.remove_prefix(3);
    if (rest.starts_with(".")) {
      const auto m = Number(rest.substr(1, 3));
      if (rest.size() < 4 || !m) {
        reading.problem = quoted + ": the fraction of a second has three digits";
        return reading;
      }
      millis = *m;
      rest.remove_prefix(4);
    }
  }
  const auto year = Number(text.substr(0, 4));
  const auto month = Number(text.substr(5, 2));
  const auto day = Number(text.substr(8, 2));
  const auto hour = Number(text.substr(11, 2));
  const auto minute = Number(text.substr(14, 2));
  if (!year || !month || !day || !hour || !minute) {
    reading.problem = quoted + ": " + std::string(Expected);
    return reading;
  }
  char date[96];
  std::snprintf(date, sizeof date, "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", *year, *month, *day,
                *hour, *minute, second, millis);
  // The fields as UTC, checked by the strict reading of a stamp's time.
  const auto wall = ParseUtcMs(date);
  if (!wall) {
    reading.problem = quoted + ": no such date or time of day";
    return reading;
  }
  if (rest == "Z") {
    reading.ms = *wall;
    return reading;
  }
  if (!rest.empty()) {
    if (rest.size() != 5 && rest.size() != 6) {
      reading.problem = quoted + ": the zone must be Z, +HH:MM, -HH:MM, +HHMM or -HHMM";
      return reading;
    }
    const bool colon = rest.size() == 6 && rest[3] == ':';
    const auto hours = Number(rest.substr(1, 2));
    const auto minutes = Number(rest.substr(colon ? 4 : 3, 2));
    if ((rest[0] != '+' && rest[0] != '-') || !(colon || rest.size() == 5) || !hours || !minutes ||
        *hours > 23 || *minutes > 59) {
      reading.problem = quoted + ": the zone must be Z, +HH:MM, -HH:MM, +HHMM or -HHMM";
      return reading;
    }
    const std::int64_t offset = (*hours * 60 + *minutes) * 60000LL;
    reading.ms = rest[0] == '+' ? *wall - offset : *wall + offset;
    return reading;
  }
  // Local time: every instant whose local reading is these fields. None is
  // a time the clocks skip; two, one they pass twice.
  std::vector<std::time_t> found;
  for (const int dst : {0, 1}) {
    std::tm parts{};
    parts.tm_year = *year - 1900;
    parts.tm_mon = *month - 1;
    parts.tm_mday = *day;
    parts.tm_hour = *hour;
    parts.tm_min = *minute;
    parts.tm_sec = second;
    parts.tm_isdst = dst;
    const std::time_t at = std::mktime(&parts);
    std::tm back{};
    localtime_r(&at, &back);
    if (back.tm_year == *year - 1900 && back.tm_mon == *month - 1 && back.tm_mday == *day &&
        back.tm_hour == *hour && back.tm_min == *minute && back.tm_sec == second) {
      if (found.empty() || found.front() != at) found.push_back(at);
    }
  }
  if (found.empty()) {
    reading.problem = quoted +
                      ": no such local time (the clocks skip it); give the zone, e.g. +01:00 or "
                      "+02:00";
    return reading;
  }
  if (found.size() > 1) {
    reading.problem = quoted +
                      ": this local time happens twice (the clocks go back); give the zone, e.g. "
                      "+02:00 for the first, +01:00 for the second";
    return reading;
  }
  reading.ms = static_cast<std::int64_t>(found.front()) * 1000 + millis;
  return reading;
}

}  // namespace hq
