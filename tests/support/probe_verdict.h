#pragma once
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/run_tablica.h"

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

// What of a probe's verdict crosses the process boundary, the wording aside:
// the exit code, one verdict line on standard output that names each of
// names (a library, an entry point, a status, a device), nothing on
// standard error.
inline void ExpectVerdict(const Outcome& run, int exitCode, const std::vector<std::string>& names,
                          const std::string& situation) {
  const std::string verdict = VerdictLine(run.out);
  EXPECT_NE(verdict, "") << situation << ": no verdict line\n" << run.out;
  for (const std::string& name : names) {
    EXPECT_NE(verdict.find(name), std::string::npos) << situation << ": " << name << "\n"
                                                     << run.out;
  }
  EXPECT_EQ(run.exitCode, exitCode) << situation;
  EXPECT_EQ(run.err, "") << situation;
}

}  // namespace testing_support
