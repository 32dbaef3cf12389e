#include "agent/sync.h"

#include <utility>

#include "board/facts.h"
#include "fill/rates_file.h"

namespace agent {
namespace {

std::size_t IndexOf(std::int32_t row) { return static_cast<std::size_t>(row - 1); }

bool SameFrame(const std::optional<RowRates>& delivered, const RowRates& rates) {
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

}  // namespace

Sync StartSync(std::int32_t rows) {
  Sync sync;
  sync.rows = rows;
  sync.delivered.assign(IndexOf(rows + 1), std::nullopt);
  sync.due.assign(IndexOf(rows + 1), false);
  return sync;
}

std::string PayloadSizeProblem(std::size_t bytes) {
  if (bytes <= MaxPayloadBytes) return "";
  return std::to_string(bytes) + " bajtow, wiecej niz " + std::to_string(MaxPayloadBytes);
}

std::string RowBeyondBoardProblem(std::int32_t row, std::int32_t boardRows) {
  if (row <= boardRows) return "";
  return "wiersz " + std::to_string(row) + " jest poza tablica, ktora ma " +
         std::to_string(boardRows) + " wierszy";
}

std::vector<RowRates> BoardGoal(const std::vector<TableRow>& rows, std::int32_t boardRows) {
  std::vector<RowRates> goal;
  for (std::int32_t row = board::FirstRateRow; row <= boardRows; ++row) {
    goal.push_back({"", "", board::RatesFrame(row, "", "")});
  }
  for (const TableRow& row : rows) {
    if (row.row >= board::FirstRateRow && row.row <= boardRows) goal[IndexOf(row.row)] = row.rates;
  }
  return goal;
}

void TakePayload(Sync& sync, std::string_view payload, std::string_view digest,
                 const TableReader& read) {
  sync.problems.clear();
  sync.rejected = false;
  if (payload.empty()) {
    // Headquarters cleared the table: the board keeps what it shows.
    sync.targetDigest.clear();
    sync.goal.clear();
    sync.goalDigest.clear();
    return;
  }
  sync.targetDigest = std::string(digest);
  if (std::string problem = PayloadSizeProblem(payload.size()); !problem.empty()) {
    sync.rejected = true;
    sync.problems.push_back(fill::FormatProblem(TableSource, {0, std::move(problem)}));
    return;
  }
  CheckedTable table = read(payload);
  for (const TableRow& row : table.rows) {
    if (std::string problem = RowBeyondBoardProblem(row.row, sync.rows); !problem.empty()) {
      table.problems.push_back(fill::FormatProblem(TableSource, {row.line, std::move(problem)}));
    }
  }
  if (!table.problems.empty()) {
    sync.rejected = true;
    sync.problems = std::move(table.problems);
    return;
  }
  sync.goal = BoardGoal(table.rows, sync.rows);
  sync.goalDigest = std::string(digest);
  // Other bytes with the same frames (a comment, CR LF, a header's letter
  // case, codes for row numbers) need nothing sent, so no delivery would
  // ever mark them shown. The board's rows take the new table's wording, as
  // the status quotes the table on the board.
  for (std::size_t index = 0; index < sync.goal.size(); ++index) {
    if (SameFrame(sync.delivered[index], sync.goal[index]))
      sync.delivered[index] = sync.goal[index];
  }
  if (GoalIsOnTheBoard(sync)) sync.shownDigest = sync.goalDigest;
}

std::optional<std::int32_t> NextRow(const Sync& sync) {
  if (!sync.unreachable.empty()) return std::nullopt;
  return FirstOwedRow(sync);
}

const RowRates& GoalOf(const Sync& sync, std::int32_t row) { return sync.goal[IndexOf(row)]; }

void Delivered(Sync& sync, std::int32_t row, const RowRates& rates) {
  const std::size_t index = IndexOf(row);
  // A changed row means the board no longer shows any one table in full.
  if (!SameFrame(sync.delivered[index], rates)) sync.shownDigest.clear();
  sync.delivered[index] = rates;
  sync.due[index] = false;
  if (GoalIsOnTheBoard(sync)) sync.shownDigest = sync.goalDigest;
}

void LostBoard(Sync& sync, std::string_view reason) {
  sync.unreachable = std::string(reason);
  sync.delivered.assign(sync.delivered.size(), std::nullopt);
  sync.due.assign(sync.due.size(), false);
  sync.shownDigest.clear();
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

}  // namespace agent
