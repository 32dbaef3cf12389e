#pragma once
// TIME as the ledger's commands take it: ISO 8601, with a zone or in local
// time (TZ). A local time the clocks skip or pass twice is refused, never
// guessed.
#include <cstdint>
#include <string>
#include <string_view>

namespace hq {

struct TimeReading {
  std::int64_t ms = 0;  // since the epoch, UTC
  std::string problem;  // non-empty: not a time the ledger takes
};

// YYYY-MM-DDTHH:MM[:SS[.mmm]] (a space may stand for T), then Z, +HH:MM,
// -HH:MM, +HHMM or nothing for local time.
TimeReading ParseTime(std::string_view text);

}  // namespace hq
