#pragma once
// A table as headquarters publishes it, checked as the agent takes it and as
// the console checks it before it is sent: read by the rates rules, held to
// the payload's bound and to the board's rows.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "chain/stamp.h"
#include "rates/rates_file.h"

namespace chain {

// How the table's problems name it, as the fill names a file.
constexpr std::string_view TableSource = "tabela";

// A payload over this size is refused before it is read.
constexpr std::size_t MaxPayloadBytes = 64 * 1024;

// Why a payload of that many bytes is refused unread; empty when it is read.
std::string PayloadSizeProblem(std::size_t bytes, rates::Wording wording = rates::Wording::File);

// Why a table's row is refused on a board of boardRows rows; empty when the
// board has it.
std::string RowBeyondBoardProblem(std::int32_t row, std::int32_t boardRows,
                                  rates::Wording wording = rates::Wording::File);

struct CheckedTable {
  std::vector<rates::RateRow> rows;  // in table order
  // The reader's, or the payload's size alone: the first kept, all counted.
  rates::ProblemList problems;
  // Rows the board does not have, after the reader's: each is named.
  std::vector<rates::Problem> beyondBoard;
  std::vector<rates::SkippedLine> skipped;
  // Headquarters' stamp on the first line; nullopt when it has none. To the
  // rates reader that line is a comment like any other.
  std::optional<Stamp> stamp;

  bool Good() const { return problems.Empty() && beyondBoard.empty(); }
};

// layout may be null: rows are then numbers. An empty payload reads as the
// fill's empty file.
CheckedTable CheckTable(std::string_view payload, const rates::Layout* layout,
                        std::int32_t boardRows);

// Every problem a line, as the fill words it, the count of those the reader
// did not keep after its own; without line ends.
std::vector<std::string> ProblemLines(const CheckedTable& table);

}  // namespace chain
