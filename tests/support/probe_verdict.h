#pragma once
#include <string>

namespace testing_support {

// What follows "Verdict: " on the probe's report; empty unless the report
// has exactly one verdict line.
inline std::string VerdictLine(const std::string& out) {
  const std::string mark = "\nVerdict: ";
  const auto at = out.find(mark);
  if (at == std::string::npos || out.find(mark, at + 1) != std::string::npos) return "";
  const auto from = at + mark.size();
  return out.substr(from, out.find('\n', from) - from);
}

}  // namespace testing_support
