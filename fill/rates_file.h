#pragma once
// A rates file and a layout read into rows, every rule checked up front: a
// fill is prepared in advance, and the command's lenient encoding would turn
// some typos into a wrong rate on a money board.
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "board/frame.h"

namespace fill {

constexpr std::int32_t FirstRow = 1;
constexpr std::int32_t LastRow = 32;

// What is wrong with one line; line 0 is the file as a whole.
struct Problem {
  int line = 0;
  std::string text;
};

// Currency codes in upper case, each with its row.
using Layout = std::map<std::string, std::int32_t>;

struct LayoutReading {
  Layout codes;
  std::vector<Problem> problems;
};

// "CODE ROW" a line; "#" starts a comment.
LayoutReading ReadLayout(std::string_view text);

struct RateRow {
  int line = 0;
  std::int32_t row = 0;
  std::string buying;
  std::string selling;
  board::BoardFrame frame{};
};

struct RatesReading {
  std::vector<RateRow> rows;  // in file order
  std::vector<Problem> problems;
};

// "ROW BUYING SELLING" a line. Without a layout, ROW must be a number.
RatesReading ReadRates(std::string_view text, const Layout* layout);

// The three fields of a line, or why they cannot be told apart. The
// separator is ";" when the line has one, else "," when it has one, else
// blanks and tabs; a ";" or "," field with a blank inside is refused.
struct SplitLine {
  std::vector<std::string> fields;
  std::string problem;  // empty when split
};
SplitLine SplitFields(std::string_view line);

// Why a rate text would not show as written; nullopt when it would.
std::optional<std::string> RateProblem(std::string_view rate, bool selling);

// "<source>: linia <n>: <text>", or "<source>: <text>" for the whole file.
std::string FormatProblem(std::string_view source, const Problem& problem);

}  // namespace fill
