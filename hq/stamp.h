#pragma once
// The ledger's stamp on a table: one comment line, the table's first, that
// tablica-fill and the agent read past as any comment. Values only, so that
// the agent can read a stamp with the same code that writes it.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace hq {

struct Stamp {
  std::uint64_t serial = 0;  // only grows, chain-wide
  std::int64_t atMs = 0;     // when the ledger published it, UTC
  std::string by;            // who handed it in, as the broker named them
};

// "# tablica-hq stamp=<serial> at=<YYYY-MM-DDTHH:MM:SS.mmmZ> by=<name>", the
// name with every byte outside A-Z a-z 0-9 . _ @ - written %XX.
std::string FormatStampLine(const Stamp& stamp);

// The stamp of a line as FormatStampLine writes it; nullopt for any other.
std::optional<Stamp> ParseStampLine(std::string_view line);

// The stamp on the first line of a table; nullopt when it has none.
std::optional<Stamp> StampOf(std::string_view table);

// The table without a stamp line of its own or a UTF-8 byte order mark.
std::string_view Unstamped(std::string_view table);

// The stamp line, then the table as handed in (its own stamp replaced).
std::string Stamped(std::string_view table, const Stamp& stamp);

// The next serial: above the ledger's last, above any seen on the broker, and
// at least the clock in ms, so that a restored older database or a clock set
// back still give a larger one.
std::uint64_t NextSerial(std::uint64_t lastRecorded, std::int64_t nowMs, std::uint64_t highestSeen);

// "2024-05-01T12:00:00.250Z".
std::string UtcMs(std::int64_t ms);
// The inverse of UtcMs, also without the milliseconds; nullopt otherwise.
std::optional<std::int64_t> ParseUtcMs(std::string_view text);

}  // namespace hq
