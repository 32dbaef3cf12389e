#include "rates/rates_file.h"

#include <array>

#include "board/facts.h"
#include "rates/fields.h"
#include "rates/text_encoding.h"

namespace rates {
namespace {

// head, then a and b after it, in one string.
std::string Then(std::string head, std::string_view a, std::string_view b) {
  head.append(a).append(b);
  return head;
}

const std::array<Words, 3> RateFieldNames = {
    {{"wiersz", "wiersz"}, {"kupno", "kupno"}, {"sprzedaz", "sprzedaż"}}};
// A message shows this much of a field, so that a long one cannot flood it.
constexpr std::size_t ShownFieldLength = 20;

bool IsDigit(char c) { return c >= '0' && c <= '9'; }
bool IsLetter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
bool IsMark(char c) { return c == '.' || c == ','; }
bool IsSymbol(char c) { return IsDigit(c) || c == '-'; }
bool IsRateCharacter(char c) { return IsSymbol(c) || IsMark(c); }

std::string Upper(std::string_view text) {
  std::string upper(text);
  for (char& c : upper) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return upper;
}

bool AllOf(std::string_view text, bool (*test)(char)) {
  if (text.empty()) return false;
  for (const char c : text) {
    if (!test(c)) return false;
  }
  return true;
}

bool HasBlank(std::string_view text) {
  for (const char c : text) {
    if (IsBlank(c)) return true;
  }
  return false;
}

std::string Hex(unsigned char byte) {
  static constexpr char Digits[] = "0123456789ABCDEF";
  return std::string("0x") + Digits[byte >> 4] + Digits[byte & 0xF];
}

// A field as a message may show it: printable ASCII as it is, any other byte
// as 0xNN, so that a file cannot move the cursor or recolour the terminal;
// a long field is cut, and "..." after it says so.
std::string Shown(std::string_view field, bool quoted) {
  std::string text = quoted ? "'" : "";
  for (const char c : field.substr(0, ShownFieldLength)) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte >= 0x20 && byte < 0x7F) {
      text += c;
    } else {
      text += Hex(byte);
    }
  }
  if (quoted) text += "'";
  if (field.size() > ShownFieldLength) text += "...";
  return text;
}

// The text of a character as the user can find it in the file.
std::string ShownCharacter(char c) {
  const auto byte = static_cast<unsigned char>(c);
  if (byte > 0x20 && byte < 0x7F) return std::string("'") + c + "'";
  return Hex(byte);
}

// The file's lines without their ends (LF or CR LF).
std::vector<std::string_view> Lines(std::string_view text) {
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    if (line.ends_with('\r')) line.remove_suffix(1);
    lines.push_back(line);
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return lines;
}

// Blank, a comment, or only separators: a spreadsheet's empty row.
bool IsIgnored(std::string_view line) {
  for (const char c : line) {
    if (c == '#') return true;
    if (!IsBlank(c) && c != ';' && c != ',') return false;
  }
  return true;
}

// What a line of one kind of file is made of.
struct LineForm {
  std::size_t count;
  Words names;      // "WIERSZ;KUPNO;SPRZEDAZ"
  Words countWord;  // "trzech"
  bool (*fits)(std::size_t index, std::string_view field);
  // The words a header may name each field with; "" fills the rest.
  std::array<std::array<std::string_view, 9>, 3> headerWords;
};

bool FitsRatesLine(std::size_t index, std::string_view field) {
  if (index == 0) return AllOf(field, IsDigit) || AllOf(field, IsLetter);
  for (const char c : field) {
    if (!IsRateCharacter(c)) return false;
  }
  return true;
}

bool FitsLayoutLine(std::size_t index, std::string_view field) {
  return index == 0 ? AllOf(field, IsLetter) : AllOf(field, IsDigit);
}

const LineForm RatesForm{
    3,
    {"WIERSZ;KUPNO;SPRZEDAZ", "wiersz, kupno, sprzedaż"},
    {"trzech", "trzech"},
    FitsRatesLine,
    {{{{"nr", "lp", "wiersz", "waluta", "kod", "symbol", "row", "code", "currency"}},
      {{"kupno", "skup", "buy", "buying"}},
      {{"sprzedaz", "sell", "selling"}}}}};
