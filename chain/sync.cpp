#include "chain/sync.h"

#include <utility>

#include "board/facts.h"

namespace chain {
namespace {

std::size_t IndexOf(std::int32_t row) { return static_cast<std::size_t>(row - 1); }

bool SameFrame(const std::optional<rates::RateRow>& delivered, const rates::RateRow& rates) {
  return delivered.has_value() && delivered->frame == rates.frame;
}

// The first row the goal still needs on the board, whether or not the board
// can be reached now.
std::optional<std::int32_t> FirstOwedRow(const Sync& sync) {
  if (sync.goal.empty()) return std::nullopt;
  for (std::int32_t row = board::FirstRateRow; row <= sync.rows; ++row) {
    const std::size_t index = IndexOf(row);
    if (sync.due[index] || !SameFrame(sync.delivered[index], sync.goal[index])) return row;
  }
  return std::nullopt;
}

bool GoalIsOnTheBoard(const Sync& sync) { return !sync.goal.empty() && !FirstOwedRow(sync); }

void ShowGoal(Sync& sync) {
  sync.shownDigest = sync.goalDigest;
  sync.shownSerial = sync.goalSerial;
}

void ShowNone(Sync& sync) {
  sync.shownDigest.clear();
  sync.shownSerial.reset();
}

}  // namespace

Sync StartSync(std::int32_t rows) {
  Sync sync;
  sync.rows = rows;
  sync.delivered.assign(IndexOf(rows + 1), std::nullopt);
  sync.due.assign(IndexOf(rows + 1), false);
  return sync;
}

std::vector<rates::RateRow> BoardGoal(const std::vector<rates::RateRow>& rows,
                                      std::int32_t boardRows) {
  std::vector<rates::RateRow> goal;
  for (std::int32_t row = board::FirstRateRow; row <= boardRows; ++row) {
    goal.push_back({0, row, "", "", board::RatesFrame(row, "", "")});
  }
  for (const rates::RateRow& row : rows) {
    if (row.row >= board::FirstRateRow && row.row <= boardRows) goal[IndexOf(row.row)] = row;
  }
  return goal;
}

void ClearTable(Sync& sync) {
  sync.problems.clear();
  sync.rejected = false;
  sync.targetDigest.clear();
  sync.goal.clear();
  sync.goalDigest.clear();
  sync.goalSerial.reset();
}

void TakePayload(Sync& sync, const CheckedTable& table, std::string_view digest) {
  sync.problems.clear();
  sync.rejected = false;
  sync.targetDigest = std::string(digest);
  if (!table.Good()) {
    sync.rejected = true;
    sync.problems = ProblemLines(table);
    return;
  }
  const std::optional<std::uint64_t> serial =
      table.stamp ? std::optional(table.stamp->serial) : std::nullopt;
  if (serial && sync.newestSerial && *serial < *sync.newestSerial) {
    sync.rejected = true;
    sync.problems = {OlderTableProblem(*serial, *sync.newestSerial)};
    return;
  }
  // Stamps only grow, so an older one after the goal's is a broker handing
  // back what it held before (a cluster's node back from a crash): the board
  // is still brought to the newer goal.
  if (serial && sync.goalSerial && *serial < *sync.goalSerial) {
    sync.rejected = true;
    sync.problems = {"tabela starsza niz wysylana (znacznik " + std::to_string(*serial) +
                     ", wysylana " + std::to_string(*sync.goalSerial) + ")"};
    return;
  }
  sync.goal = BoardGoal(table.rows, sync.rows);
  sync.goalDigest = std::string(digest);
  sync.goalSerial = serial;
  // Other bytes with the same frames (a comment, CR LF, a header's letter
  // case, codes for row numbers) need nothing sent, so no delivery would
  // ever mark them shown. The board's rows take the new table's wording, as
  // the status quotes the table on the board.
  for (std::size_t index = 0; index < sync.goal.size(); ++index) {
    if (SameFrame(sync.delivered[index], sync.goal[index]))
      sync.delivered[index] = sync.goal[index];
  }
  if (GoalIsOnTheBoard(sync)) ShowGoal(sync);
}

std::string OlderTableProblem(std::uint64_t serial, std::uint64_t newest) {
  return "tabela starsza niz pokazana (znacznik " + std::to_string(serial) + ", pokazano " +
         std::to_string(newest) + ")";
}

std::optional<std::uint64_t> SerialToRecord(const Sync& sync) {
  if (!sync.goalSerial || (sync.newestSerial && *sync.goalSerial <= *sync.newestSerial)) {
    return std::nullopt;
  }
  const bool shown = !sync.goal.empty() && sync.shownDigest == sync.goalDigest;
  if (!shown && !NextRow(sync)) return std::nullopt;
  return sync.goalSerial;
}

void Recorded(Sync& sync, std::uint64_t serial) {
  if (!sync.newestSerial || serial > *sync.newestSerial) sync.newestSerial = serial;
}

std::optional<std::int32_t> NextRow(const Sync& sync) {
  if (!sync.unreachable.empty()) return std::nullopt;
  return FirstOwedRow(sync);
}

const rates::RateRow& GoalOf(const Sync& sync, std::int32_t row) { return sync.goal[IndexOf(row)]; }

void Delivered(Sync& sync, std::int32_t row, const rates::RateRow& rates) {
  const std::size_t index = IndexOf(row);
  // A changed row means the board no longer shows any one table in full.
  if (!SameFrame(sync.delivered[index], rates)) ShowNone(sync);
  sync.delivered[index] = rates;
  sync.due[index] = false;
  if (GoalIsOnTheBoard(sync)) ShowGoal(sync);
}

void LostBoard(Sync& sync, std::string_view reason) {
  sync.unreachable = std::string(reason);
  sync.delivered.assign(sync.delivered.size(), std::nullopt);
  sync.due.assign(sync.due.size(), false);
  ShowNone(sync);
}

void FoundBoard(Sync& sync) { sync.unreachable.clear(); }

void RefreshAll(Sync& sync) {
  if (!sync.goal.empty()) sync.due.assign(sync.due.size(), true);
}

State StateOf(const Sync& sync) {
  if (!sync.unreachable.empty()) return State::Unreachable;
  if (sync.rejected) return State::Rejected;
  if (sync.goal.empty()) return State::Waiting;
  return NextRow(sync) ? State::Sending : State::Shown;
}

std::string_view StateName(State state) {
  switch (state) {
  case State::Waiting:
    return "waiting";
  case State::Sending:
    return "sending";
  case State::Shown:
    return "shown";
  case State::Rejected:
    return "rejected";
  case State::Unreachable:
    return "unreachable";
  }
  return "waiting";
}

}  // namespace chain
