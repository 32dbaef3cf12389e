#pragma once
// One line of a rates file or a layout cut into fields at one separator, with
// the quotes of a spreadsheet's CSV: a field may be put in double quotes, and
// "" inside them stands for one quote.
#include <array>
#include <string>
#include <string_view>
#include <vector>

#include "rates/words.h"

namespace rates {

enum class Separator { Semicolon, Tab, Comma, Blanks };

// In the order a line's reading prefers them when it has to name one.
constexpr std::array<Separator, 4> Separators = {Separator::Semicolon, Separator::Tab,
                                                 Separator::Comma, Separator::Blanks};

// Blanks around a field are dropped; with Blanks, a run of them is one
// separator and there are no empty fields. A quote that is not closed, or text
// after a closing quote, leaves the field as it was written, quotes and all.
std::vector<std::string> SplitAt(std::string_view line, Separator separator);

// Whether the line holds that separator at all (a blank or a tab for Blanks).
bool Holds(std::string_view line, Separator separator);

// "srednik", "tabulator", "przecinek", "odstepy": what separates.
Words SeparatorName(Separator separator);
// "srednikiem", ...: what a line is split with.
Words SeparatorInstrumental(Separator separator);

bool IsBlank(char c);

}  // namespace rates
