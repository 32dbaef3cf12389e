// tablica-agent's rules as values: options, topics, the stamp, the sync and
// the status.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <map>
#include <tuple>

#include "agent/backoff.h"
#include "agent/client_id.h"
#include "agent/options.h"
#include "chain/backoff.h"
#include "chain/connection.h"
#include "chain/digest.h"
#include "chain/stamp.h"
#include "chain/status.h"
#include "chain/table.h"
#include "chain/sync.h"
#include "chain/topics.h"

namespace {

using agent::Options;

std::map<std::string, std::string> Files;

Options Parse(const std::vector<std::string>& arguments, agent::Platform platform = {}) {
  return agent::ParseOptions(
      arguments,
      [](const std::string& path) -> chain::FileText {
        const auto found = Files.find(path);
        if (found == Files.end()) return {"", "No such file or directory"};
        return {found->second, ""};
      },
      platform);
}

const std::vector<std::string> Needed = {"--broker", "mqtt://hq", "--shop", "s1"};

std::vector<std::string> With(std::vector<std::string> extra) {
  std::vector<std::string> arguments = Needed;
  arguments.insert(arguments.end(), extra.begin(), extra.end());
  return arguments;
}

struct BadCase {
  std::vector<std::string> arguments;
  std::string error;  // a part of the message
};

TEST(AgentOptions, EachBadOptionSaysWhatIsWrong) {
  Files = {{"bad.conf", "broker mqtt://hq\nshop s1\nrefresh\n"},
           {"unknown.conf", "# a comment\nbrokr mqtt://hq\n"},
           {"password.conf", "password secret\n"},
           {"nul.conf", std::string("broker mqtt://hq\nshop s\0"
                                    "1\n",
                                    26)},
           {"long.conf", "broker mqtt://hq\nshop " + std::string(100, 'S') + "\n"}};
  const BadCase cases[] = {
      {{}, "--broker is required"},
      {{"--broker", "mqtt://hq"}, "--shop is required"},
      {With({"--password", "secret"}), "--password-file"},
      {With({"--password=secret"}), "--password-file"},
      {With({"--rows", "0"}), "--rows must be a number from 1 to 32"},
      {With({"--rows", "33"}), "--rows must be"},
      {With({"--rows", "12x"}), "--rows must be"},
      {With({"--refresh", "-1"}), "--refresh must be"},
      {With({"--rows"}), "--rows needs a value"},
      {With({"--rows", "3", "--rows", "4"}), "--rows is given twice"},
      {With({"--colour", "red"}), "unknown option '--colour'"},
      {With({"extra"}), "unexpected argument 'extra'"},
      {With({"--port", "COM"}), "--port must be"},
      {With({"--cert", "c.pem"}), "--cert and --key go together"},
      {With({"--username", "u"}), "--username and --password-file go together"},
      {{"--broker", "mqtts://hq", "--shop", "s1", "--cert", "c", "--key", "k", "--username", "u",
        "--password-file", "p"},
       "alternatives"},
      {With({"--cafile", "ca.pem"}), "need an mqtts:// broker"},
      {{"--broker", "http://hq", "--shop", "s1"}, "neither mqtt://"},
      {{"--broker", "mqtt://hq1,mqtts://hq2", "--shop", "s1"}, "all mqtt:// or all mqtts://"},
      {{"--broker", "mqtt://hq1,", "--shop", "s1"}, "--broker: '' is neither"},
      {{"--broker", "mqtt://hq", "--shop", "Shop"}, "--shop must be 1 to 64"},
      {{"--config", "missing.conf"}, "missing.conf: cannot read the config file"},
      {{"--config", "bad.conf"}, "bad.conf: line 3: refresh needs a value"},
      {{"--config", "unknown.conf"}, "unknown.conf: line 2: unknown option 'brokr'"},
      {{"--config", "password.conf"}, "password.conf: line 1: a password is never taken"},
      {{"--config", "nul.conf"}, "nul.conf: line 2: a NUL byte in the value of 'shop'"},
      // The broker grants topics by that name.
      {With({"--username", "s2", "--password-file", "p"}),
       "--username 's2' is not the shop's id 's1'"},
      // 80 characters of the value, then where it was cut.
      {{"--config", "long.conf"}, "not '" + std::string(80, 'S') + "'... (100 bytes)"},
      {With({"--rows", std::string(78, '9') + "\xC5\x82\xC5\x82"}),
       "not '" + std::string(78, '9') + "\xC5\x82\xC5\x82'"},
      {With({"--rows", std::string(79, '9') + "\xC5\x82\xC5\x82"}),
       "not '" + std::string(79, '9') + "\xC5\x82'... (83 bytes)"},
  };
  for (const BadCase& bad : cases) {
    const Options options = Parse(bad.arguments);
    EXPECT_NE(options.error.find(bad.error), std::string::npos)
        << testing::PrintToString(bad.arguments) << " gave '" << options.error << "'";
  }
}

TEST(AgentOptions, TheCommandLineWinsOverTheConfigFile) {
  Files = {{"agent.conf", "# the shop's own\nbroker mqtts://hq.example  # headquarters\n"
                          "shop s7\nrows 20\r\nrefresh 0\nusername s7\npassword-file /p\n"}};
  const Options options = Parse({"--config", "agent.conf", "--rows=12", "--port", "2"});
  ASSERT_EQ(options.error, "");
  EXPECT_EQ(options.connection.address.host, "hq.example");
  EXPECT_TRUE(options.connection.address.tls);
  EXPECT_EQ(options.connection.address.port, 8883);
  EXPECT_EQ(options.shop, "s7");
  EXPECT_EQ(options.rows, 12);
  EXPECT_EQ(options.refreshSeconds, 0);
  EXPECT_EQ(options.port, "2");
  EXPECT_EQ(options.connection.passwordFile, "/p");
}

// As Notepad saves a file in UTF-8.
TEST(AgentOptions, AConfigFileMayStartWithAByteOrderMark) {
  Files = {{"bom.conf", "\xEF\xBB\xBFshop s7\nbroker mqtt://hq\n"}};
  const Options options = Parse({"--config", "bom.conf"});
  ASSERT_EQ(options.error, "");
  EXPECT_EQ(options.shop, "s7");
}

TEST(AgentOptions, DefaultsAndHelpNeedNothingElse) {
  const Options options = Parse(Needed);
  ASSERT_EQ(options.error, "");
  EXPECT_EQ(options.port, "USB");
  EXPECT_EQ(options.rows, 32);
  EXPECT_EQ(options.refreshSeconds, 3600);
  EXPECT_TRUE(Parse({"-h"}).help);
  EXPECT_TRUE(Parse({"--version"}).version);
  EXPECT_EQ(Parse({"--version"}).error, "");
}

// The Windows build's switch, the service control manager's alone, needs
// the folder of the service's log; the Linux build knows no such option.
TEST(AgentOptions, TheServiceSwitchIsWindowsOwnAndNeedsTheStateFolder) {
  Files = {{"state.conf", "broker mqtt://hq\nshop s1\nstate-dir C:\\state\n"},
           {"service.conf", "broker mqtt://hq\nshop s1\nstate-dir C:\\state\nservice\n"}};
  const agent::Platform windows{.service = true};
  const Options service = Parse({"--service", "--config", "state.conf"}, windows);
  ASSERT_EQ(service.error, "");
  EXPECT_TRUE(service.service);
  EXPECT_EQ(service.stateDir, "C:\\state");
  EXPECT_FALSE(Parse(Needed, windows).service);
  const struct {
    std::vector<std::string> arguments;
    agent::Platform platform;
    std::string error;
  } cases[] = {
      {With({"--service", "--state-dir", "s"}), {}, "unknown option '--service'"},
      {With({"--service"}), windows, "--service needs --state-dir"},
      {With({"--service", "--service", "--state-dir", "s"}), windows, "--service is given twice"},
      {With({"--service=yes", "--state-dir", "s"}), windows, "unknown option '--service'"},
      {{"--config", "service.conf"}, windows, "service.conf: line 4"},
  };
  for (const auto& bad : cases) {
    const Options options = Parse(bad.arguments, bad.platform);
    EXPECT_NE(options.error.find(bad.error), std::string::npos)
        << testing::PrintToString(bad.arguments) << " gave '" << options.error << "'";
  }
}

struct UrlCase {
  std::string url;
  bool tls;
  std::string host;
  int port;  // 0: refused
};

TEST(AgentOptions, TheStateFolderIsSystemdsFirstUnlessGiven) {
  EXPECT_EQ(agent::DefaultStateDir(nullptr), "");
  EXPECT_EQ(agent::DefaultStateDir("/var/lib/tablica-agent/1"), "/var/lib/tablica-agent/1");
  EXPECT_EQ(agent::DefaultStateDir("/var/lib/a:/var/lib/b"), "/var/lib/a");
  EXPECT_EQ(Parse(With({"--state-dir", "/srv/state"})).stateDir, "/srv/state");
}

TEST(AgentOptions, BrokerUrls) {
  const UrlCase cases[] = {
      {"mqtt://hq", false, "hq", 1883},
      {"mqtts://hq.example", true, "hq.example", 8883},
      {"mqtt://127.0.0.1:18830", false, "127.0.0.1", 18830},
      {"mqtts://hq:443/", true, "hq", 443},
      {"mqtt://[::1]:1884", false, "::1", 1884},
      {"mqtts://[fe80::1]", true, "fe80::1", 8883},
      {"mqtt://", false, "", 0},
      {"mqtt://hq:", false, "", 0},
      {"mqtt://hq:0", false, "", 0},
      {"mqtt://hq:65536", false, "", 0},
      {"mqtt://hq/topic", false, "", 0},
      {"mqtt://user@hq", false, "", 0},
      {"mqtt://[::1", false, "", 0},
      {"tcp://hq", false, "", 0},
      {"MQTT://hq", false, "", 0},
  };
  for (const UrlCase& url : cases) {
    const chain::BrokerReading reading = chain::ParseBrokerUrl(url.url);
    if (url.port == 0) {
      EXPECT_NE(reading.problem, "") << url.url;
      continue;
    }
    EXPECT_EQ(reading.problem, "") << url.url;
    EXPECT_EQ(reading.address.tls, url.tls) << url.url;
    EXPECT_EQ(reading.address.host, url.host) << url.url;
    EXPECT_EQ(reading.address.port, url.port) << url.url;
  }
}

TEST(AgentOptions, ABrokerListNamesEveryNodeInItsOrder) {
  const chain::BrokerListReading one = chain::ParseBrokerList("mqtts://hq.example");
  ASSERT_EQ(one.problem, "");
  ASSERT_EQ(one.addresses.size(), 1U);
  const chain::BrokerListReading three =
      chain::ParseBrokerList("mqtts://hq1.example, mqtts://[::1]:8884,mqtts://10.0.0.3");
  ASSERT_EQ(three.problem, "");
  ASSERT_EQ(three.addresses.size(), 3U);
  EXPECT_EQ(three.addresses[0].host, "hq1.example");
  EXPECT_EQ(three.addresses[1].host, "::1");
  EXPECT_EQ(three.addresses[1].port, 8884);
  EXPECT_EQ(three.addresses[2].host, "10.0.0.3");
  EXPECT_EQ(three.addresses[2].port, 8883);
  const Options options = Parse({"--broker", "mqtt://a:1,mqtt://b:2", "--shop", "s1"});
  ASSERT_EQ(options.error, "");
  ASSERT_EQ(options.connection.brokers.size(), 2U);
  EXPECT_EQ(options.connection.address.host, "a");
  EXPECT_EQ(options.connection.brokers[1].port, 2);
}

TEST(AgentOptions, ShopIds) {
  EXPECT_TRUE(chain::IsShopId("a"));
  EXPECT_TRUE(chain::IsShopId("warszawa-01_b"));
  EXPECT_TRUE(chain::IsShopId(std::string(64, 'z')));
  for (const std::string& bad : std::vector<std::string>{"", "Warszawa", "a/b", "a+", "#", "a b",
                                                         "sklep\xC5\x82", std::string(65, 'z')}) {
    EXPECT_FALSE(chain::IsShopId(bad)) << bad;
  }
}

TEST(AgentOptions, PasswordIsTheFirstLineWithoutItsEnd) {
  EXPECT_EQ(chain::PasswordFromFile("s3cret\n"), "s3cret");
  EXPECT_EQ(chain::PasswordFromFile("s3cret"), "s3cret");
  EXPECT_EQ(chain::PasswordFromFile("s3cret\r\nsecond\n"), "s3cret");
  EXPECT_EQ(chain::PasswordFromFile(" with blanks \n"), " with blanks ");
  EXPECT_EQ(chain::PasswordFromFile("\n"), "");
}

// Headquarters' stamp, as tablica-hq writes it and the agent reads it.
TEST(ChainStamp, ALineWrittenIsReadBackAndOnlyThatFormIsTaken) {
  const chain::Stamp stamp{1714564800250, 1714564800250, "anna kowalska/1"};
  const std::string line = chain::FormatStampLine(stamp);
  EXPECT_EQ(line,
            "# tablica-hq stamp=1714564800250 at=2024-05-01T12:00:00.250Z by=anna%20kowalska%2F1");
  const auto back = chain::ParseStampLine(line);
  ASSERT_TRUE(back);
  EXPECT_EQ(back->serial, stamp.serial);
  EXPECT_EQ(back->atMs, stamp.atMs);
  EXPECT_EQ(back->by, stamp.by);
  EXPECT_TRUE(chain::ParseStampLine(line + "\r"));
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
    EXPECT_FALSE(chain::ParseStampLine(bad)) << bad;
  }
}