const LineForm LayoutForm{
    2,
    {"KOD;WIERSZ", "kod, wiersz"},
    {"dwoch", "dwóch"},
    FitsLayoutLine,
    {{{{"kod", "code", "waluta", "symbol", "currency"}}, {{"wiersz", "nr", "lp", "row"}}, {}}}};

// The line's fields at one separator; a spreadsheet's empty columns after
// the last one the form has are dropped.
std::vector<std::string> FieldsAt(std::string_view line, Separator separator, std::size_t count) {
  std::vector<std::string> fields = SplitAt(line, separator);
  while (fields.size() > count && fields.back().empty()) fields.pop_back();
  return fields;
}

std::string ShownReading(const std::vector<std::string>& fields) {
  std::string text;
  for (const std::string& field : fields) {
    if (!text.empty()) text += ", ";
    text += Shown(field, true);
  }
  return text;
}

struct LineFields {
  std::vector<std::string> fields;
  Words problem;  // file wording non-empty: the line has no fields to check
};

// What a line that did not split well should do. A file is told of the
// semicolon; a paste from a spreadsheet comes split by tabs, which is right,
// so one with a tab in it lacks a column, and any other is told either way.
Words SplitAdvice(bool tabbed) {
  return {"; rozdziel pola srednikiem ';'",
          tabbed ? "; w arkuszu każde pole musi być w osobnej kolumnie"
                 : "; rozdziel pola średnikiem (;) albo wklej kolumny z arkusza"};
}

// The fields of a line at the one separator that gives the form's fields,
// each of the shape it stands for. When none does, the split whose leading
// fields fit their places best says what is wrong: its count of fields, or,
// when that count is right, the checks of its fields; it is never a row.
LineFields ReadLine(std::string_view line, const LineForm& form) {
  struct Split {
    Separator separator;
    std::vector<std::string> fields;
    std::size_t fitting;  // of the first form.count fields
  };
  std::vector<Split> splits;
  for (const Separator separator : Separators) {
    if (!Holds(line, separator)) continue;
    std::vector<std::string> fields = FieldsAt(line, separator, form.count);
    std::size_t fitting = 0;
    for (std::size_t i = 0; i < fields.size() && i < form.count; ++i) {
      if (form.fits(i, fields[i])) ++fitting;
    }
    splits.push_back({separator, std::move(fields), fitting});
  }
  auto reads = [&form](const Split& split) {
    return split.fields.size() == form.count && split.fitting == form.count;
  };
  const Split* reading = nullptr;
  for (const Split& split : splits) {
    if (!reads(split)) continue;
    if (reading == nullptr) {
      reading = &split;
      continue;
    }
    if (split.fields != reading->fields) {
      const Words one = SeparatorName(reading->separator);
      const Words other = SeparatorName(split.separator);
      const std::string fields = ShownReading(reading->fields);
      const std::string otherFields = ShownReading(split.fields);
      const Words advice =
          SplitAdvice(reading->separator == Separator::Tab || split.separator == Separator::Tab);
      const auto worded = [&](const std::string& first, const std::string& second,
                              const std::string& tail) {
        std::string text = "linia niejednoznaczna: ";
        text.append(first).append(" daje pola ").append(fields).append(", a ").append(second);
        text.append(" pola ").append(otherFields).append(tail);
        return text;
      };
      return {
          {},
          {worded(one.file, other.file, advice.file), worded(one.page, other.page, advice.page)}};
    }
  }
  if (reading != nullptr) return {reading->fields, {}};
  const Split* best = nullptr;
  for (const Split& split : splits) {
    const bool counted = split.fields.size() == form.count;
    if (best == nullptr || split.fitting > best->fitting ||
        (split.fitting == best->fitting && counted && best->fields.size() != form.count)) {
      best = &split;
    }
  }
  if (best != nullptr && best->fields.size() == form.count) return {best->fields, {}};
  const std::size_t count = best == nullptr ? 1 : best->fields.size();
  Words problem{CountOf(count, "pole", "pola", "pol") + " zamiast " + form.countWord.file + " (" +
                    form.names.file + ")",
                CountOf(count, "pole", "pola", "pól") + " zamiast " + form.countWord.page + " (" +
                    form.names.page + ")"};
  if (best != nullptr) {
    const Words by = SeparatorInstrumental(best->separator);
    problem = {"podzial " + by.file + " daje " + problem.file,
               "podział " + by.page + " daje " + problem.page};
  }
  if (best == nullptr || best->separator != Separator::Semicolon) {
    const Words advice = SplitAdvice(best != nullptr && best->separator == Separator::Tab);
    problem = {problem.file + advice.file, problem.page + advice.page};
  }
  return {{}, problem};
}

