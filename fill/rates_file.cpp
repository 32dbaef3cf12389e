/*
 * Reads a layout file and a rates file into checked results, collecting every problem with its
 * line number instead of stopping at the first one. Both readers split the text with Lines. Layout
 * lines are cut at '#' and split at blanks into a code and a row. Rates lines go through
 * SplitFields, ReadRowField and RateProblem. ReadRowField turns letters into a row only through a
 * Layout that ReadLayout built, so codes in a rates file need the layout read first. Only a line
 * with no problem becomes a RateRow with its frame; FormatProblem turns each Problem into a
 * message.
 */
#include "fill/rates_file.h"

#include <array>
#include <cstdio>

namespace fill {
namespace {

constexpr std::string_view ByteOrderMark = "\xEF\xBB\xBF";
// Indexed by the 0-based field position, so it names a field in ReadRates' messages.
constexpr std::array<std::string_view, 3> FieldNames = {"wiersz", "kupno", "sprzedaz"};

bool IsBlank(char c) { return c == ' ' || c == '\t'; }
bool IsDigit(char c) { return c >= '0' && c <= '9'; }
bool IsLetter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
bool IsMark(char c) { return c == '.' || c == ','; }
// Symbols are what RateProblem counts against board::CellsPerRate; marks are not counted there.
bool IsSymbol(char c) { return IsDigit(c) || c == '-'; }

// Only spaces and tabs are stripped; any other byte stays and fails a later check.
std::string_view Trimmed(std::string_view text) {
  while (!text.empty() && IsBlank(text.front())) text.remove_prefix(1);
  while (!text.empty() && IsBlank(text.back())) text.remove_suffix(1);
  return text;
}

// ASCII letters only; every other byte is copied unchanged.
std::string Upper(std::string_view text) {
  std::string upper(text);
  for (char& c : upper) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return upper;
}

std::string Lower(std::string_view text) {
  std::string lower(text);
  for (char& c : lower) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return lower;
}

bool AllOf(std::string_view text, bool (*test)(char)) {
  // An empty text fails, so an empty field never passes as all digits or all letters.
  if (text.empty()) return false;
  for (const char c : text) {
    if (!test(c)) return false;
  }
  return true;
}

// The file's lines without their ends (LF or CR LF), a leading BOM dropped.
std::vector<std::string_view> Lines(std::string_view text) {
  // The mark is dropped only at the very start of the text.
  if (text.starts_with(ByteOrderMark)) text.remove_prefix(ByteOrderMark.size());
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    // Exactly one CR is removed, so CR LF and LF files give the same lines.
    if (line.ends_with('\r')) line.remove_suffix(1);
    lines.push_back(line);
    // A last line without LF is kept, and a final LF adds no empty line, so "a\n\nb\n" gives "a",
    // "" and "b", with indexes matching file line numbers.
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return lines;
}

bool IsIgnored(std::string_view line) {
  const std::string_view text = Trimmed(line);
  // Only a '#' after leading blanks makes a comment here; a '#' later in a rates line stays part
  // of it.
  return text.empty() || text.front() == '#';
}

// The text of a character as the user can find it in the file.
std::string Shown(char c) {
  const auto byte = static_cast<unsigned char>(c);
  // Printable ASCII other than space is quoted; anything else shows in hex, so a tab reads 0x09
  // and a space 0x20.
  if (byte > 32 && byte < 127) return std::string("'") + c + "'";
  char hex[8];
  std::snprintf(hex, sizeof hex, "0x%02X", byte);
  return hex;
}

// A row of 1 to 32 as decimal digits; any other count of digits is out of range.
std::optional<std::int32_t> DecimalRow(std::string_view digits) {
  while (digits.size() > 1 && digits.front() == '0') digits.remove_prefix(1);
  // Leading zeros are stripped first, so "007" gives 7 and "000" gives 0. Four or more digits then
  // give nullopt, which keeps the value below 1000 with no overflow. Callers pass digits only.
  if (digits.size() > 3) return std::nullopt;
  std::int32_t value = 0;
  for (const char c : digits) value = value * 10 + (c - '0');
  return value;
}

std::string RowRangeProblem(std::string_view digits) {
  const auto value = DecimalRow(digits);
  // "035" gets its own message naming 35; "40" or "1234" get the general message quoting the text
  // as written.
  if (value && *value >= 33 && *value <= 38) {
    return "wiersz " + std::to_string(*value) +
           " to polecenie testu tablicy, nie wiersz kursow (wiersze 1-32)";
  }
  return "wiersz " + std::string(digits) + " poza zakresem 1-32";
}

// The row holds a value only when problem is empty; otherwise it stays 0.
struct RowField {
  std::int32_t row = 0;
  std::string problem;
};

// Digits are tried first, then letters through the layout. Mixed text such as "A1", "-3" or "1.0"
// is refused. Codes are upper-cased, so "usd" finds "USD".
RowField ReadRowField(std::string_view field, const Layout* layout) {
  if (field.empty()) return {0, "brak numeru wiersza"};
  if (AllOf(field, IsDigit)) {
    const auto value = DecimalRow(field);
    if (!value || *value < FirstRow || *value > LastRow) return {0, RowRangeProblem(field)};
    return {*value, ""};
  }
  if (AllOf(field, IsLetter)) {
    const std::string code = Upper(field);
    if (layout == nullptr) return {0, "kod waluty " + code + " bez pliku ukladu (--layout)"};
    const auto found = layout->find(code);
    if (found == layout->end()) return {0, "kodu waluty " + code + " nie ma w ukladzie"};
    return {found->second, ""};
  }
  return {0, "nieprawidlowy numer wiersza '" + std::string(field) + "'"};
}

bool IsHeader(const std::vector<std::string>& fields) {
  static constexpr std::string_view rowWords[] = {"wiersz", "row",    "kod",
                                                  "code",   "waluta", "currency"};
  static constexpr std::string_view buyingWords[] = {"kupno", "buying", "buy"};
  static constexpr std::string_view sellingWords[] = {"sprzedaz", "selling", "sell"};
  auto among = [](const std::string& field, const auto& words) {
    const std::string word = Lower(field);
    for (const std::string_view known : words) {
      if (word == known) return true;
    }
    return false;
  };
  // A header needs exactly three fields, each matched without regard to case, such as
  // "Wiersz;Kupno;Sprzedaz".
  return fields.size() == 3 && among(fields[0], rowWords) && among(fields[1], buyingWords) &&
         among(fields[2], sellingWords);
}

std::vector<std::string> SplitAt(std::string_view line, char separator) {
  std::vector<std::string> fields;
  for (;;) {
    const std::size_t end = line.find(separator);
    // Each field is trimmed and empty fields are kept, so "a;;b" gives three fields.
    fields.emplace_back(Trimmed(line.substr(0, end)));
    if (end == std::string_view::npos) return fields;
    line.remove_prefix(end + 1);
  }
}

std::vector<std::string> SplitAtBlanks(std::string_view line) {
  std::vector<std::string> fields;
  std::size_t i = 0;
  while (i < line.size()) {
    while (i < line.size() && IsBlank(line[i])) ++i;
    const std::size_t start = i;
    while (i < line.size() && !IsBlank(line[i])) ++i;
    // Runs of blanks count as one separator, and a blank line gives no fields.
    if (i > start) fields.emplace_back(line.substr(start, i - start));
  }
  return fields;
}

}  // namespace

SplitLine SplitFields(std::string_view line) {
  SplitLine split;
  // ';' wins over ',', so "1;4,25;4,30" keeps its decimal commas. "1,4,25,4,30" splits into five
  // fields and fails the count check.
  const bool semicolons = line.find(';') != std::string_view::npos;
  const bool commas = line.find(',') != std::string_view::npos;
  if (semicolons || commas) {
    const char separator = semicolons ? ';' : ',';
    split.fields = SplitAt(line, separator);
    for (std::size_t i = 0; i < split.fields.size(); ++i) {
      for (const char c : split.fields[i]) {
        // Fields are already trimmed, so a blank here is inside the field, as in "1; 4 25; 4.30".
        // The fields are cleared so no caller reads a partial split.
        if (!IsBlank(c)) continue;
        split.problem = "pola nie daja sie rozdzielic bez zgadywania: pole " +
                        std::to_string(i + 1) + " ma odstep w srodku, a pola rozdziela '" +
                        separator + "'";
        split.fields.clear();
        return split;
      }
    }
  } else {
    split.fields = SplitAtBlanks(line);
  }
  // The count check covers both ways of splitting, and the message gives the count found.
  if (split.fields.size() != 3) {
    split.problem =
        std::to_string(split.fields.size()) + " pol zamiast trzech (WIERSZ KUPNO SPRZEDAZ)";
    split.fields.clear();
  }
  return split;
}

std::optional<std::string> RateProblem(std::string_view rate, bool selling) {
  for (const char c : rate) {
    // This runs before the shape checks, so a letter is reported as the character it is.
    if (!IsSymbol(c) && !IsMark(c)) return "znak " + Shown(c) + ", ktorego tablica nie pokaze";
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
    // A leading mark, as in ".5", is refused.
    if (i == 0) return "kropka bez cyfry przed nia; tablica by ja pominela";
    if (IsMark(body[i - 1])) return "dwie kropki z rzedu; tablica pokazalaby jedna";
    ++marks;
  }
  // A selling rate has already lost one trailing mark, so this catches "4.25." only in the buying
  // field.
  if (!selling && !body.empty() && IsMark(body.back())) {
    return "kropka na koncu kursu kupna; brak sprzedazy oznacza kropka po kursie sprzedazy";
  }
  // "1.2.3" has two marks; '.' and ',' count alike, so "4,25" passes.
  if (marks > 1) return "wiecej niz jedna kropka dziesietna";
  // Digits and '-' each count: "-4.2500" is six symbols.
  if (symbols > board::CellsPerRate) {
    return "kurs zajmuje " + std::to_string(symbols) + " pol, a tablica ma ich " +
           std::to_string(board::CellsPerRate);
  }
  return std::nullopt;
}

LayoutReading ReadLayout(std::string_view text) {
  LayoutReading reading;
  std::map<std::string, int> codeLines;
  std::map<std::int32_t, std::pair<std::string, int>> rowCodes;
  const auto lines = Lines(text);
  for (std::size_t i = 0; i < lines.size(); ++i) {
    const int number = static_cast<int>(i + 1);
    // A '#' anywhere starts a comment in a layout line.
    const std::string_view content = lines[i].substr(0, lines[i].find('#'));
    if (Trimmed(content).empty()) continue;
    const auto fields = SplitAtBlanks(content);
    if (fields.size() != 2) {
      reading.problems.push_back(
          {number, std::to_string(fields.size()) + " pol zamiast dwoch (KOD WIERSZ)"});
      continue;
    }
    if (!AllOf(fields[0], IsLetter)) {
      reading.problems.push_back({number, "kod waluty '" + fields[0] + "' nie sklada sie z liter"});
      continue;
    }
    const std::string code = Upper(fields[0]);
    // Checked before ReadRowField, so letters in the row field get this message instead of the one
    // asking for a layout.
    if (!AllOf(fields[1], IsDigit)) {
      reading.problems.push_back({number, "nieprawidlowy numer wiersza '" + fields[1] + "'"});
      continue;
    }
    const RowField row = ReadRowField(fields[1], nullptr);
    if (!row.problem.empty()) {
      reading.problems.push_back({number, row.problem});
      continue;
    }
    // Both checks run, so a line repeating both code and row gets two problems. The first line
    // holding a code or a row keeps it, and later repeats are not stored.
    bool repeated = false;
    if (const auto earlier = codeLines.find(code); earlier != codeLines.end()) {
      reading.problems.push_back(
          {number, "kod " + code + " juz jest w linii " + std::to_string(earlier->second)});
      repeated = true;
    }
    if (const auto earlier = rowCodes.find(row.row); earlier != rowCodes.end()) {
      reading.problems.push_back({number, "wiersz " + std::to_string(row.row) + " ma juz kod " +
                                              earlier->second.first + " z linii " +
                                              std::to_string(earlier->second.second)});
      repeated = true;
    }
    if (repeated) continue;
    codeLines[code] = number;
    rowCodes[row.row] = {code, number};
    reading.codes[code] = row.row;
  }
  return reading;
}

RatesReading ReadRates(std::string_view text, const Layout* layout) {
  RatesReading reading;
  std::map<std::int32_t, int> rowLines;
  // Only the first line that is not ignored may be a header; a later header fails as a rates line.
  // A line whose split failed has no fields and is never a header.
  bool first = true;
  const auto lines = Lines(text);
  for (std::size_t i = 0; i < lines.size(); ++i) {
    const int number = static_cast<int>(i + 1);
    if (IsIgnored(lines[i])) continue;
    const SplitLine split = SplitFields(lines[i]);
    const bool header = first && IsHeader(split.fields);
    first = false;
    if (header) continue;
    if (!split.problem.empty()) {
      reading.problems.push_back({number, split.problem});
      continue;
    }
    auto fieldProblem = [&](std::size_t field, const std::string& what) {
      reading.problems.push_back({number, "pole " + std::to_string(field + 1) + " (" +
                                              std::string(FieldNames[field]) + "): " + what});
    };
    // All three fields are checked even after one fails, so one line can report up to three
    // problems.
    bool good = true;
    const RowField row = ReadRowField(split.fields[0], layout);
    if (!row.problem.empty()) {
      fieldProblem(0, row.problem);
      good = false;
    } else if (const auto earlier = rowLines.find(row.row); earlier != rowLines.end()) {
      fieldProblem(0, "wiersz " + std::to_string(row.row) + " juz jest w linii " +
                          std::to_string(earlier->second));
      good = false;
    } else {
      // The row is taken before the rates are checked, so a later line with the same row counts as
      // a repeat even when this line's rates fail.
      rowLines[row.row] = number;
    }
    for (std::size_t field = 1; field <= 2; ++field) {
      if (const auto problem = RateProblem(split.fields[field], field == 2)) {
        fieldProblem(field, *problem);
        good = false;
      }
    }
    if (!good) continue;
    // The rates are kept as written and trimmed, not rewritten, and the frame is built here for
    // each good row.
    RateRow rates{number, row.row, split.fields[1], split.fields[2], {}};
    rates.frame = board::RatesFrame(rates.row, rates.buying, rates.selling);
    reading.rows.push_back(std::move(rates));
  }
  if (reading.rows.empty() && reading.problems.empty()) {
    reading.problems.push_back({0, "plik nie zawiera zadnego wiersza z kursami"});
  }
  return reading;
}

std::string FormatProblem(std::string_view source, const Problem& problem) {
  std::string text(source);
  if (problem.line > 0) text += ": linia " + std::to_string(problem.line);
  return text + ": " + problem.text;
}

}  // namespace fill