TEST(ChainStamp, AStampedTableReplacesItsOldStampAndIsCheckedAsTheTableAlone) {
  const std::string table = "\xEF\xBB\xBF"
                            "1;4,10;4,20\n2;3,90;4,00\n";
  const std::string once = chain::Stamped(table, {5, 0, "hq"});
  const std::string twice = chain::Stamped(once, {6, 0, "hq"});
  EXPECT_EQ(twice,
            "# tablica-hq stamp=6 at=1970-01-01T00:00:00.000Z by=hq\n1;4,10;4,20\n2;3,90;4,00\n");
  EXPECT_EQ(chain::StampOf(twice)->serial, 6u);
  EXPECT_FALSE(chain::StampOf(table));
  const chain::CheckedTable plain = chain::CheckTable(table, nullptr, 2);
  const chain::CheckedTable stamped = chain::CheckTable(twice, nullptr, 2);
  EXPECT_TRUE(stamped.Good());
  EXPECT_EQ(stamped.stamp->serial, 6u);
  EXPECT_FALSE(plain.stamp);
  ASSERT_EQ(stamped.rows.size(), plain.rows.size());
  EXPECT_EQ(stamped.rows[1].selling, "4,00");
  EXPECT_EQ(stamped.rows[1].frame, plain.rows[1].frame);
}