bool IsHeader(std::string_view line, const LineForm& form) {
  for (const Separator separator : Separators) {
    const auto fields = FieldsAt(line, separator, form.count);
    if (fields.size() != form.count) continue;
    bool named = true;
    for (std::size_t i = 0; i < fields.size() && named; ++i) {
      std::string word = FoldedWord(fields[i]);
      if (word.ends_with('.')) word.pop_back();
      named = false;
      for (const std::string_view known : form.headerWords[i]) {
        named = named || (!known.empty() && word == known);
      }
    }
    if (named) return true;
  }
  return false;
}

// A spreadsheet's title: text in the first column, the others empty.
bool IsTitle(std::string_view line) {
  for (const Separator separator : {Separator::Semicolon, Separator::Tab, Separator::Comma}) {
    if (!Holds(line, separator)) continue;
    const auto fields = SplitAt(line, separator);
    bool rest = true;
    for (std::size_t i = 1; i < fields.size(); ++i) rest = rest && fields[i].empty();
    if (rest) return true;
  }
  return !Holds(line, Separator::Semicolon) && !Holds(line, Separator::Tab) &&
         !Holds(line, Separator::Comma);
}

// The titles and the header at the top of a file, when there is a header;
// returns the index of the first line after them.
std::size_t SkipHeading(const std::vector<std::string_view>& lines, const LineForm& form,
                        std::vector<SkippedLine>& skipped) {
  std::vector<SkippedLine> heading;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (IsIgnored(lines[i])) continue;
    const int number = static_cast<int>(i + 1);
    if (IsHeader(lines[i], form)) {
      heading.push_back({number, SkippedKind::Header});
      skipped = std::move(heading);
      return i + 1;
    }
    if (!IsTitle(lines[i])) break;
    heading.push_back({number, SkippedKind::Title});
  }
  return 0;
}

// A row of 1 to 32 as decimal digits; any other count of digits is out of range.
std::optional<std::int32_t> DecimalRow(std::string_view digits) {
  while (digits.size() > 1 && digits.front() == '0') digits.remove_prefix(1);
  if (digits.size() > 3) return std::nullopt;
  std::int32_t value = 0;
  for (const char c : digits) value = value * 10 + (c - '0');
  return value;
}

Words RowRangeProblem(std::string_view digits) {
  const auto value = DecimalRow(digits);
  const std::string range =
      std::to_string(board::FirstRateRow) + "-" + std::to_string(board::LastRateRow);
  if (value && board::IsTestRow(*value)) {
    const std::string row = "wiersz " + std::to_string(*value);
    return {row + " to polecenie testu tablicy, nie wiersz kursow (wiersze " + range + ")",
            row + " to polecenie testu tablicy, nie wiersz kursów (wiersze " + range + ")"};
  }
  const std::string text = "wiersz " + Shown(digits, false) + " poza zakresem " + range;
  return {text, text};
}

const Words BlankInField{"odstep w srodku pola", "odstęp w środku pola"};

struct RowField {
  std::int32_t row = 0;
  Words problem;
};

