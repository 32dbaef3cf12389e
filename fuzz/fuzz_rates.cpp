// What the broker hands an agent, read as the agent reads it: any bytes as a
// rates table, through the rates rules' decoding and reading and the chain's
// check of a table, against a layout read from any bytes too. The input is
//   [rows and flags] [layout length L] [L bytes of layout] [the payload]
// with the board's rows 1 + (flags & 31), and the layout used for the table
// when flags & 0x20 and it reads without a problem (as the agent refuses to
// start on a bad one).
#include <cstdint>
#include <cstdlib>
#include <set>
#include <string>
#include <string_view>

#include "board/facts.h"
#include "board/frame.h"
#include "chain/sync.h"
#include "chain/table.h"
#include "rates/rates_file.h"
#include "rates/text_encoding.h"

namespace {

void Require(bool holds) {
  if (!holds) std::abort();
}

// What a message may hold: a file's bytes reach a terminal and a status only
// as printable ASCII.
bool Printable(std::string_view text) {
  for (const char c : text) {
    if (c < 0x20 || c > 0x7E) return false;
  }
  return true;
}

bool WellFormedUtf8(std::string_view text) {
  for (std::size_t i = 0; i < text.size();) {
    const auto lead = static_cast<unsigned char>(text[i]);
    std::size_t size = lead < 0x80   ? 1
                       : lead < 0xC2 ? 0
                       : lead < 0xE0 ? 2
                       : lead < 0xF0 ? 3
                       : lead < 0xF5 ? 4
                                     : 0;
    if (size == 0 || i + size > text.size()) return false;
    for (std::size_t k = 1; k < size; ++k) {
      if ((static_cast<unsigned char>(text[i + k]) & 0xC0) != 0x80) return false;
    }
    i += size;
  }
  return true;
}

void CheckProblems(const rates::ProblemList& problems) {
  Require(problems.first.size() <= rates::MaxShownProblems);
  Require(problems.count >= problems.first.size());
  Require(problems.count == problems.first.size() ||
          problems.first.size() == rates::MaxShownProblems);
  for (const rates::Problem& problem : problems.first) {
    Require(problem.line >= 0 && !problem.text.empty() && Printable(problem.text));
    Require(!problem.page.empty() && WellFormedUtf8(problem.page));
  }
}

void CheckDecoded(std::string_view bytes) {
  const rates::DecodedText decoded = rates::DecodeText(bytes);
  if (!decoded.problem.file.empty()) {
    Require(decoded.text.empty() && Printable(decoded.problem.file) &&
            WellFormedUtf8(decoded.problem.page));
    return;
  }
  Require(WellFormedUtf8(decoded.text));
}

void CheckLayout(const rates::LayoutReading& reading) {
  CheckProblems(reading.problems);
  std::set<std::int32_t> rows;
  for (const auto& [code, row] : reading.codes) {
    Require(!code.empty());
    for (const char c : code) Require(c >= 'A' && c <= 'Z');
    Require(board::IsRateRow(row) && rows.insert(row).second);
  }
}

void CheckRates(const rates::RatesReading& reading) {
  CheckProblems(reading.problems);
  Require(!reading.rows.empty() || !reading.problems.Empty());
  std::set<std::int32_t> rows;
  for (const rates::RateRow& row : reading.rows) {
    Require(row.line > 0 && board::IsRateRow(row.row) && rows.insert(row.row).second);
    Require(!rates::RateProblem(row.buying, false) && !rates::RateProblem(row.selling, true));
    Require(row.frame == board::RatesFrame(row.row, row.buying, row.selling));
  }
}

// The chain's check of a table, and the sync taking it as the agent does.
chain::CheckedTable CheckTable(std::string_view payload, const rates::Layout* layout,
                               std::int32_t boardRows) {
  chain::CheckedTable table = chain::CheckTable(payload, layout, boardRows);
  CheckProblems(table.problems);
  chain::Sync sync = chain::StartSync(boardRows);
  chain::TakePayload(sync, table, "d");
  Require(sync.rejected == !table.Good() && sync.rejected == !sync.problems.empty());
  Require(sync.rejected || sync.goal.size() == static_cast<std::size_t>(boardRows));
  return table;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2) return 0;
  const std::int32_t boardRows = 1 + (data[0] & 31);
  const bool withLayout = (data[0] & 0x20) != 0;
  const std::string_view rest(reinterpret_cast<const char*>(data + 2), size - 2);
  const std::string_view layoutBytes = rest.substr(0, data[1]);
  const std::string_view payload = rest.substr(layoutBytes.size());

  CheckDecoded(layoutBytes);
  CheckDecoded(payload);
  const rates::LayoutReading layout = rates::ReadLayout(layoutBytes);
  CheckLayout(layout);
  // A rates file read as a layout: the reader meets every kind of line.
  CheckLayout(rates::ReadLayout(payload));
  const rates::Layout* used = withLayout && layout.problems.Empty() ? &layout.codes : nullptr;
  CheckRates(rates::ReadRates(payload, used));

  const chain::CheckedTable table = CheckTable(payload, used, boardRows);
  for (const std::string& problem : chain::ProblemLines(table)) {
    Require(problem.starts_with(chain::TableSource) && Printable(problem));
  }
  if (table.Good()) {
    Require(!table.rows.empty());
    for (const rates::RateRow& row : table.rows) Require(row.row >= 1 && row.row <= boardRows);
  }
  return 0;
}
