#include "chain/table.h"

#include <utility>

namespace chain {

std::string PayloadSizeProblem(std::size_t bytes, rates::Wording wording) {
  if (bytes <= MaxPayloadBytes) return "";
  const std::string limit = std::to_string(MaxPayloadBytes);
  return rates::In({std::to_string(bytes) + " bajtow, wiecej niz " + limit,
                    rates::CountOf(bytes, "bajt", "bajty", "bajtów") + ", więcej niż " + limit},
                   wording);
}

std::string RowBeyondBoardProblem(std::int32_t row, std::int32_t boardRows,
                                  rates::Wording wording) {
  if (row <= boardRows) return "";
  const std::string shown = "wiersz " + std::to_string(row);
  const auto rows = static_cast<std::size_t>(boardRows);
  return rates::In(
      {shown + " jest poza tablica, ktora ma " + std::to_string(boardRows) + " wierszy",
       shown + " jest poza tablicą, która ma " +
           rates::CountOf(rows, "wiersz", "wiersze", "wierszy")},
      wording);
}

CheckedTable CheckTable(std::string_view payload, const rates::Layout* layout,
                        std::int32_t boardRows) {
  CheckedTable table;
  if (std::string problem = PayloadSizeProblem(payload.size()); !problem.empty()) {
    table.problems.Add(
        0, {std::move(problem), PayloadSizeProblem(payload.size(), rates::Wording::Page)});
    return table;
  }
  table.stamp = StampOf(payload);
  rates::RatesReading reading = rates::ReadRates(payload, layout);
  table.rows = std::move(reading.rows);
  table.problems = std::move(reading.problems);
  table.skipped = std::move(reading.skipped);
  for (const rates::RateRow& row : table.rows) {
    if (std::string problem = RowBeyondBoardProblem(row.row, boardRows); !problem.empty()) {
      table.beyondBoard.push_back(
          {row.line, std::move(problem), std::nullopt,
           RowBeyondBoardProblem(row.row, boardRows, rates::Wording::Page)});
    }
  }
  return table;
}

std::vector<std::string> ProblemLines(const CheckedTable& table) {
  std::vector<std::string> lines = rates::ProblemLines(TableSource, table.problems);
  for (const rates::Problem& problem : table.beyondBoard) {
    lines.push_back(rates::FormatProblem(TableSource, problem));
  }
  return lines;
}

}  // namespace chain