RowField ReadRowField(std::string_view field, const Layout* layout) {
  if (field.empty()) return {0, {"brak numeru wiersza", "brak numeru wiersza"}};
  if (HasBlank(field)) return {0, BlankInField};
  if (AllOf(field, IsDigit)) {
    const auto value = DecimalRow(field);
    if (!value || !board::IsRateRow(*value)) return {0, RowRangeProblem(field)};
    return {*value, {}};
  }
  if (AllOf(field, IsLetter)) {
    const std::string code = Shown(Upper(field), false);
    if (layout == nullptr) {
      // On the page the layout is a box beside the table, not an option.
      return {0,
              {"kod waluty " + code + " bez pliku ukladu (--layout)",
               "kod waluty " + code +
                   ", a nie podano układu: wpisz go w polu „Układ” (kod;wiersz) albo podaj "
                   "numer wiersza"}};
    }
    const auto found = layout->find(Upper(field));
    if (found == layout->end()) {
      return {0,
              {"kodu waluty " + code + " nie ma w ukladzie",
               "kodu waluty " + code + " nie ma w układzie"}};
    }
    return {found->second, {}};
  }
  const std::string shown = Shown(field, true);
  return {0, {"nieprawidlowy numer wiersza " + shown, "nieprawidłowy numer wiersza " + shown}};
}

std::string_view MarkName(char mark) { return mark == '.' ? "kropka" : "przecinek"; }

Words TwoMarksProblem(char first, char second) {
  if (first != second) {
    const std::string marks = std::string(MarkName(first)) + " i " + std::string(MarkName(second));
    return {marks + " z rzedu; tablica pokazalaby jeden znak",
            marks + " z rzędu; tablica pokazałaby jeden znak"};
  }
  if (first == '.') {
    return {"dwie kropki z rzedu; tablica pokazalaby jedna",
            "dwie kropki z rzędu; tablica pokazałaby jedną"};
  }
  return {"dwa przecinki z rzedu; tablica pokazalaby jeden",
          "dwa przecinki z rzędu; tablica pokazałaby jeden"};
}

}  // namespace

void ProblemList::Add(int line, Words words, std::optional<int> field) {
  ++count;
  if (first.size() < MaxShownProblems) {
    first.push_back({line, std::move(words.file), field, std::move(words.page)});
  }
}

std::string CountOf(std::size_t count, std::string_view one, std::string_view few,
                    std::string_view many) {
  const std::size_t units = count % 10;
  const std::size_t tens = count % 100;
  std::string_view noun = many;
  if (count == 1) {
    noun = one;
  } else if (units >= 2 && units <= 4 && (tens < 12 || tens > 14)) {
    noun = few;
  }
  return std::to_string(count) + " " + std::string(noun);
}

std::optional<Words> RateProblem(std::string_view rate, bool selling) {
  for (const char c : rate) {
    if (IsBlank(c)) return BlankInField;
  }
  for (const char c : rate) {
    if (!IsRateCharacter(c)) {
      const std::string shown = "znak " + ShownCharacter(c);
      return Words{shown + ", ktorego tablica nie pokaze", shown + ", którego tablica nie pokaże"};
    }
  }
  std::string_view body = rate;
  // The no-sale sign: a mark right after the selling rate's last symbol.
  if (selling && body.size() >= 2 && IsMark(body.back()) && IsSymbol(body[body.size() - 2])) {
    body.remove_suffix(1);
  }
  int symbols = 0;
  int marks = 0;
  for (std::size_t i = 0; i < body.size(); ++i) {
    if (IsSymbol(body[i])) {
      ++symbols;
      continue;
    }
    if (i == 0) {
      if (body[i] == '.') {
        return Words{"kropka bez cyfry przed nia; tablica by ja pominela",
                     "kropka bez cyfry przed nią; tablica by ją pominęła"};
      }
      return Words{"przecinek bez cyfry przed nim; tablica by go pominela",
                   "przecinek bez cyfry przed nim; tablica by go pominęła"};
    }
    if (IsMark(body[i - 1])) return TwoMarksProblem(body[i - 1], body[i]);
    ++marks;
  }
  if (!selling && !body.empty() && IsMark(body.back())) {
    const std::string mark(MarkName(body.back()));
    return Words{mark + " na koncu kursu kupna; brak sprzedazy oznacza sie kropka lub przecinkiem "
                        "po kursie sprzedazy",
                 mark + " na końcu kursu kupna; brak sprzedaży oznacza się kropką lub przecinkiem "
                        "po kursie sprzedaży"};
  }
  if (marks > 1) {
    return Words{"wiecej niz jeden znak dziesietny (kropka lub przecinek)",
                 "więcej niż jeden znak dziesiętny (kropka lub przecinek)"};
  }
  if (symbols > board::CellsPerRate) {
    const std::string text =
        "kurs zajmuje " +
        CountOf(static_cast<std::size_t>(symbols), "pozycja", "pozycje", "pozycji") +
        ", a tablica ma ich " + std::to_string(board::CellsPerRate);
    return Words{text, text};
  }
  return std::nullopt;
}

