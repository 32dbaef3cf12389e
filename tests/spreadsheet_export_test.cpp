// tablica-fill's reading of the files LibreOffice Calc exports, kept in
// tests/fixtures/spreadsheets (remade there by remake.sh): each reads to the
// rows of the plain rates file the spreadsheet holds.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "rates/rates_file.h"
#include "tests/fill_paths.h"
#include "tests/support/files.h"

namespace {

const std::string Fixtures = std::string(TABLICA_SOURCE_DIR) + "/tests/fixtures/spreadsheets/";

// Row, rates and frame of each row; the line numbers differ by the title.
std::string Rows(const rates::RatesReading& reading) {
  std::string text = rates::FormatProblems("f", reading.problems);
  for (const rates::RateRow& row : reading.rows) {
    text += std::to_string(row.row) + "|" + row.buying + "|" + row.selling + "|" +
            std::string(row.frame.begin(), row.frame.end()) + "\n";
  }
  return text;
}

TEST(SpreadsheetExports, EachReadsToThePlainFilesRows) {
  const std::string plain =
      testing_support::ReadFile(std::string(TABLICA_SOURCE_DIR) + "/examples/kursy.csv");
  const auto expected = rates::ReadRates(plain, nullptr);
  ASSERT_EQ(expected.rows.size(), 8u);
  for (const char* name : {"srednik-utf8.csv", "przecinek-utf8.csv", "tabulator-utf8.txt",
                           "srednik-utf16.csv", "tabulator-utf16.txt", "srednik-cp1250.csv"}) {
    const std::string file = testing_support::ReadFile(Fixtures + name);
    ASSERT_FALSE(file.empty()) << name;
    const auto reading = rates::ReadRates(file, nullptr);
    EXPECT_EQ(Rows(reading), Rows(expected)) << name;
    EXPECT_EQ(rates::SkippedLinesText(reading.skipped), "pominieto linie 1 (tytul), 2 (naglowek)")
        << name;
  }
}

TEST(SpreadsheetExports, TheDryRunOfAnExportDrawsThePlainFilesBoard) {
  auto dryRun = [](const std::string& path) {
    // Standard error names the lines skipped, which differ between the two files.
    return testing_support::CommandOutput(std::string(fill_built::Fill) + " --dry-run USB " + path +
                                          " 2>/dev/null; echo \"exit $?\"");
  };
  const std::string plain = dryRun(std::string(TABLICA_SOURCE_DIR) + "/examples/kursy.csv");
  ASSERT_NE(plain.find("| 4.3 9 9 0  |"), std::string::npos) << plain;
  EXPECT_EQ(dryRun(Fixtures + "srednik-cp1250.csv"), plain);
}

}  // namespace
