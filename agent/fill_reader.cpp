#include "agent/fill_reader.h"

namespace agent {

CheckedTable ReadWithFill(std::string_view payload, const fill::Layout* layout) {
  const fill::RatesReading reading = fill::ReadRates(payload, layout);
  CheckedTable table;
  for (const fill::RateRow& row : reading.rows) {
    table.rows.push_back({row.row, row.line, {row.buying, row.selling, row.frame}});
  }
  for (const fill::Problem& problem : reading.problems) {
    table.problems.push_back(problem.line > 0
                                 ? "linia " + std::to_string(problem.line) + ": " + problem.text
                                 : problem.text);
  }
  return table;
}

}  // namespace agent
