// The console's module: tablica-fill's reading of a rates file, the agent's
// checks of a table, and the board's SVG picture, by the same code as the
// programs, compiled to WebAssembly. tablica.js, a classic script with the
// module inside it, defines TablicaModule(), a Promise of the module, with:
//
//   checkTable(ratesText, layoutText, maxRows) -> {
//       good, problems: [{line, place, text}], more, rows: [{row, buying, selling}],
//       skipped, preview,
//       layout: {problems: [{line, text}], more, skipped, rows: [{row, code}]}}
//     What tablica-fill reads of the rates file, said as the page says it of
//     a pasted table (Polish with its letters, no option names): its
//     problems, the first rates::MaxShownProblems of them, each with its line
//     (0: the file as a whole) and the name of that line ("linia 3", "" for
//     the file), then "more", the line for the problems not kept ("" when
//     none); the rows its good lines set, in row order; the note of the title
//     and header lines skipped ("" when none);
//     "preview", the picture tablica-fill --dry-run --svg - draws of that
//     file, the dark board when the fill would refuse it. Then the agent's
//     own checks of a payload: one over chain::MaxPayloadBytes is refused
//     unread (and draws the dark board), and a row above maxRows (the shop's
//     board: 1 to 32, another count taken as the nearer of those) is a
//     problem of its line, as the agent words it, after the fill's; the
//     agent's empty payload, which clears a shop's table, is the fill's empty
//     file here, a problem, as it is no table to send. "good": the agent
//     takes the table, no problem of it or of its layout. layoutText "" means
//     no layout: rows are then numbers; "layout" says the same of the layout,
//     each problem a whole line as the console shows it ("układ, linia 2:
//     ...", "układ: ..."), with the code of each row as the fill reads it.
//   checkTableAsFill(ratesText, layoutText, maxRows)
//     The same, every text in tablica-fill's own words, as it says them of
//     those files on standard error ("uklad" for the layout's name): what
//     shows that the page's words come from the fill's rules.
//   boardSvg(rows, rowCount) -> SVG text
//     The board a status's "rows" describe ([{row: n, buying: "4,10",
//     selling: "4,20"}], the array itself), rows 1 to rowCount of it (the
//     shop's board; clamped to 1 to 32): "" is a row the agent blanked, both
//     null one it does not know, drawn grey and hatched with a legend, never
//     dark; a row the array leaves out is left as the fill leaves a row its
//     table does not set, and rows above rowCount are not drawn. A row's
//     "code", when given, is written beside it (the layout's currency code).
//     For 32 rows, all known and no codes, the picture is tablica-fill
//     --dry-run --svg - of the table of those rows; for fewer, its first rows.
//   boardFacts() -> {firstRateRow, lastRateRow,
//                    line: {bitsPerSecond, dataBits, stopBits}}
//     The board's rows and line, as board/facts.h has them.
//
// A text is a string (taken as its UTF-8 bytes) or a Uint8Array or
// ArrayBuffer of a file's bytes, so that a UTF-16 or Windows-1250 file reads
// as the fill reads it. Every result is a plain JavaScript value.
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

using rates::Wording;

// What the programs' rules make of a table and its layout, before any of it
// is worded.
struct Checked {
  bool withLayout = false;
  rates::LayoutReading layout;
  chain::CheckedTable table;
};

// As the fill reads its inputs, the layout first, its codes taken even when
// some of its lines are bad; then the table as the agent checks it.
Checked ReadTable(const std::string& ratesText, const std::string& layoutText, int maxRows) {
  Checked checked;
  checked.withLayout = !layoutText.empty();
  if (checked.withLayout) checked.layout = rates::ReadLayout(layoutText);
  const std::int32_t boardRows = std::clamp(maxRows, board::FirstRateRow, board::LastRateRow);
  checked.table =
      chain::CheckTable(ratesText, checked.withLayout ? &checked.layout.codes : nullptr, boardRows);
  return checked;
}

val Push(val list, const val& entry) {
  list.call<void>("push", entry);
  return list;
}

const std::string& TextOf(const rates::Problem& problem, Wording wording) {
  return wording == Wording::File ? problem.text : problem.page;
}

val RateProblemOf(const rates::Problem& problem, Wording wording) {
  val entry = val::object();
  entry.set("line", problem.line);
  entry.set("place", problem.line > 0 ? rates::LineName(problem.line) : std::string());
  entry.set("text", TextOf(problem, wording));
  return entry;
}

// The console names the layout as the fill names a file.
const rates::Words LayoutName{"uklad", "układ"};

