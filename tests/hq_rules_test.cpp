// tablica-hq's rules as values: the stamp line, TIME, the guard rails, and
// the connection options as hq takes them.
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <map>
#include <string>
#include <vector>

#include "board/facts.h"
#include "chain/table.h"
#include "hq/guard.h"
#include "hq/options.h"
#include "hq/when.h"

namespace {

class HqTime : public testing::Test {
protected:
  void SetUp() override {
    setenv("TZ", "Europe/Warsaw", 1);
    tzset();
  }
  void TearDown() override {
    unsetenv("TZ");
    tzset();
  }
};

TEST_F(HqTime, LocalTimesAroundTheSummerTimeChangesAndZonesGiven) {
  struct Case {
    const char* text;
    const char* utc;  // nullptr: refused
  };
  for (const Case& c : {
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
      EXPECT_FALSE(reading.problem.empty()) << c.text << " read as " << chain::UtcMs(reading.ms);
    } else {
      EXPECT_EQ(reading.problem, "") << c.text;
      EXPECT_EQ(chain::UtcMs(reading.ms), c.utc) << c.text;
    }
  }
  EXPECT_NE(hq::ParseTime("2024-10-27T02:30").problem.find("twice"), std::string::npos);
  EXPECT_NE(hq::ParseTime("2024-03-31T02:30").problem.find("skip"), std::string::npos);
}

TEST(HqGuard, EachRailRefusesWithAReasonPerRowAndAGoodTablePasses) {
  const hq::ShopView small{"shop-1", 2, {{1, {"4,00", "4,10"}}}};
  const hq::ShopView unknown{"shop-2", std::nullopt, {}};
  struct Case {
    const char* table;
    std::vector<hq::ShopView> shops;
    std::vector<std::string> problems;
  };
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
    const std::vector<std::string> problems = hq::GuardProblems(table, c.shops, hq::DefaultMaxMove);
    ASSERT_EQ(problems.size(), c.problems.size())
        << c.table << (problems.empty() ? "" : problems[0]);
    for (std::size_t i = 0; i < problems.size(); ++i) {
      if (std::string(c.table) == "1;4,00\n") {
        EXPECT_EQ(problems[i].rfind("tabela: linia 1", 0), 0u) << problems[i];
      } else {
        EXPECT_EQ(problems[i], c.problems[i]) << c.table;
      }
    }
  }
  EXPECT_DOUBLE_EQ(*hq::RateValue("4,105"), 4.105);
  EXPECT_FALSE(hq::RateValue("4,1,0"));
  EXPECT_FALSE(hq::RateValue(""));
}

// The connection options are the chain's, as the agent takes them; the
// config file holds those alone, and a user name is one a topic level takes.
TEST(HqOptions, TheConnectionOptionsAndTheirConfigFileAreTheChains) {
  const std::map<std::string, std::string> files = {
      {"hq.conf",
       "# headquarters\nbroker mqtts://a:8885\ncafile ca.crt\ncert hq.crt\nkey hq.key\n"},
      {"agent.conf", "broker mqtt://a\nshop s1\n"}};
  const auto parse = [&files](std::vector<std::string> arguments) {
    return hq::ParseHqOptions(arguments, [&files](const std::string& path) -> chain::FileText {
      const auto found = files.find(path);
      if (found == files.end()) return {"", "No such file or directory"};
      return {found->second, ""};
    });
  };
  const hq::HqOptions options =
      parse({"serve", "--db", "l.db", "--config", "hq.conf", "--broker", "mqtts://b,mqtts://c"});
  ASSERT_EQ(options.error, "");
  ASSERT_EQ(options.connection.brokers.size(), 2U);
  EXPECT_EQ(options.connection.address.host, "b");
  EXPECT_EQ(options.connection.cert, "hq.crt");
  EXPECT_EQ(options.connection.config, "hq.conf");
  const std::vector<std::string> login = {"--broker", "mqtt://a", "--password-file", "p",
                                          "--username"};
  std::vector<std::string> tools = {"publish", "--all", "t.txt"};
  tools.insert(tools.end(), login.begin(), login.end());
  tools.push_back("tools-1");
  EXPECT_EQ(parse(tools).error, "");
  tools.back() = "Tools";
  const std::pair<std::vector<std::string>, std::string> cases[] = {
      {{"serve", "--db", "l.db"}, "--broker is required"},
      {{"serve", "--db", "l.db", "--broker", "mqtt://a", "--broker=mqtt://b"},
       "--broker is given twice"},
      {{"serve", "--db", "l.db", "--config", "agent.conf"},
       "agent.conf: line 2: unknown option 'shop'"},
      {{"serve", "--db", "l.db", "--config", "none.conf"},
       "none.conf: cannot read the config file: No such file or directory"},
      {{"serve", "--db", "l.db", "--broker", "mqtt://a", "--cafile", "ca.crt"},
       "--cafile, --cert and --key need an mqtts:// broker"},
      {tools,
       "--username 'Tools' is not the shop's id 'hq': a shop logs in under its own id (--shop)"},
      {{"history", "--db", "l.db", "--shop", "s1", "--broker", "mqtt://a"},
       "unknown option '--broker' for history"},
  };
  for (const auto& [arguments, error] : cases) {
    EXPECT_EQ(parse(arguments).error, error) << testing::PrintToString(arguments);
  }
}

}  // namespace
