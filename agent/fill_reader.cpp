#include "agent/fill_reader.h"

namespace agent {

CheckedTable ReadWithFill(std::string_view payload, const fill::Layout* layout) {
  const fill::RatesReading reading = fill::ReadRates(payload, layout);
  CheckedTable table;
  for (const fill::RateRow& row : reading.rows) {
    table.rows.push_back({row.row, row.line, {row.buying, row.selling, row.frame}});
  }
  // The fill's lines as it prints them, its count of those left out included.
  const std::string text = fill::FormatProblems(TableSource, reading.problems);
  std::size_t start = 0;
  while (start < text.size()) {
    const std::size_t end = text.find('\n', start);
    table.problems.push_back(text.substr(start, end - start));
    if (end == std::string::npos) break;
    start = end + 1;
  }
  return table;
}

}  // namespace agent
