#include "os/command_line.h"

namespace os {
namespace {

bool IsSeparator(unsigned char c) { return c >= 1 && c <= 32; }

}  // namespace

std::vector<std::string> SplitCommandLine(std::string_view line, LeadByteTest isLeadByte) {
  line = line.substr(0, line.find('\0'));
  std::vector<std::string> words;
  std::size_t p = 0;
  auto at = [&](std::size_t i) { return static_cast<unsigned char>(line[i]); };

  for (;;) {
    for (;;) {
      while (p < line.size() && IsSeparator(at(p))) ++p;
      if (p + 1 < line.size() && line[p] == '"' && line[p + 1] == '"') {
        p += 2;
        continue;
      }
      break;
    }
    if (p >= line.size()) break;

    std::string word;
    bool quoted = false;
    while (p < line.size() && (quoted || !IsSeparator(at(p)))) {
      const unsigned char c = at(p);
      if (c == '"') {
        quoted = !quoted;
        ++p;
        continue;
      }
      std::size_t width = 1;
      if (isLeadByte != nullptr && isLeadByte(c) && p + 1 < line.size()) width = 2;
      word.append(line, p, width);
      p += width;
    }
    // Only a lone quote at the very end yields nothing; it is no word.
    if (!word.empty()) words.push_back(std::move(word));
  }
  return words;
}

}  // namespace os