LayoutReading ReadLayout(std::string_view bytes) {
  LayoutReading reading;
  const DecodedText decoded = DecodeText(bytes);
  if (!decoded.problem.file.empty()) {
    reading.problems.Add(0, decoded.problem);
    return reading;
  }
  std::map<std::string, int> codeLines;
  std::map<std::int32_t, std::pair<std::string, int>> rowCodes;
  const auto lines = Lines(decoded.text);
  for (std::size_t i = SkipHeading(lines, LayoutForm, reading.skipped); i < lines.size(); ++i) {
    const int number = static_cast<int>(i + 1);
    const std::string_view content = lines[i].substr(0, lines[i].find('#'));
    if (IsIgnored(content)) continue;
    const LineFields line = ReadLine(content, LayoutForm);
    if (!line.problem.file.empty()) {
      reading.problems.Add(number, line.problem);
      continue;
    }
    const std::string& codeField = line.fields[0];
    const std::string& rowField = line.fields[1];
    if (!AllOf(codeField, IsLetter)) {
      const std::string code = "kod waluty " + Shown(codeField, true);
      reading.problems.Add(number,
                           {code + " nie sklada sie z liter", code + " nie składa się z liter"});
      continue;
    }
    const std::string code = Upper(codeField);
    if (!AllOf(rowField, IsDigit)) {
      const std::string shown = Shown(rowField, true);
      reading.problems.Add(
          number, {"nieprawidlowy numer wiersza " + shown, "nieprawidłowy numer wiersza " + shown});
      continue;
    }
    const RowField row = ReadRowField(rowField, nullptr);
    if (!row.problem.file.empty()) {
      reading.problems.Add(number, row.problem);
      continue;
    }
    bool repeated = false;
    if (const auto earlier = codeLines.find(code); earlier != codeLines.end()) {
      const std::string shown = "kod " + Shown(code, false);
      const std::string line = " w linii " + std::to_string(earlier->second);
      reading.problems.Add(number,
                           {Then(shown, " juz jest", line), Then(shown, " już jest", line)});
      repeated = true;
    }
    if (const auto earlier = rowCodes.find(row.row); earlier != rowCodes.end()) {
      const std::string shown = "wiersz " + std::to_string(row.row);
      const std::string code = " kod " + Shown(earlier->second.first, false) + " z linii " +
                               std::to_string(earlier->second.second);
      reading.problems.Add(number, {Then(shown, " ma juz", code), Then(shown, " ma już", code)});
      repeated = true;
    }
    if (repeated) continue;
    codeLines[code] = number;
    rowCodes[row.row] = {code, number};
    reading.codes[code] = row.row;
  }
  return reading;
}

