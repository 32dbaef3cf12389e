#pragma once
// What the board should show, what it was last given, and which row goes
// next: the agent's whole sync as values. The program asks NextRow before
// each frame and reports each delivery back, so a newer table takes over
// after the frame on the wire without any plan to cancel. A row is kept as
// the table wrote it; a blanked row has empty rates and line 0.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "chain/table.h"
#include "rates/rates_file.h"

namespace chain {

enum class State { Waiting, Sending, Shown, Rejected, Unreachable };

struct Sync {
  std::int32_t rows = 0;  // the board's, 1 to 32
  // Per row (index row - 1): the last delivered, nullopt while unknown.
  std::vector<std::optional<rates::RateRow>> delivered;
  // Rows owed a resend by a periodic refresh, though they look in step.
  std::vector<bool> due;
  // The last good table for every row, blanks included; empty before one.
  std::vector<rates::RateRow> goal;
  std::string goalDigest;    // of the payload the goal came from
  std::string targetDigest;  // of the latest payload; empty when none
  std::string shownDigest;   // of the payload shown in full; empty when none
  bool rejected = false;     // the latest payload was bad
  std::vector<std::string> problems;
  std::string unreachable;  // why the board is not reached; empty when it is
  // Headquarters' serials: of the goal's table and of the table shown in
  // full (nullopt when unstamped or none), and the newest of any table the
  // board has begun to show, which no older table may follow onto it.
  std::optional<std::uint64_t> goalSerial;
  std::optional<std::uint64_t> shownSerial;
  std::optional<std::uint64_t> newestSerial;
};

// A board of that many rows whose contents are unknown, as after a start.
Sync StartSync(std::int32_t rows);

// Every row up to sync.rows: the table's rates where it names one, blank
// elsewhere.
std::vector<rates::RateRow> BoardGoal(const std::vector<rates::RateRow>& rows,
                                      std::int32_t boardRows);

// A payload as it arrived, checked (CheckTable against sync.rows), and its
// digest. Bad, or stamped older than newestSerial or the goal's serial:
// rejected, the goal stays.
// Good: the new goal, and shown at once when the board already shows every
// frame of it. An unstamped table is never older.
void TakePayload(Sync& sync, const CheckedTable& table, std::string_view digest);

// The empty payload: headquarters cleared the table, nothing more is sent and
// the board keeps what it shows.
void ClearTable(Sync& sync);

// The row to send now, in row order; nullopt when the board is in step or
// there is nothing to send.
std::optional<std::int32_t> NextRow(const Sync& sync);

// The goal's serial when the board is about to begin showing it, by its
// next frame or, needing none, already: it must be kept as newestSerial
// (Recorded) first. nullopt when nothing newer is to be kept.
std::optional<std::uint64_t> SerialToRecord(const Sync& sync);
// The serial is kept where a restart finds it again.
void Recorded(Sync& sync, std::uint64_t serial);

// The problem of a table stamped older than the newest one shown.
std::string OlderTableProblem(std::uint64_t serial, std::uint64_t newest);

// The frame of NextRow's row as the goal has it.
const rates::RateRow& GoalOf(const Sync& sync, std::int32_t row);

// That row's frame has left the port.
void Delivered(Sync& sync, std::int32_t row, const rates::RateRow& rates);

// The board could not be reached: nothing about it is known any more.
void LostBoard(Sync& sync, std::string_view reason);
// The board answers again; every row goes out once more.
void FoundBoard(Sync& sync);

// Every row goes out once more, as the board may have lost what it showed.
void RefreshAll(Sync& sync);

State StateOf(const Sync& sync);
std::string_view StateName(State state);

}  // namespace chain
