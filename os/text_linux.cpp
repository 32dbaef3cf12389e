#include "os/text.h"

namespace os {

std::string UpperCaseAnsi(std::string_view text) {
  std::string upper(text);
  for (char& c : upper) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return upper;
}

// The terminal shows the same bytes the program writes.
std::string ConvertAnsiToOem(std::string_view text) { return std::string(text); }

}  // namespace os