RatesReading ReadRates(std::string_view bytes, const Layout* layout) {
  RatesReading reading;
  const DecodedText decoded = DecodeText(bytes);
  if (!decoded.problem.file.empty()) {
    reading.problems.Add(0, decoded.problem);
    return reading;
  }
  std::map<std::int32_t, int> rowLines;
  const auto lines = Lines(decoded.text);
  for (std::size_t i = SkipHeading(lines, RatesForm, reading.skipped); i < lines.size(); ++i) {
    const int number = static_cast<int>(i + 1);
    if (IsIgnored(lines[i])) continue;
    const LineFields line = ReadLine(lines[i], RatesForm);
    if (!line.problem.file.empty()) {
      reading.problems.Add(number, line.problem);
      continue;
    }
    auto fieldProblem = [&](std::size_t field, const Words& what) {
      const std::string named = "pole " + std::to_string(field + 1) + " (";
      reading.problems.Add(number,
                           {named + RateFieldNames[field].file + "): " + what.file,
                            named + RateFieldNames[field].page + "): " + what.page},
                           static_cast<int>(field + 1));
    };
    bool good = true;
    const RowField row = ReadRowField(line.fields[0], layout);
    if (!row.problem.file.empty()) {
      fieldProblem(0, row.problem);
      good = false;
    } else if (const auto earlier = rowLines.find(row.row); earlier != rowLines.end()) {
      const std::string shown = "wiersz " + std::to_string(row.row);
      const std::string line = " w linii " + std::to_string(earlier->second);
      fieldProblem(0, {Then(shown, " juz jest", line), Then(shown, " już jest", line)});
      good = false;
    } else {
      rowLines[row.row] = number;
    }
    for (std::size_t field = 1; field <= 2; ++field) {
      if (const auto problem = RateProblem(line.fields[field], field == 2)) {
        fieldProblem(field, *problem);
        good = false;
      }
    }
    if (!good) continue;
    RateRow rates{number, row.row, line.fields[1], line.fields[2], {}};
    rates.frame = board::RatesFrame(rates.row, rates.buying, rates.selling);
    reading.rows.push_back(std::move(rates));
  }
  if (reading.rows.empty() && reading.problems.Empty()) {
    // The page's table is pasted, not a file.
    reading.problems.Add(0, {"plik nie zawiera zadnego wiersza z kursami",
                             "tabela nie zawiera żadnego wiersza z kursami"});
  }
  return reading;
}

std::string LineName(int line) { return "linia " + std::to_string(line); }

std::string FormatProblem(std::string_view source, const Problem& problem) {
  std::string text(source);
  if (problem.line > 0) text += ": " + LineName(problem.line);
  return text + ": " + problem.text;
}

std::string MoreProblemsText(const ProblemList& problems, Wording wording) {
  if (problems.count <= problems.first.size()) return "";
  const std::size_t more = problems.count - problems.first.size();
  return In({"... i " + CountOf(more, "dalszy blad", "dalsze bledy", "dalszych bledow"),
             "… i " + CountOf(more, "dalszy błąd", "dalsze błędy", "dalszych błędów")},
            wording);
}

std::vector<std::string> ProblemLines(std::string_view source, const ProblemList& problems) {
  std::vector<std::string> lines;
  for (const Problem& problem : problems.first) lines.push_back(FormatProblem(source, problem));
  if (const std::string more = MoreProblemsText(problems); !more.empty()) {
    lines.push_back(std::string(source) + ": " + more);
  }
  return lines;
}

std::string FormatProblems(std::string_view source, const ProblemList& problems) {
  std::string text;
  for (const std::string& line : ProblemLines(source, problems)) text += line + "\n";
  return text;
}

std::string SkippedLinesText(const std::vector<SkippedLine>& skipped, Wording wording) {
  if (skipped.empty()) return "";
  const Words title{" (tytul)", " (tytuł)"};
  const Words header{" (naglowek)", " (nagłówek)"};
  std::string text = In({"pominieto linie ", "pominięto linie "}, wording);
  for (std::size_t i = 0; i < skipped.size(); ++i) {
    if (i > 0) text += ", ";
    text += std::to_string(skipped[i].line) +
            In(skipped[i].kind == SkippedKind::Title ? title : header, wording);
  }
  return text;
}

}  // namespace rates
