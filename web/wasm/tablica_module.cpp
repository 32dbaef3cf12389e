// The console's module: tablica-fill's reading of a rates file, the agent's
// check of a table (chain::CheckTable), and the board's SVG picture, by the same code as the
// programs, compiled to WebAssembly. tablica.js, a classic script with the
// module inside it, defines TablicaModule(), a Promise of the module, with:
//
//   checkTable(ratesText, layoutText, maxRows) -> JSON text
//     {"problems": [{"line": N, "text": "..."}], "more": K,
//      "rows": [{"row": n, "buying": "..", "selling": ".."}], "skipped": "...",
//      "layout": {"problems": [...], "more": K, "skipped": "..."}}
//     What tablica-fill reads and says of the rates file: each problem by its
//     line (0: the file as a whole) in the fill's own words, the first
//     rates::MaxShownProblems of them, "more" counting the rest; the rows its
//     good lines set, in row order; its note of the title and header lines
//     skipped ("" when none). Then the agent's own checks of a payload: one
//     over chain::MaxPayloadBytes is refused unread, and a row above maxRows
//     (the shop's board: 1 to 32, another count taken as the nearer of those)
//     is a problem of its line, as the agent words it; the agent's empty
//     payload, which clears a shop's table, is the fill's empty file here, a
//     problem, as it is no table to send. layoutText "" means no layout: rows
//     are then numbers; "layout" says the same of the layout, if one is given.
//   boardSvg(rowsJson, rowCount) -> SVG text
//     The board a status's "rows" describe ([{"row": n, "buying": "4,10",
//     "selling": "4,20"}], JSON text or the array itself): "" is a row the
//     agent blanked, null one it does not know, left as the fill leaves a row
//     its table does not set; rows above rowCount are not on the board. The
//     picture is tablica-fill --dry-run --svg - of the table of those rows.
//   previewSvg(ratesText, layoutText) -> SVG text
//     tablica-fill --dry-run --svg - of that file, or the dark board when
//     the fill would refuse it.
//
// A text is a string (taken as its UTF-8 bytes) or a Uint8Array or
// ArrayBuffer of a file's bytes, so that a UTF-16 or Windows-1250 file reads
// as the fill reads it.
#include <emscripten/bind.h>
#include <emscripten/val.h>

#include <algorithm>
#include <string>
#include <vector>

#include "board/display/board_picture.h"
#include "board/display/board_state.h"
#include "board/facts.h"
#include "board/frame.h"
#include "chain/table.h"
#include "rates/board_preview.h"
#include "rates/rates_file.h"

namespace web {
namespace {

using emscripten::val;

struct Reading {
  bool withLayout = false;
  rates::LayoutReading layout;
  rates::RatesReading rates;
};

// As the fill reads its inputs: the layout first, its codes taken even when
// some of its lines are bad, then the rates.
Reading Read(const std::string& ratesText, const std::string& layoutText) {
  Reading reading;
  reading.withLayout = !layoutText.empty();
  if (reading.withLayout) reading.layout = rates::ReadLayout(layoutText);
  reading.rates = rates::ReadRates(ratesText, reading.withLayout ? &reading.layout.codes : nullptr);
  return reading;
}

val ProblemOf(int line, const std::string& text) {
  val problem = val::object();
  problem.set("line", line);
  problem.set("text", text);
  return problem;
}

val ProblemsOf(const rates::ProblemList& list) {
  val problems = val::array();
  for (const rates::Problem& problem : list.first) {
    problems.call<void>("push", ProblemOf(problem.line, problem.text));
  }
  return problems;
}

int MoreOf(const rates::ProblemList& list) {
  return static_cast<int>(list.count - list.first.size());
}

val LayoutOf(const Reading& reading) {
  val layout = val::object();
  layout.set("problems", ProblemsOf(reading.layout.problems));
  layout.set("more", MoreOf(reading.layout.problems));
  layout.set("skipped", rates::SkippedLinesText(reading.layout.skipped));
  return layout;
}

std::string CheckTable(const std::string& ratesText, const std::string& layoutText, int maxRows) {
  Reading reading;
  reading.withLayout = !layoutText.empty();
  if (reading.withLayout) reading.layout = rates::ReadLayout(layoutText);
  const std::int32_t boardRows = std::clamp(maxRows, board::FirstRateRow, board::LastRateRow);
  const chain::CheckedTable table =
      chain::CheckTable(ratesText, reading.withLayout ? &reading.layout.codes : nullptr, boardRows);
  val problems = ProblemsOf(table.problems);
  // After the fill's, as the agent lists them.
  for (const rates::Problem& problem : table.beyondBoard) {
    problems.call<void>("push", ProblemOf(problem.line, problem.text));
  }
  std::vector<rates::RateRow> rows = table.rows;
  std::stable_sort(rows.begin(), rows.end(),
                   [](const rates::RateRow& a, const rates::RateRow& b) { return a.row < b.row; });
  val rowList = val::array();
  for (const rates::RateRow& row : rows) {
    val entry = val::object();
    entry.set("row", row.row);
    entry.set("buying", row.buying);
    entry.set("selling", row.selling);
    rowList.call<void>("push", entry);
  }
  val result = val::object();
  result.set("problems", problems);
  result.set("more", MoreOf(table.problems));
  result.set("rows", rowList);
  result.set("skipped", rates::SkippedLinesText(table.skipped));
  result.set("layout", LayoutOf(reading));
  return val::global("JSON").call<std::string>("stringify", result);
}

std::string PreviewSvg(const std::string& ratesText, const std::string& layoutText) {
  const Reading reading = Read(ratesText, layoutText);
  const bool good = reading.rates.problems.Empty() && reading.layout.problems.Empty();
  return board::display::RenderBoardSvg(good ? rates::BoardAfter(reading.rates.rows)
                                             : board::display::BoardState{});
}

bool IsText(const val& value) { return value.typeOf().as<std::string>() == "string"; }

// rows: the status's array, parsed by the script around the module.
std::string BoardSvgOfRows(const val& rows, int rowCount) {
  board::display::BoardState state;
  if (!rows.isArray()) return board::display::RenderBoardSvg(state);
  const int count = rows["length"].as<int>();
  for (int i = 0; i < count; ++i) {
    const val entry = rows[i];
    if (entry.typeOf().as<std::string>() != "object" || entry.isNull()) continue;
    const val number = entry["row"];
    const val buying = entry["buying"];
    const val selling = entry["selling"];
    if (number.typeOf().as<std::string>() != "number" || !IsText(buying) || !IsText(selling)) {
      continue;  // a row nobody knows stays as the board had it
    }
    const double row = number.as<double>();
    if (row < board::FirstRateRow || row > rowCount || row > board::LastRateRow ||
        row != static_cast<double>(static_cast<std::int32_t>(row))) {
      continue;
    }
    const board::BoardFrame frame = board::RatesFrame(
        static_cast<std::int32_t>(row), buying.as<std::string>(), selling.as<std::string>());
    board::display::ApplyFrame(state, frame.data());
  }
  return board::display::RenderBoardSvg(state);
}

}  // namespace
}  // namespace web

EMSCRIPTEN_BINDINGS(tablica) {
  emscripten::function("checkTable", &web::CheckTable);
  emscripten::function("previewSvg", &web::PreviewSvg);
  emscripten::function("boardSvgOfRows", &web::BoardSvgOfRows);
}