TEST(ChainStamp, TheNextSerialOutgrowsTheRecordTheClockAndTheBroker) {
  struct Case {
    std::uint64_t last;
    std::int64_t now;
    std::uint64_t seen;
    std::uint64_t next;
  };
  for (const Case& c : {
           Case{0, 1000, 0, 1000},       // a fresh ledger: the clock
           Case{1000, 1000, 0, 1001},    // two in one millisecond
           Case{5000, 1000, 0, 5001},    // the clock set back
           Case{100, 1000, 9000, 9001},  // a restored older record, the broker knows better
           Case{100, -5, 0, 101},
       }) {
    EXPECT_EQ(chain::NextSerial(c.last, c.now, c.seen), c.next)
        << c.last << " " << c.now << " " << c.seen;
  }
}

TEST(AgentTopics, AShopHasThreeTopicsOfItsOwn) {
  const chain::Topics topics = chain::TopicsOf("s-7");
  EXPECT_EQ(topics.rates, "tablica/v1/s-7/rates");
  EXPECT_EQ(topics.status, "tablica/v1/s-7/status");
  EXPECT_EQ(topics.online, "tablica/v1/s-7/online");
}

// The expected ids are HMAC-SHA256 worked out by Python's hmac module.
TEST(AgentClientId, ACertificateGivesTheShopsNameAndAPasswordAKeyedDigestOfIt) {
  EXPECT_EQ(agent::ClientIdOf("s-7"), "tablica-agent-s-7");
  struct Case {
    std::string shop;
    std::string password;
    std::string id;
  };
  const std::string longest(64, 'a');
  const Case cases[] = {
      {"s-7", "correct horse", "tablica-agent-s-7-2ba1e2bf3031be3f7f455d847ed6fe01"},
      {"s-7", "correct horsf", "tablica-agent-s-7-3c80d496fdadf4f46b756bd7091ba5ff"},
      {"s-8", "correct horse", "tablica-agent-s-8-5fa252b08b4f99880f2edd4512ae51e3"},
      {"s-7", "", "tablica-agent-s-7-d569ee20cc1b4ee3bfc2a4bb926aa60f"},
      // Longer than SHA-256's block: HMAC hashes the key first.
      {"s-7", std::string(100, 'p'), "tablica-agent-s-7-e155429dda594855d5cdc60adaadd0ba"},
      {longest, "correct horse", "tablica-agent-" + longest + "-f32235918326f2c3f41516d9e43a5564"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(agent::ClientIdOf(c.shop, c.password), c.id) << c.shop << " " << c.password;
  }
  EXPECT_EQ(agent::ClientIdOf(longest, "correct horse").size(), 111U);
}

TEST(AgentBackoff, DoublesFromOneSecondToAMinuteWithJitter) {
  const std::pair<int, std::int32_t> cases[] = {{0, 1000},  {1, 2000},  {2, 4000},  {5, 32000},
                                                {6, 60000}, {7, 60000}, {40, 60000}};
  for (const auto& [failures, base] : cases) {
    EXPECT_EQ(chain::ReconnectDelayMs(failures, 0), base) << failures;
    EXPECT_EQ(chain::ReconnectDelayMs(failures, static_cast<std::uint32_t>(base / 4)),
              base + base / 4)
        << failures;
    EXPECT_EQ(chain::ReconnectDelayMs(failures, static_cast<std::uint32_t>(base / 4 + 1)), base)
        << failures;
  }
}

// Two agents for one shop take the session from each other at once, each
// losing its own within a second of connecting.
TEST(AgentBackoff, SessionsLostSoonAfterTheirConnectAreAFightThatBacksOff) {
  struct Case {
    int before;
    std::int64_t sessionMs;
    int after;
  };
  const Case cases[] = {
      {0, 800, 1},    {1, 4999, 2},   {2, 300, 3},  // the third makes it a fight
      {0, 5000, 0},   {2, 30000, 0},                // a session of some length ends it
      {3, 30000, 4},  {6, 119999, 7},               // the other side backs off too
      {7, 120000, 0},                               // settled
  };
  for (const Case& lost : cases) {
    EXPECT_EQ(agent::LostEarly(lost.before, lost.sessionMs), lost.after)
        << lost.before << " then " << lost.sessionMs << " ms";
  }
  EXPECT_FALSE(agent::Fighting(2));
  EXPECT_TRUE(agent::Fighting(3));
  // failures, lost early, the wait without its random part.
  const std::tuple<int, int, std::int32_t> delays[] = {
      {0, 0, 1000},  {0, 2, 1000},  {0, 3, 2000},   {0, 4, 4000},
      {0, 9, 60000}, {5, 3, 32000}, {1, 40, 60000},
  };
  for (const auto& [failures, lostEarly, base] : delays) {
    EXPECT_EQ(agent::NextAttemptDelayMs(failures, lostEarly, 0), base)
        << failures << " failures, " << lostEarly << " lost early";
    EXPECT_EQ(agent::NextAttemptDelayMs(failures, lostEarly, static_cast<std::uint32_t>(base / 4)),
              base + base / 4);
  }
}

// The sync, driven as the program drives it: one frame at a time.
// An empty payload clears the table, as the agent's loop takes it.
void Take(chain::Sync& sync, std::string_view payload, const rates::Layout* layout = nullptr) {
  if (payload.empty()) {
    chain::ClearTable(sync);
  } else {
    chain::TakePayload(sync, chain::CheckTable(payload, layout, sync.rows),
                       chain::Sha256Hex(payload));
  }
}

// Sends what the sync asks for until it is in step; the rows in order. A
// stamp is recorded before the frames of its table, as the program does.
std::vector<std::int32_t> SendAll(chain::Sync& sync) {
  std::vector<std::int32_t> sent;
  while (const auto row = chain::NextRow(sync)) {
    if (const auto serial = chain::SerialToRecord(sync)) chain::Recorded(sync, *serial);
    sent.push_back(*row);
    chain::Delivered(sync, *row, chain::GoalOf(sync, *row));
    if (sent.size() > 100) break;
  }
  return sent;
}

std::vector<std::int32_t> Rows(std::int32_t from, std::int32_t to) {
  std::vector<std::int32_t> rows;
  for (std::int32_t row = from; row <= to; ++row) rows.push_back(row);
  return rows;
}

TEST(AgentSync, AFullRefreshAtStartThenOnlyWhatChanged) {
  chain::Sync sync = chain::StartSync(5);
  EXPECT_EQ(chain::StateOf(sync), chain::State::Waiting);
  EXPECT_EQ(SendAll(sync), std::vector<std::int32_t>{});
  Take(sync, "1;4,10;4,20\n3;5,10;5,20\n");
  EXPECT_EQ(chain::StateOf(sync), chain::State::Sending);
  EXPECT_EQ(SendAll(sync), Rows(1, 5));
  EXPECT_EQ(chain::StateOf(sync), chain::State::Shown);
  EXPECT_EQ(sync.shownDigest, chain::Sha256Hex("1;4,10;4,20\n3;5,10;5,20\n"));
  // One rate changed, one row dropped: the dropped one is blanked.
  Take(sync, "1;4,11;4,20\n");
  EXPECT_NE(sync.shownDigest, "") << "the board still shows the old table in full";
  ASSERT_EQ(chain::NextRow(sync), 1);
  chain::Delivered(sync, 1, chain::GoalOf(sync, 1));
  EXPECT_EQ(sync.shownDigest, "") << "half of each table is on the board";
  EXPECT_EQ(SendAll(sync), (std::vector<std::int32_t>{3}));
  EXPECT_EQ(chain::GoalOf(sync, 3).frame, board::RatesFrame(3, "", ""));
  // The same table again sends nothing.
  Take(sync, "1;4,11;4,20\n");
  EXPECT_EQ(SendAll(sync), std::vector<std::int32_t>{});
  chain::RefreshAll(sync);
  EXPECT_EQ(chain::StateOf(sync), chain::State::Sending);
  EXPECT_EQ(SendAll(sync), Rows(1, 5));
}

TEST(AgentSync, ANewerTableTakesOverAfterTheFrameOnTheWire) {
  chain::Sync sync = chain::StartSync(4);
  Take(sync, "1 1 1\n2 2 2\n3 3 3\n4 4 4\n");
  ASSERT_EQ(chain::NextRow(sync), 1);
  chain::Delivered(sync, 1, chain::GoalOf(sync, 1));
  // Row 2 of the old table is on the wire when the new one arrives.
  const rates::RateRow onTheWire = chain::GoalOf(sync, 2);
  Take(sync, "1 1 1\n2 9 9\n4 8 8\n");
  chain::Delivered(sync, 2, onTheWire);
  std::vector<board::BoardFrame> frames;
  while (const auto row = chain::NextRow(sync)) {
    frames.push_back(chain::GoalOf(sync, *row).frame);
    chain::Delivered(sync, *row, chain::GoalOf(sync, *row));
  }
  const std::vector<board::BoardFrame> expected = {
      board::RatesFrame(2, "9", "9"), board::RatesFrame(3, "", ""), board::RatesFrame(4, "8", "8")};
  EXPECT_EQ(frames, expected);
  EXPECT_EQ(sync.shownDigest, chain::Sha256Hex("1 1 1\n2 9 9\n4 8 8\n"));
}

TEST(AgentSync, ABadTableChangesNothingAndTheSyncGoesOnToTheLastGoodOne) {
  chain::Sync sync = chain::StartSync(3);
  Take(sync, "1 1 1\n2 2 2\n");
  chain::Delivered(sync, 1, chain::GoalOf(sync, 1));
  Take(sync, "1 7 7\n2 zle 2\n4 4 4\n");
  ASSERT_EQ(sync.problems.size(), 2u) << testing::PrintToString(sync.problems);
  EXPECT_EQ(sync.problems[0].rfind("tabela: linia 2: ", 0), 0u) << sync.problems[0];
  EXPECT_EQ(sync.problems[1], "tabela: linia 3: wiersz 4 jest poza tablica, ktora ma 3 wierszy");
  EXPECT_EQ(sync.targetDigest, chain::Sha256Hex("1 7 7\n2 zle 2\n4 4 4\n"));
  EXPECT_EQ(SendAll(sync), (std::vector<std::int32_t>{2, 3}));
  EXPECT_EQ(chain::GoalOf(sync, 1).frame, board::RatesFrame(1, "1", "1"));
  EXPECT_EQ(sync.shownDigest, chain::Sha256Hex("1 1 1\n2 2 2\n"));
}

// The one check of a table, the agent's and the console's: each problem by
// its line and, where it is one field's, that field; the reader's count of
// those it did not keep; the rows the board has not, each named after them.
TEST(ChainTable, EachProblemHasItsLineAndFieldAndTheRestAreCounted) {
  std::string payload;
  for (int line = 1; line <= 22; ++line) payload += std::to_string(line) + ";zle;4,20\n";
  payload += "1;4,10\n";        // line 23: too few fields, no one field's
  payload += "30;4,10;4,20\n";  // line 24: a good row above the board
  const chain::CheckedTable table = chain::CheckTable(payload, nullptr, 3);
  EXPECT_FALSE(table.Good());
  EXPECT_EQ(table.problems.count, 23u);
  ASSERT_EQ(table.problems.first.size(), rates::MaxShownProblems);
  EXPECT_EQ(table.problems.first[0].line, 1);
  EXPECT_EQ(table.problems.first[0].field, 2);
  EXPECT_EQ(table.problems.first[0].text.rfind("pole 2 (", 0), 0u) << table.problems.first[0].text;
  ASSERT_EQ(table.beyondBoard.size(), 1u);
  EXPECT_EQ(table.beyondBoard[0].line, 24);
  EXPECT_EQ(table.beyondBoard[0].field, std::nullopt);
  ASSERT_EQ(table.rows.size(), 1u);
  EXPECT_EQ(table.rows[0].row, 30);
  const std::vector<std::string> lines = chain::ProblemLines(table);
  ASSERT_EQ(lines.size(), 22u);
  EXPECT_EQ(lines[0], "tabela: linia 1: " + table.problems.first[0].text);
  EXPECT_EQ(lines[20], "tabela: ... i 3 dalsze bledy");
  EXPECT_EQ(lines[21], "tabela: linia 24: wiersz 30 jest poza tablica, ktora ma 3 wierszy");
  // A line of the wrong shape is no one field's.
  const chain::CheckedTable shape = chain::CheckTable("1;4,10\n", nullptr, 3);
  ASSERT_EQ(shape.problems.first.size(), 1u);
  EXPECT_EQ(shape.problems.first[0].field, std::nullopt);
}

struct TableWordingCase {
  std::string payload;
  std::int32_t boardRows;
  std::string file;
  std::string page;
};

// The agent's own checks in the fill's words and in the console's, which
// counts the board's rows in Polish.
TEST(ChainTable, TheAgentsChecksHaveTheFilesWordsAndThePages) {
  const TableWordingCase cases[] = {
      {"1;1;1\n2;2;2\n", 1, "wiersz 2 jest poza tablica, ktora ma 1 wierszy",
       "wiersz 2 jest poza tablicą, która ma 1 wiersz"},
      {"5;2;2\n", 4, "wiersz 5 jest poza tablica, ktora ma 4 wierszy",
       "wiersz 5 jest poza tablicą, która ma 4 wiersze"},
      {"6;2;2\n", 5, "wiersz 6 jest poza tablica, ktora ma 5 wierszy",
       "wiersz 6 jest poza tablicą, która ma 5 wierszy"},
      {std::string(chain::MaxPayloadBytes + 1, '#'), 32, "65537 bajtow, wiecej niz 65536",
       "65537 bajtów, więcej niż 65536"},
  };
  for (const auto& c : cases) {
    const chain::CheckedTable table = chain::CheckTable(c.payload, nullptr, c.boardRows);
    std::vector<rates::Problem> problems = table.problems.first;
    problems.insert(problems.end(), table.beyondBoard.begin(), table.beyondBoard.end());
    ASSERT_EQ(problems.size(), 1u) << c.file;
    EXPECT_EQ(problems[0].text, c.file);
    EXPECT_EQ(problems[0].page, c.page);
  }
}

TEST(AgentSync, OversizeIsRejectedUnreadAndEmptyMeansWaiting) {
  chain::Sync sync = chain::StartSync(2);
  Take(sync, "1 1 1\n");
  SendAll(sync);
  // Read, each of its lines would be a problem of its own.
  std::string big;
  while (big.size() <= chain::MaxPayloadBytes) big += "zle\n";
  Take(sync, big);
  ASSERT_EQ(sync.problems.size(), 1u);
  EXPECT_EQ(sync.problems[0], "tabela: 65540 bajtow, wiecej niz 65536");
  const std::string limit = "1 2 2\n" + std::string(chain::MaxPayloadBytes - 6, '#');
  Take(sync, limit);
  EXPECT_EQ(chain::StateOf(sync), chain::State::Sending);
  Take(sync, "");
  EXPECT_EQ(chain::StateOf(sync), chain::State::Waiting);
  EXPECT_EQ(SendAll(sync), std::vector<std::int32_t>{});
  EXPECT_EQ(sync.targetDigest, "");
}

TEST(AgentSync, ALostBoardIsRefreshedInFullOnceItIsBack) {
  chain::Sync sync = chain::StartSync(3);
  Take(sync, "2 2 2\n");
  SendAll(sync);
  chain::LostBoard(sync, "tablica nie odpowiada");
  EXPECT_EQ(chain::StateOf(sync), chain::State::Unreachable);
  EXPECT_EQ(chain::NextRow(sync), std::nullopt);
  EXPECT_EQ(sync.shownDigest, "");
  chain::FoundBoard(sync);
  EXPECT_EQ(SendAll(sync), Rows(1, 3));
  EXPECT_EQ(chain::StateOf(sync), chain::State::Shown);
}

// A table whose frames the board already shows needs no frame, so it is
// shown the moment it is read, and the status quotes it.
TEST(AgentSync, TheSameRowsInOtherBytesAreShownWithoutAFrame) {
  const rates::Layout codes{{"USD", 1}, {"EUR", 2}};
  struct Case {
    const char* name;
    std::string first;
    std::string again;
    const rates::Layout* layout;
    std::string buying;  // row 1's buying rate as the second table writes it
  };
  const std::string table = "kod;kupno;sprzedaz\n1;4,10;4,20\n2;3,50;3,60\n";
  const Case cases[] = {
      {"a comment added", table, table + "# po poprawce\n", nullptr, "4,10"},
      {"a header in other capitals", table, "KOD;Kupno;SPRZEDAZ\n1;4,10;4,20\n2;3,50;3,60\n",
       nullptr, "4,10"},
      {"CR LF line ends", table, "kod;kupno;sprzedaz\r\n1;4,10;4,20\r\n2;3,50;3,60\r\n", nullptr,
       "4,10"},
      {"currency codes for row numbers", table,
       "kod;kupno;sprzedaz\nusd;4,10;4,20\nEUR;3,50;3,60\n", &codes, "4,10"},
      {"a dot for the comma", table, "kod;kupno;sprzedaz\n1;4.10;4,20\n2;3,50;3,60\n", nullptr,
       "4.10"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    chain::Sync sync = chain::StartSync(3);
    Take(sync, c.first, c.layout);
    EXPECT_EQ(SendAll(sync), Rows(1, 3));
    ASSERT_EQ(sync.shownDigest, chain::Sha256Hex(c.first));
    Take(sync, c.again, c.layout);
    ASSERT_EQ(sync.problems, std::vector<std::string>{});
    EXPECT_EQ(chain::NextRow(sync), std::nullopt);
    EXPECT_EQ(chain::StateOf(sync), chain::State::Shown);
    EXPECT_EQ(sync.shownDigest, chain::Sha256Hex(c.again));
    EXPECT_EQ(sync.shownDigest, sync.targetDigest);
    ASSERT_TRUE(sync.delivered[0].has_value());
    EXPECT_EQ(sync.delivered[0]->buying, c.buying);
  }
}

// Where the board does not show the table's every frame, its bytes alone
// make nothing shown.
TEST(AgentSync, ATableIsShownAtOnceOnlyWhereTheBoardHasEveryFrame) {
  const std::string table = "1;4,10;4,20\n";
  const std::string commented = "# po poprawce\n1;4,10;4,20\n";
  // Unknown board: after a start, and after it was lost.
  chain::Sync started = chain::StartSync(2);
  Take(started, table);
  EXPECT_EQ(started.shownDigest, "");
  EXPECT_EQ(SendAll(started), Rows(1, 2));
  chain::LostBoard(started, "tablica nie odpowiada");
  Take(started, commented);
  EXPECT_EQ(started.shownDigest, "");
  chain::FoundBoard(started);
  EXPECT_EQ(SendAll(started), Rows(1, 2));
  EXPECT_EQ(started.shownDigest, chain::Sha256Hex(commented));
  // A refresh under way: shown once its rows are out, not before.
  chain::RefreshAll(started);
  Take(started, table);
  EXPECT_EQ(started.shownDigest, chain::Sha256Hex(commented));
  EXPECT_EQ(SendAll(started), Rows(1, 2));
  EXPECT_EQ(started.shownDigest, chain::Sha256Hex(table));
  // A rejected table and an empty payload show nothing new; the same rows
  // after them are shown at once.
  Take(started, "1;4,10;zle\n");
  EXPECT_EQ(started.shownDigest, chain::Sha256Hex(table));
  Take(started, "");
  EXPECT_EQ(started.shownDigest, chain::Sha256Hex(table));
  Take(started, commented);
  EXPECT_EQ(chain::StateOf(started), chain::State::Shown);
  EXPECT_EQ(started.shownDigest, chain::Sha256Hex(commented));
  EXPECT_EQ(SendAll(started), std::vector<std::int32_t>{});
}

std::string StampLine(std::uint64_t serial) {
  return chain::FormatStampLine({serial, 1714564800250, "anna"}) + "\n";
}

// Once the board has begun to show a stamped table, no table stamped older
// goes to it; the same serial again is a resend, and a table without a stamp
// is neither checked nor changes the newest.
TEST(AgentSync, AStampedTableOlderThanTheNewestShownIsRefused) {
  const std::string shown = StampLine(200) + "1;4,10;4,20\n";
  struct Case {
    const char* name;
    std::string table;
    std::string problem;  // empty: taken
    std::vector<std::int32_t> sent;
    std::optional<std::uint64_t> serial;  // of the table shown after it
    std::uint64_t newest;
  };
  const Case cases[] = {
      {"newer", StampLine(300) + "1;4,11;4,21\n", "", {1}, 300, 300},
      {"equal, a resend", shown, "", {}, 200, 200},
      {"older",
       StampLine(199) + "1;4,13;4,23\n",
       "tabela starsza niz pokazana (znacznik 199, pokazano 200)",
       {},
       200,
       200},
      {"unstamped", "1;4,14;4,24\n", "", {1}, std::nullopt, 200},
      {"a stamp on a later line is a comment",
       "1;4,15;4,25\n" + StampLine(100),
       "",
       {1},
       std::nullopt,
       200},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    chain::Sync sync = chain::StartSync(2);
    Take(sync, shown);
    EXPECT_EQ(chain::SerialToRecord(sync), 200u) << "recorded before its first frame";
    EXPECT_EQ(SendAll(sync), Rows(1, 2));
    ASSERT_EQ(sync.newestSerial, 200u);
    Take(sync, c.table);
    EXPECT_EQ(sync.problems,
              c.problem.empty() ? std::vector<std::string>{} : std::vector<std::string>{c.problem});
    EXPECT_EQ(sync.targetDigest, chain::Sha256Hex(c.table));
    EXPECT_EQ(SendAll(sync), c.sent);
    EXPECT_EQ(sync.shownDigest, chain::Sha256Hex(c.problem.empty() ? c.table : shown));
    EXPECT_EQ(sync.shownSerial, c.serial);
    EXPECT_EQ(sync.newestSerial, c.newest);
    const nlohmann::json status =
        nlohmann::json::parse(chain::StatusJson("s1", sync, 1714564800, "1.0.0"));
    EXPECT_EQ(status["serial"], c.serial ? nlohmann::json(*c.serial) : nlohmann::json(nullptr));
    EXPECT_EQ(status["state"], c.problem.empty() ? "shown" : "rejected");
  }
}

// The board begins to show a table with its first frame, or at once when it
// needs none; a table it cannot reach has not begun, yet no older one takes
// its place: a cluster's node back from a crash may hand an agent the
// retained table it held before, after the newer one.
TEST(AgentSync, ASerialIsRecordedWhenTheBoardBeginsToShowItsTable) {
  chain::Sync sync = chain::StartSync(2);
  const std::string rows = "1;4,10;4,20\n";
  Take(sync, rows);
  SendAll(sync);
  EXPECT_EQ(sync.newestSerial, std::nullopt);
  Take(sync, StampLine(500) + rows);  // the same frames: shown without one
  EXPECT_EQ(chain::StateOf(sync), chain::State::Shown);
  EXPECT_EQ(chain::SerialToRecord(sync), 500u);
  chain::Recorded(sync, 500);
  EXPECT_EQ(chain::SerialToRecord(sync), std::nullopt);
  chain::LostBoard(sync, "tablica nie odpowiada");
  Take(sync, StampLine(700) + "1;5,10;5,20\n");
  EXPECT_EQ(chain::SerialToRecord(sync), std::nullopt);
  Take(sync, StampLine(600) + "1;6,10;6,20\n");
  EXPECT_EQ(sync.problems,
            std::vector<std::string>{"tabela starsza niz wysylana (znacznik 600, wysylana 700)"});
  chain::FoundBoard(sync);
  EXPECT_EQ(chain::SerialToRecord(sync), 700u);
  EXPECT_EQ(SendAll(sync), Rows(1, 2));
  EXPECT_EQ(sync.newestSerial, 700u);
  EXPECT_EQ(sync.shownSerial, 700u);
  EXPECT_EQ(chain::GoalOf(sync, 1).buying, "5,10");
}

nlohmann::json Status(const chain::Sync& sync) {
  return nlohmann::json::parse(chain::StatusJson("s1", sync, 1714564800, "1.0.0"));
}

TEST(AgentStatus, EachStateAsJson) {
  chain::Sync sync = chain::StartSync(2);
  nlohmann::json status = Status(sync);
  EXPECT_EQ(status, nlohmann::json::parse(R"({"shop":"s1","state":"waiting","target":null,
      "shown":null,"serial":null,"rows":[{"row":1,"buying":null,"selling":null},
      {"row":2,"buying":null,"selling":null}],"problems":[],"at":"2024-05-01T12:00:00Z",
      "version":"1.0.0"})"));
  const std::string table = "2;4,1234;4,2345\n";
  Take(sync, table);
  chain::Delivered(sync, 1, chain::GoalOf(sync, 1));
  status = Status(sync);
  EXPECT_EQ(status["state"], "sending");
  EXPECT_EQ(status["target"], chain::Sha256Hex(table));
  EXPECT_EQ(status["shown"], nullptr);
  EXPECT_EQ(status["rows"][0], nlohmann::json::parse(R"({"row":1,"buying":"","selling":""})"));
  chain::Delivered(sync, 2, chain::GoalOf(sync, 2));
  status = Status(sync);
  EXPECT_EQ(status["state"], "shown");
  EXPECT_EQ(status["shown"], status["target"]);
  EXPECT_EQ(status["rows"][1],
            nlohmann::json::parse(R"({"row":2,"buying":"4,1234","selling":"4,2345"})"));
  Take(sync, "2 x\xFF y\n");
  status = Status(sync);
  EXPECT_EQ(status["state"], "rejected");
  EXPECT_EQ(status["shown"], chain::Sha256Hex(table));
  EXPECT_EQ(status["problems"].size(), 2u);
  chain::LostBoard(sync, "port COM3 nie istnieje");
  status = Status(sync);
  EXPECT_EQ(status["state"], "unreachable");
  EXPECT_EQ(status["problems"], nlohmann::json::parse(R"(["port COM3 nie istnieje"])"));
  EXPECT_EQ(status["rows"][1]["buying"], nullptr);
}

// Headquarters names a shop's currencies from its agent's layout, in the
// board's order; an agent without one says nothing of codes.
TEST(AgentStatus, TheLayoutsCodesByRow) {
  const chain::Sync sync = chain::StartSync(3);
  const rates::Layout layout = {{"USD", 2}, {"EUR", 1}, {"CHF", 3}};
  const nlohmann::json status =
      nlohmann::json::parse(chain::StatusJson("s1", sync, 1714564800, "1.0.0", &layout));
  EXPECT_EQ(status["codes"], nlohmann::json::parse(
                                 R"([{"row":1,"code":"EUR"},{"row":2,"code":"USD"},
                                     {"row":3,"code":"CHF"}])"));
  EXPECT_FALSE(Status(sync).contains("codes"));
}

TEST(AgentStatus, DigestsAreLowerCaseSha256) {
  EXPECT_EQ(chain::Sha256Hex(""),
            "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_EQ(chain::Sha256Hex("abc"),
            "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

}  // namespace