val LayoutOf(const Checked& checked, Wording wording) {
  const rates::LayoutReading& reading = checked.layout;
  const std::string name = rates::In(LayoutName, wording);
  val problems = val::array();
  for (const rates::Problem& problem : reading.problems.first) {
    val entry = val::object();
    entry.set("line", problem.line);
    entry.set("text", name + (problem.line > 0 ? ", " + rates::LineName(problem.line) : "") + ": " +
                          TextOf(problem, wording));
    Push(problems, entry);
  }
  const std::string more = rates::MoreProblemsText(reading.problems, wording);
  std::vector<std::pair<std::int32_t, std::string>> codes;
  for (const auto& [code, row] : reading.codes) codes.emplace_back(row, code);
  std::sort(codes.begin(), codes.end());
  val rows = val::array();
  for (const auto& [row, code] : codes) {
    val entry = val::object();
    entry.set("row", row);
    entry.set("code", code);
    Push(rows, entry);
  }
  val layout = val::object();
  layout.set("problems", problems);
  layout.set("more", more.empty() ? more : name + ": " + more);
  layout.set("skipped", rates::SkippedLinesText(reading.skipped, wording));
  layout.set("rows", rows);
  return layout;
}

val CheckTable(const std::string& ratesText, const std::string& layoutText, int maxRows,
               Wording wording) {
  const Checked checked = ReadTable(ratesText, layoutText, maxRows);
  val problems = val::array();
  for (const rates::Problem& problem : checked.table.problems.first) {
    Push(problems, RateProblemOf(problem, wording));
  }
  for (const rates::Problem& problem : checked.table.beyondBoard)
    Push(problems, RateProblemOf(problem, wording));
  std::vector<rates::RateRow> sorted = checked.table.rows;
  std::stable_sort(sorted.begin(), sorted.end(),
                   [](const rates::RateRow& a, const rates::RateRow& b) { return a.row < b.row; });
  val rows = val::array();
  for (const rates::RateRow& row : sorted) {
    val entry = val::object();
    entry.set("row", row.row);
    entry.set("buying", row.buying);
    entry.set("selling", row.selling);
    Push(rows, entry);
  }
  const bool fillTakes = checked.table.problems.Empty() && checked.layout.problems.Empty();
  val result = val::object();
  result.set("good", fillTakes && checked.table.beyondBoard.empty());
  result.set("problems", problems);
  result.set("more", rates::MoreProblemsText(checked.table.problems, wording));
  result.set("rows", rows);
  result.set("skipped", rates::SkippedLinesText(checked.table.skipped, wording));
  result.set("preview",
             board::display::RenderBoardSvg(fillTakes ? rates::BoardAfter(checked.table.rows)
                                                      : board::display::BoardState{}));
  result.set("layout", LayoutOf(checked, wording));
  return result;
}

val PageCheckTable(const std::string& ratesText, const std::string& layoutText, int maxRows) {
  return CheckTable(ratesText, layoutText, maxRows, Wording::Page);
}

val FillCheckTable(const std::string& ratesText, const std::string& layoutText, int maxRows) {
  return CheckTable(ratesText, layoutText, maxRows, Wording::File);
}

bool IsText(const val& value) { return value.typeOf().as<std::string>() == "string"; }

// rows: the status's array, as status.js read it.
std::string BoardSvg(const val& rows, int rowCount) {
  board::display::BoardState state;
  board::display::PictureRows picture;
  picture.count = std::clamp(rowCount, board::FirstRateRow, board::LastRateRow);
  if (!rows.isArray()) return board::display::RenderBoardSvg(state, picture);
  const int count = rows["length"].as<int>();
  for (int i = 0; i < count; ++i) {
    const val entry = rows[i];
    if (entry.typeOf().as<std::string>() != "object" || entry.isNull()) continue;
    const val number = entry["row"];
    if (number.typeOf().as<std::string>() != "number") continue;
    const double row = number.as<double>();
    if (row < board::FirstRateRow || row > picture.count ||
        row != static_cast<double>(static_cast<std::int32_t>(row))) {
      continue;
    }
    const auto at = static_cast<std::size_t>(row - board::FirstRateRow);
    if (const val code = entry["code"]; IsText(code)) picture.codes[at] = code.as<std::string>();
    const val buying = entry["buying"];
    const val selling = entry["selling"];
    // Both null: the agent does not know what the row shows.
    if (buying.isNull() && selling.isNull()) {
      picture.unknown[at] = true;
      continue;
    }
    if (!IsText(buying) || !IsText(selling)) continue;  // nothing set: left as the board had it
    picture.unknown[at] = false;
    const board::BoardFrame frame = board::RatesFrame(
        static_cast<std::int32_t>(row), buying.as<std::string>(), selling.as<std::string>());
    board::display::ApplyFrame(state, frame.data());
  }
  return board::display::RenderBoardSvg(state, picture);
}

val BoardFacts() {
  val line = val::object();
  line.set("bitsPerSecond", board::Line.bitsPerSecond);
  line.set("dataBits", board::Line.dataBits);
  line.set("stopBits", board::Line.stopBits);
  val facts = val::object();
  facts.set("firstRateRow", board::FirstRateRow);
  facts.set("lastRateRow", board::LastRateRow);
  facts.set("line", line);
  return facts;
}

}  // namespace
}  // namespace web

EMSCRIPTEN_BINDINGS(tablica) {
  emscripten::function("checkTable", &web::PageCheckTable);
  emscripten::function("checkTableAsFill", &web::FillCheckTable);
  emscripten::function("boardSvg", &web::BoardSvg);
  emscripten::function("boardFacts", &web::BoardFacts);
}
