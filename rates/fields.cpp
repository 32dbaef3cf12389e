#include "rates/fields.h"

namespace rates {
namespace {

constexpr char Quote = '"';

std::string_view Trimmed(std::string_view text) {
  while (!text.empty() && IsBlank(text.front())) text.remove_prefix(1);
  while (!text.empty() && IsBlank(text.back())) text.remove_suffix(1);
  return text;
}

bool Ends(std::string_view line, std::size_t at, Separator separator) {
  if (at >= line.size()) return true;
  if (separator == Separator::Blanks) return IsBlank(line[at]);
  return line[at] == (separator == Separator::Semicolon ? ';'
                      : separator == Separator::Tab     ? '\t'
                                                        : ',');
}

// The end of the field that starts at start, read without quotes.
std::size_t PlainEnd(std::string_view line, std::size_t start, Separator separator) {
  std::size_t end = start;
  while (!Ends(line, end, separator)) ++end;
  return end;
}

struct Field {
  std::string text;
  std::size_t end = 0;  // where its separator, or the line's end, is
};

// A field in quotes that starts at start (its opening quote), if it is one.
bool ReadQuoted(std::string_view line, std::size_t start, Separator separator, Field& field) {
  std::string text;
  std::size_t at = start + 1;
  for (;;) {
    if (at >= line.size()) return false;
    if (line[at] != Quote) {
      text += line[at++];
      continue;
    }
    if (at + 1 < line.size() && line[at + 1] == Quote) {
      text += Quote;
      at += 2;
      continue;
    }
    ++at;
    break;
  }
  if (separator != Separator::Blanks) {
    while (at < line.size() && IsBlank(line[at]) && !Ends(line, at, separator)) ++at;
  }
  if (!Ends(line, at, separator)) return false;
  field = {std::move(text), at};
  return true;
}

Field ReadField(std::string_view line, std::size_t start, Separator separator) {
  std::size_t first = start;
  while (first < line.size() && IsBlank(line[first]) && !Ends(line, first, separator)) ++first;
  Field field;
  if (first < line.size() && line[first] == Quote && ReadQuoted(line, first, separator, field)) {
    return field;
  }
  field.end = PlainEnd(line, first, separator);
  field.text = Trimmed(line.substr(first, field.end - first));
  return field;
}

}  // namespace

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

bool Holds(std::string_view line, Separator separator) {
  for (std::size_t i = 0; i < line.size(); ++i) {
    if (Ends(line, i, separator)) return true;
  }
  return false;
}

std::vector<std::string> SplitAt(std::string_view line, Separator separator) {
  std::vector<std::string> fields;
  if (separator == Separator::Blanks) {
    std::size_t at = 0;
    for (;;) {
      while (at < line.size() && IsBlank(line[at])) ++at;
      if (at >= line.size()) return fields;
      Field field = ReadField(line, at, separator);
      fields.push_back(std::move(field.text));
      at = field.end;
    }
  }
  std::size_t at = 0;
  for (;;) {
    Field field = ReadField(line, at, separator);
    fields.push_back(std::move(field.text));
    if (field.end >= line.size()) return fields;
    at = field.end + 1;
  }
}

Words SeparatorName(Separator separator) {
  switch (separator) {
  case Separator::Semicolon:
    return {"srednik", "średnik"};
  case Separator::Tab:
    return {"tabulator", "tabulator"};
  case Separator::Comma:
    return {"przecinek", "przecinek"};
  case Separator::Blanks:
    break;
  }
  return {"odstepy", "odstępy"};
}

Words SeparatorInstrumental(Separator separator) {
  switch (separator) {
  case Separator::Semicolon:
    return {"srednikiem", "średnikiem"};
  case Separator::Tab:
    return {"tabulatorem", "tabulatorem"};
  case Separator::Comma:
    return {"przecinkiem", "przecinkiem"};
  case Separator::Blanks:
    break;
  }
  return {"odstepami", "odstępami"};
}

}  // namespace rates
