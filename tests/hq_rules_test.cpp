// tablica-hq's rules as values: the stamp line, TIME, and the guard rails.
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>

#include "board/facts.h"
#include "chain/table.h"
#include "hq/guard.h"
#include "hq/stamp.h"
#include "hq/when.h"

namespace {

// Round-trips one stamp through FormatStampLine and ParseStampLine, then checks that the parser
// refuses each near-miss of the written form.
TEST(HqStamp, ALineWrittenIsReadBackAndOnlyThatFormIsTaken) {
  // Here serial and atMs hold the same value; the line prints atMs as UTC with milliseconds, so
  // the trailing 250 ms reappears as .250Z.
  const hq::Stamp stamp{1714564800250, 1714564800250, "anna kowalska/1"};
  const std::string line = hq::FormatStampLine(stamp);
  // The by field is percent-encoded: the space becomes %20 and the slash %2F, and ParseStampLine
  // decodes both back to the original text.
  EXPECT_EQ(line,
            "# tablica-hq stamp=1714564800250 at=2024-05-01T12:00:00.250Z by=anna%20kowalska%2F1");
  const auto back = hq::ParseStampLine(line);
  ASSERT_TRUE(back);
  EXPECT_EQ(back->serial, stamp.serial);
  EXPECT_EQ(back->atMs, stamp.atMs);
  EXPECT_EQ(back->by, stamp.by);
  // A trailing carriage return, as a CRLF file leaves, is still accepted.
  EXPECT_TRUE(hq::ParseStampLine(line + "\r"));
  // Each line differs from a good one in a single spot: a leading zero in the serial, seconds
  // without milliseconds, a day the month lacks, an empty by, an escape the parser refuses, a
  // cut-short escape, a serial beyond 64 bits, a doubled space, fields out of order, and no space
  // after the hash.
  for (const char* bad : {
           "# tablica-hq stamp=01 at=2024-05-01T12:00:00.250Z by=hq",
           "# tablica-hq stamp=1 at=2024-05-01T12:00:00Z by=hq",
           "# tablica-hq stamp=1 at=2024-02-30T12:00:00.000Z by=hq",
           "# tablica-hq stamp=1 at=2024-05-01T12:00:00.250Z by=",
           "# tablica-hq stamp=1 at=2024-05-01T12:00:00.250Z by=h%71",
           "# tablica-hq stamp=1 at=2024-05-01T12:00:00.250Z by=h%2",
           "# tablica-hq stamp=99999999999999999999 at=2024-05-01T12:00:00.250Z by=hq",
           "# tablica-hq  stamp=1 at=2024-05-01T12:00:00.250Z by=hq",
           "# tablica-hq at=2024-05-01T12:00:00.250Z stamp=1 by=hq",
           "#tablica-hq stamp=1 at=2024-05-01T12:00:00.250Z by=hq",
       }) {
    EXPECT_FALSE(hq::ParseStampLine(bad)) << bad;
  }
}

// Stamped puts a stamp line first and replaces an earlier one instead of stacking a second, and
// CheckTable reads the stamped text into the same rows as the plain table.
TEST(HqStamp, AStampedTableReplacesItsOldStampAndTheFillReadsItsRowsAlike) {
  // The three leading bytes are absent from the expected result, so Stamped drops them along with
  // any old stamp.
  const std::string table = "\xEF\xBB\xBF"
                            "1;4,10;4,20\n2;3,90;4,00\n";
  const std::string once = hq::Stamped(table, {5, 0, "hq"});
  const std::string twice = hq::Stamped(once, {6, 0, "hq"});
  // An atMs of 0 prints as the first millisecond of the epoch.
  EXPECT_EQ(twice,
            "# tablica-hq stamp=6 at=1970-01-01T00:00:00.000Z by=hq\n1;4,10;4,20\n2;3,90;4,00\n");
  // StampOf reads the stamp back from the text, and a table that never had one yields nothing.
  EXPECT_EQ(hq::StampOf(twice)->serial, 6u);
  EXPECT_FALSE(hq::StampOf(table));
  const chain::CheckedTable plain = chain::CheckTable(table, nullptr, board::LastRateRow);
  const chain::CheckedTable stamped = chain::CheckTable(twice, nullptr, board::LastRateRow);
  EXPECT_TRUE(stamped.Good());
  ASSERT_EQ(stamped.rows.size(), plain.rows.size());
  // rows[1] is the second data row, so its selling rate is 4,00 whichever way the table was read.
  EXPECT_EQ(stamped.rows[1].selling, "4,00");
}

// Every case matches the largest of last + 1, now and seen + 1, so a serial never repeats or goes
// back.
TEST(HqStamp, TheNextSerialOutgrowsTheRecordTheClockAndTheBroker) {
  struct Case {
    std::uint64_t last;
    std::int64_t now;
    std::uint64_t seen;
    std::uint64_t next;
  };
  // A negative clock reading does not count: with last 100 and now -5 the result is 101.
  for (const Case& c : {
           Case{0, 1000, 0, 1000},       // a fresh ledger: the clock
           Case{1000, 1000, 0, 1001},    // two in one millisecond
           Case{5000, 1000, 0, 5001},    // the clock set back
           Case{100, 1000, 9000, 9001},  // a restored older record, the broker knows better
           Case{100, -5, 0, 101},
       }) {
    EXPECT_EQ(hq::NextSerial(c.last, c.now, c.seen), c.next)
        << c.last << " " << c.now << " " << c.seen;
  }
}

// Each test runs with TZ set to a fixed zone and restores the default afterwards, since the
// expected UTC times assume that zone.
class HqTime : public testing::Test {
protected:
  void SetUp() override {
    setenv("TZ", "Europe/Warsaw", 1);
    // tzset makes the C library re-read TZ; without it the change to the environment might not
    // take effect for local time conversions.
    tzset();
  }
  void TearDown() override {
    unsetenv("TZ");
    tzset();
  }
};

// Times without an offset are read in the fixture's zone; a local time the summer time change
// skips or repeats is refused, while an explicit offset or Z settles it.
TEST_F(HqTime, LocalTimesAroundTheSummerTimeChangesAndZonesGiven) {
  struct Case {
    const char* text;
    const char* utc;  // nullptr: refused
  };
  // A space may stand for T, and an offset may be written without a colon: -0130 adds 1 h 30 min,
  // so 12:00 becomes 13:30Z. A one-digit offset, hour 24 and a bare date are refused.
  for (const Case& c : {
           // Before the spring change the zone is one hour ahead of UTC, so 01:59 becomes 00:59Z;
           // after it, two hours, so 03:00 becomes 01:00Z.
           Case{"2024-03-31T01:59", "2024-03-31T00:59:00.000Z"},
           Case{"2024-03-31T02:30", nullptr},  // skipped: 02:00 became 03:00
           Case{"2024-03-31T03:00", "2024-03-31T01:00:00.000Z"},
           Case{"2024-10-27T01:59:59", "2024-10-26T23:59:59.000Z"},
           Case{"2024-10-27T02:30", nullptr},  // twice: 03:00 went back to 02:00
           Case{"2024-10-27T02:30+02:00", "2024-10-27T00:30:00.000Z"},
           Case{"2024-10-27T02:30+01:00", "2024-10-27T01:30:00.000Z"},
           Case{"2024-10-27T03:00", "2024-10-27T02:00:00.000Z"},
           Case{"2024-07-01 12:00:00.500Z", "2024-07-01T12:00:00.500Z"},
           Case{"2024-07-01T12:00-0130", "2024-07-01T13:30:00.000Z"},
           Case{"2024-02-30T12:00Z", nullptr},
           Case{"2024-07-01T24:00Z", nullptr},
           Case{"2024-07-01T12:00+2", nullptr},
           Case{"2024-07-01", nullptr},
           Case{"yesterday", nullptr},
       }) {
    const hq::TimeReading reading = hq::ParseTime(c.text);
    if (c.utc == nullptr) {
      // A refused text is reported with whatever ms happened to hold, to show what it was wrongly
      // read as.
      EXPECT_FALSE(reading.problem.empty()) << c.text << " read as " << hq::UtcMs(reading.ms);
    } else {
      EXPECT_EQ(reading.problem, "") << c.text;
      EXPECT_EQ(hq::UtcMs(reading.ms), c.utc) << c.text;
    }
  }
  // The refusal names its cause: the repeated hour mentions twice, the missing hour mentions skip.
  EXPECT_NE(hq::ParseTime("2024-10-27T02:30").problem.find("twice"), std::string::npos);
  EXPECT_NE(hq::ParseTime("2024-03-31T02:30").problem.find("skip"), std::string::npos);
}

// A shop with a known row count is checked against its own last rates and board size; a shop whose
// count is unknown adds no shop checks, but rules on the table itself still apply.
TEST(HqGuard, EachRailRefusesWithAReasonPerRowAndAGoodTablePasses) {
  // The shop has a 2-row board, and its row 1 currently shows buying 4,00 and selling 4,10.
  const hq::ShopView small{"shop-1", 2, {{1, {"4,00", "4,10"}}}};
  const hq::ShopView unknown{"shop-2", std::nullopt, {}};
  struct Case {
    const char* table;
    std::vector<hq::ShopView> shops;
    std::vector<std::string> problems;
  };
  // A move is measured against the old rate: buying 4,00 to 4,40 is exactly 10 % and passes, while
  // selling 4,10 to 4,52 is 0,42 / 4,10 = 10.2 % and is refused, so the limit itself is allowed.
  for (const Case& c : std::vector<Case>{
           {"1;4,05;4,15\n2;3,00;3,10\n", {small, unknown}, {}},
           {"1;4,40;4,52\n",
            {small},
            {"shop shop-1: row 1: selling 4,10 -> 4,52 moves 10.2 %, more than 10.0 %"}},
           {"1;4,40;4,50\n", {small}, {}},  // exactly 10 %
           {"1;3,50;4,10\n",
            {small},
            {"shop shop-1: row 1: buying 4,00 -> 3,50 moves 12.5 %, more than 10.0 %"}},
           {"2;4,20;4,10\n", {unknown}, {"row 2: selling 4,10 is below buying 4,20"}},
           {"3;1,00;1,10\n", {small, unknown}, {"shop shop-1: row 3 is past its board of 2 rows"}},
           {"1;4,00\n", {small}, {"tabela: linia 1: expected"}},
       }) {
    const chain::CheckedTable table = chain::CheckTable(c.table, nullptr, board::LastRateRow);
    // DefaultMaxMove is the 10.0 % limit quoted in the expected messages.
    const std::vector<std::string> problems = hq::GuardProblems(table, c.shops, hq::DefaultMaxMove);
    ASSERT_EQ(problems.size(), c.problems.size())
        << c.table << (problems.empty() ? "" : problems[0]);
    for (std::size_t i = 0; i < problems.size(); ++i) {
      // After its prefix, the wording of the parse error comes from CheckTable, so only the prefix
      // is compared.
      if (std::string(c.table) == "1;4,00\n") {
        EXPECT_EQ(problems[i].rfind("tabela: linia 1", 0), 0u) << problems[i];
      } else {
        EXPECT_EQ(problems[i], c.problems[i]) << c.table;
      }
    }
  }
  // RateValue reads the comma as the decimal point, and refuses a second comma or empty text.
  EXPECT_DOUBLE_EQ(*hq::RateValue("4,105"), 4.105);
  EXPECT_FALSE(hq::RateValue("4,1,0"));
  EXPECT_FALSE(hq::RateValue(""));
}

}  // namespace
