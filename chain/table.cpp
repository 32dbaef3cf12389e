#include "chain/table.h"

#include <utility>

namespace chain {

std::string PayloadSizeProblem(std::size_t bytes) {
  if (bytes <= MaxPayloadBytes) return "";
  return std::to_string(bytes) + " bajtow, wiecej niz " + std::to_string(MaxPayloadBytes);
}

std::string RowBeyondBoardProblem(std::int32_t row, std::int32_t boardRows) {
  if (row <= boardRows) return "";
  return "wiersz " + std::to_string(row) + " jest poza tablica, ktora ma " +
         std::to_string(boardRows) + " wierszy";
}

CheckedTable CheckTable(std::string_view payload, const rates::Layout* layout,
                        std::int32_t boardRows) {
  CheckedTable table;
  if (std::string problem = PayloadSizeProblem(payload.size()); !problem.empty()) {
    table.problems.Add(0, std::move(problem));
    return table;
  }
  rates::RatesReading reading = rates::ReadRates(payload, layout);
  table.rows = std::move(reading.rows);
  table.problems = std::move(reading.problems);
  table.skipped = std::move(reading.skipped);
  for (const rates::RateRow& row : table.rows) {
    if (std::string problem = RowBeyondBoardProblem(row.row, boardRows); !problem.empty()) {
      table.beyondBoard.push_back({row.line, std::move(problem), std::nullopt});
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
