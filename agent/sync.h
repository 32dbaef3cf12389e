#pragma once
// What the board should show, what it was last given, and which row goes
// next: the agent's whole sync as values. The program asks NextRow before
// each frame and reports each delivery back, so a newer table takes over
// after the frame on the wire without any plan to cancel.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "board/frame.h"

namespace agent {

// How the table's problems name it, as the fill names a file.
constexpr std::string_view TableSource = "tabela";

// A payload over this size is refused before it is read.
constexpr std::size_t MaxPayloadBytes = 64 * 1024;

// Why a payload of that many bytes is refused unread; empty when it is read.
std::string PayloadSizeProblem(std::size_t bytes);

// Why a table's row is refused on a board of boardRows rows; empty when the
// board has it.
std::string RowBeyondBoardProblem(std::int32_t row, std::int32_t boardRows);

struct RowRates {
  std::string buying;  // as the table wrote them; empty for a blanked row
  std::string selling;
  board::BoardFrame frame{};
};

struct TableRow {
  std::int32_t row = 0;
  int line = 0;  // where the table names it, for a problem
  RowRates rates;
};

struct CheckedTable {
  std::vector<TableRow> rows;
  std::vector<std::string> problems;  // the reader's messages, one each
};

// The fill's reading of a rates file, behind a seam of its own.
using TableReader = std::function<CheckedTable(std::string_view payload)>;

enum class State { Waiting, Sending, Shown, Rejected, Unreachable };

struct Sync {
  std::int32_t rows = 0;  // the board's, 1 to 32
  // Per row (index row - 1): the last delivered, nullopt while unknown.
  std::vector<std::optional<RowRates>> delivered;
  // Rows owed a resend by a periodic refresh, though they look in step.
  std::vector<bool> due;
  // The last good table for every row, blanks included; empty before one.
  std::vector<RowRates> goal;
  std::string goalDigest;    // of the payload the goal came from
  std::string targetDigest;  // of the latest payload; empty when none
  std::string shownDigest;   // of the payload shown in full; empty when none
  bool rejected = false;     // the latest payload was bad
  std::vector<std::string> problems;
  std::string unreachable;  // why the board is not reached; empty when it is
};

// A board of that many rows whose contents are unknown, as after a start.
Sync StartSync(std::int32_t rows);

// Every row up to sync.rows: the table's rates where it names one, blank
// elsewhere.
std::vector<RowRates> BoardGoal(const std::vector<TableRow>& rows, std::int32_t boardRows);

// A payload as it arrived. Empty: no table, nothing more is sent. Too big or
// bad: rejected, the goal stays. Good: the new goal, and shown at once when
// the board already shows every frame of it.
void TakePayload(Sync& sync, std::string_view payload, std::string_view digest,
                 const TableReader& read);

// The row to send now, in row order; nullopt when the board is in step or
// there is nothing to send.
std::optional<std::int32_t> NextRow(const Sync& sync);

// The frame of NextRow's row as the goal has it.
const RowRates& GoalOf(const Sync& sync, std::int32_t row);

// That row's frame has left the port.
void Delivered(Sync& sync, std::int32_t row, const RowRates& rates);

// The board could not be reached: nothing about it is known any more.
void LostBoard(Sync& sync, std::string_view reason);
// The board answers again; every row goes out once more.
void FoundBoard(Sync& sync);

// Every row goes out once more, as the board may have lost what it showed.
void RefreshAll(Sync& sync);

State StateOf(const Sync& sync);
std::string_view StateName(State state);

}  // namespace agent
