// The command-line splitter against a reference built differently: one pass,
// one quote flag, empty words dropped (which is what the rule on a pair of
// quotes at the start of a word comes to).
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "os/command_line.h"

namespace {

bool OddLead(unsigned char c) { return c >= 0x81 && c <= 0x9f; }

std::vector<std::string> Reference(const std::string& line, bool leadBytes) {
  std::vector<std::string> words;
  std::string word;
  bool quoted = false;
  for (std::size_t i = 0; i < line.size() && line[i] != '\0'; ++i) {
    const auto c = static_cast<unsigned char>(line[i]);
    if (c == '"') {
      quoted = !quoted;
    } else if (!quoted && c <= 32) {
      if (!word.empty()) words.push_back(word);
      word.clear();
    } else {
      word += line[i];
      if (leadBytes && OddLead(c) && i + 1 < line.size() && line[i + 1] != '\0') word += line[++i];
    }
  }
  if (!word.empty()) words.push_back(word);
  return words;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string line(reinterpret_cast<const char*>(data), size);
  for (bool leadBytes : {false, true}) {
    const auto words = os::SplitCommandLine(line, leadBytes ? OddLead : nullptr);
    if (words != Reference(line, leadBytes)) std::abort();
    for (const std::string& word : words) {
      if (word.empty()) std::abort();
      // A quote survives only as the second byte of a double-byte character.
      for (std::size_t i = 0; i < word.size(); ++i) {
        const auto c = static_cast<unsigned char>(word[i]);
        if (leadBytes && OddLead(c)) {
          ++i;
        } else if (c == '"') {
          std::abort();
        }
      }
    }
  }
  return 0;
}
