#pragma once
// A rates file and a layout read into rows, every rule checked up front: a
// fill is prepared in advance, and the command's lenient encoding would turn
// some typos into a wrong rate on a money board.
#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "board/frame.h"
#include "rates/words.h"

namespace rates {

// What is wrong with one line; line 0 is the file as a whole. The text is
// the problem's whole wording, its field's number and name included: the
// file's, as the programs print it; page is the same problem as the console
// says it of a pasted table.
struct Problem {
  int line = 0;
  std::string text;
  std::optional<int> field;  // counted from 1, where the problem is one field's
  std::string page;
};

// A file of a thousand bad lines needs the first few named, not all of them:
// only the first MaxShownProblems are kept, the rest are counted.
constexpr std::size_t MaxShownProblems = 20;
struct ProblemList {
  std::vector<Problem> first;
  std::size_t count = 0;

  void Add(int line, Words words, std::optional<int> field = std::nullopt);
  bool Empty() const { return count == 0; }
};

// Lines of a spreadsheet's export that carry no rows: a title above the
// header, and the header that names the columns.
enum class SkippedKind { Title, Header };
struct SkippedLine {
  int line = 0;
  SkippedKind kind = SkippedKind::Header;
};

// Currency codes in upper case, each with its row.
using Layout = std::map<std::string, std::int32_t>;

struct LayoutReading {
  Layout codes;
  ProblemList problems;
  std::vector<SkippedLine> skipped;
};

// "CODE;ROW" a line; "#" starts a comment.
LayoutReading ReadLayout(std::string_view bytes);

struct RateRow {
  int line = 0;
  std::int32_t row = 0;
  std::string buying;
  std::string selling;
  board::BoardFrame frame{};
};

struct RatesReading {
  std::vector<RateRow> rows;  // in file order
  ProblemList problems;
  std::vector<SkippedLine> skipped;
};

// "ROW;BUYING;SELLING" a line. Without a layout, ROW must be a number.
RatesReading ReadRates(std::string_view bytes, const Layout* layout);

// Why a rate text would not show as written; nullopt when it would.
std::optional<Words> RateProblem(std::string_view rate, bool selling);

// "linia <n>": how a problem names its line.
std::string LineName(int line);

// "<source>: linia <n>: <text>", or "<source>: <text>" for the whole file.
std::string FormatProblem(std::string_view source, const Problem& problem);

// "... i 5 dalszych bledow" ("… i 5 dalszych błędów" on the page): the
// problems not kept; empty when none were left.
std::string MoreProblemsText(const ProblemList& problems, Wording wording = Wording::File);

// Every kept problem, FormatProblem's line each, then "<source>: " and
// MoreProblemsText when some were not kept; without line ends.
std::vector<std::string> ProblemLines(std::string_view source, const ProblemList& problems);

// ProblemLines, each ended by a newline.
std::string FormatProblems(std::string_view source, const ProblemList& problems);

// "pominieto linie 1 (tytul), 2 (naglowek)"; empty when nothing was skipped.
std::string SkippedLinesText(const std::vector<SkippedLine>& skipped,
                             Wording wording = Wording::File);

// "1 pole", "3 pola", "5 pol": a count with the Polish form of its noun.
std::string CountOf(std::size_t count, std::string_view one, std::string_view few,
                    std::string_view many);

}  // namespace rates
