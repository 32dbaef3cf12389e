// tablica-hq against the broker configuration shipped for headquarters
// (examples/broker, run by a real mosquitto over TLS with certificates made
// by make-certs.sh), with real agents on emulated boards: the ledger, its
// publish, history and the faults around it, and what the browser console
// reads of it: the retained summary and the requests beside publish.
#include <gtest/gtest.h>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "tests/agent_paths.h"
#include "tests/support/agent_run.h"
#include "tests/support/files.h"
#include "tests/support/ws_mqtt.h"

namespace {

using testing_support::EmulatedBoard;
using testing_support::ReadFile;
using testing_support::StartProcess;
using testing_support::WaitExit;

const std::string Shipped = std::string(TABLICA_SOURCE_DIR) + "/examples/broker/";

using testing_support::Ran;
using testing_support::Shell;

void Replace(std::string& text, const std::string& from, const std::string& to) {
  const auto at = text.find(from);
  ASSERT_NE(at, std::string::npos) << from;
  text.replace(at, from.size(), to);
}

std::string Digits(const std::string& text, const std::string& after) {
  const auto at = text.find(after);
  if (at == std::string::npos) return {};
  std::string digits;
  for (std::size_t i = at + after.size(); i < text.size() && isdigit(text[i]); ++i)
    digits += text[i];
  return digits;
}

using testing_support::Accepts;

class Ledger : public testing::Test {
protected:
  void SetUp() override {
    dir_ = folder_.Path();
    const std::string certs = "bash " + Shipped + "make-certs.sh " + dir_ + " ";
    for (const std::string kind :
         {"ca", "broker localhost 127.0.0.1", "client hq", "client shop-1", "client shop-2"}) {
      const Ran made = Shell(certs + kind);
      ASSERT_EQ(made.exitCode, 0) << made.output;
    }
    std::string config = ReadFile(Shipped + "mosquitto.conf");
    shopPort_ = testing_support::FreePort();
    hqPort_ = testing_support::FreePort();
    consolePort_ = testing_support::FreePort();
    while (config.find("/etc/mosquitto/tablica") != std::string::npos)
      Replace(config, "/etc/mosquitto/tablica", dir_);
    Replace(config, "\npersistence_location /var/lib/mosquitto/tablica/\n",
            "\npersistence_location " + dir_ + "/data/\n");
    Replace(config, "\nlistener 8883\n",
            "\nlistener " + std::to_string(shopPort_) + " 127.0.0.1\n");
    Replace(config, "\nlistener 8884\n",
            "\nlistener " + std::to_string(consolePort_) + " 127.0.0.1\n");
    Replace(config, "\nlistener 8885\n", "\nlistener " + std::to_string(hqPort_) + " 127.0.0.1\n");
    std::filesystem::create_directory(dir_ + "/data");
    for (const std::string user : {"hq", "viewer"}) {
      const Ran made =
          Shell("bash " + Shipped + "make-user.sh " + dir_ + "/passwords " + user + " 2>/dev/null");
      ASSERT_EQ(made.exitCode, 0) << made.output;
      passwords_[user] = made.output.substr(0, made.output.find('\n'));
    }
    std::ofstream(dir_ + "/mosquitto.conf") << config << "\nuser root\n";
    std::filesystem::copy_file(Shipped + "acl", dir_ + "/acl");
    std::filesystem::copy_file(Shipped + "console-acl", dir_ + "/console-acl");
    StartBroker();
  }

  void TearDown() override {
    for (const pid_t pid : processes_) {
      kill(pid, SIGKILL);
      WaitExit(pid, 5);
    }
    kill(broker_, SIGKILL);
    WaitExit(broker_, 5);
  }

  void StartBroker() {
    broker_ = StartProcess({agent_built::Mosquitto, "-c", dir_ + "/mosquitto.conf"},
                           dir_ + "/broker.log");
    for (int i = 0; i < 200 && !Accepts(hqPort_); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(25));
  }

  std::string Tls(const std::string& name) const {
    return "--cafile " + dir_ + "/ca.crt --cert " + dir_ + "/" + name + ".crt --key " + dir_ + "/" +
           name + ".key";
  }

  // hq's tools' view of a retained topic.
  std::string Retained(const std::string& topic) {
    return testing_support::CommandOutput("mosquitto_sub -h 127.0.0.1 -p " +
                                          std::to_string(hqPort_) + " " + Tls("hq") + " -t '" +
                                          topic + "' -C 1 -W 1 2>/dev/null");
  }

  std::string AwaitRetained(const std::string& topic, const std::string& part, int seconds = 10) {
    std::string value;
    for (int i = 0; i < seconds * 4; ++i) {
      value = Retained(topic);
      if (value.find(part) != std::string::npos) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(250));
    }
    return value;
  }

  // Published with hq's own certificate, around the ledger.
  void PublishAround(const std::string& shop, const std::string& table) {
    std::ofstream(dir_ + "/around", std::ios::binary) << table;
    Shell("mosquitto_pub -h 127.0.0.1 -p " + std::to_string(hqPort_) + " " + Tls("hq") +
          " -t tablica/v1/" + shop + "/rates -r -q 1 -f " + dir_ + "/around");
  }

  std::string Broker() const { return "mqtts://127.0.0.1:" + std::to_string(hqPort_); }

  pid_t StartLedger(const std::string& db, const testing_support::Environment& environment = {},
                    const std::string& log = "ledger.log") {
    const pid_t pid = StartProcess({TABLICA_HQ, "serve", "--db", dir_ + "/" + db, "--broker",
                                    Broker(), "--cafile", dir_ + "/ca.crt", "--cert",
                                    dir_ + "/hq.crt", "--key", dir_ + "/hq.key"},
                                   dir_ + "/" + log, environment);
    processes_.push_back(pid);
    return pid;
  }

  // Waits for the ledger's log to say it serves.
  ::testing::AssertionResult Serving(const std::string& log = "ledger.log") {
    for (int i = 0; i < 100; ++i) {
      if (ReadFile(dir_ + "/" + log).find(": serving") != std::string::npos)
        return testing::AssertionSuccess();
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return testing::AssertionFailure() << ReadFile(dir_ + "/" + log);
  }

  pid_t StartAgent(const std::string& shop) {
    auto board = std::make_unique<EmulatedBoard>(EmulatedBoard{dir_ + "/" + shop});
    std::filesystem::create_directory(board->folder);
    const pid_t pid = StartProcess(
        {agent_built::Agent, "--shop", shop, "--rows", "3", "--broker",
         "mqtts://127.0.0.1:" + std::to_string(shopPort_), "--cafile", dir_ + "/ca.crt", "--cert",
         dir_ + "/" + shop + ".crt", "--key", dir_ + "/" + shop + ".key"},
        board->folder + "/agent.log", board->AgentEnvironment(agent_built::EmulatorDir));
    boards_[shop] = std::move(board);
    processes_.push_back(pid);
    return pid;
  }

  std::string Table(const std::string& name, const std::string& text) {
    const std::string path = dir_ + "/" + name;
    std::ofstream(path, std::ios::binary) << text;
    return path;
  }

  Ran Hq(const std::string& arguments) { return Shell(std::string(TABLICA_HQ) + " " + arguments); }

  Ran Publish(const std::string& arguments) {
    return Hq("publish --broker " + Broker() + " " + Tls("hq") + " " + arguments);
  }

  // A request to the ledger as hq's tools send it, and the ledger's reply.
  // The subscriber to the reply is known to listen once it is handed the
  // ledger's retained presence.
  nlohmann::json Ask(const nlohmann::json& request, const std::string& table = "") {
    std::ofstream(dir_ + "/request", std::ios::binary)
        << request.dump() << (request.contains("kind") ? "" : "\n" + table);
    const std::string client = "-h 127.0.0.1 -p " + std::to_string(hqPort_) + " " + Tls("hq");
    FILE* replies = popen(("echo $$; exec mosquitto_sub " + client +
                           " -v -W 10 -t tablica/v1/hq/ledger -t tablica/v1/hq/replies/hq")
                              .c_str(),
                          "r");
    std::string reply = "no subscriber";
    char line[65536];
    if (replies != nullptr && std::fgets(line, sizeof line, replies) != nullptr) {
      const pid_t subscriber = std::atoi(line);
      if (std::fgets(line, sizeof line, replies) != nullptr) {
        Shell("mosquitto_pub " + client + " -q 1 -t tablica/v1/hq/requests/hq -f " + dir_ +
              "/request");
        const std::string topic = "tablica/v1/hq/replies/hq ";
        reply = "no reply";
        while (std::fgets(line, sizeof line, replies) != nullptr) {
          if (std::string(line).starts_with(topic)) {
            reply = std::string(line).substr(topic.size());
            break;
          }
        }
      }
      kill(subscriber, SIGTERM);
    }
    if (replies != nullptr) pclose(replies);
    const nlohmann::json parsed = nlohmann::json::parse(reply, nullptr, false);
    if (parsed.is_object()) return parsed;
    ADD_FAILURE() << "no reply to " << request << ": " << reply << ReadFile(dir_ + "/ledger.log");
    return nlohmann::json::object();
  }

  // The retained summary, its parts read as one.
  nlohmann::json RetainedSummary() {
    const std::string out = testing_support::CommandOutput(
        "mosquitto_sub -h 127.0.0.1 -p " + std::to_string(hqPort_) + " " + Tls("hq") +
        " -t 'tablica/v1/hq/summary/+' --retained-only -W 1 2>/dev/null");
    nlohmann::json whole = nlohmann::json::object();
    std::size_t start = 0;
    for (std::size_t end; (end = out.find('\n', start)) != std::string::npos; start = end + 1) {
      const nlohmann::json part =
          nlohmann::json::parse(out.substr(start, end - start), nullptr, false);
      if (!part.is_object()) return part;
      whole["at"] = part["at"];
      for (const auto& [shop, entry] : part["shops"].items()) whole["shops"][shop] = entry;
    }
    return whole.empty() ? nlohmann::json() : whole;
  }

  // Every summary written while a subscriber listened for SECONDS, the
  // retained one it is handed first included.
  std::vector<nlohmann::json> Summaries(int seconds) {
    const std::string out = testing_support::CommandOutput(
        "mosquitto_sub -h 127.0.0.1 -p " + std::to_string(hqPort_) + " " + Tls("hq") +
        " -t 'tablica/v1/hq/summary/+' -W " + std::to_string(seconds) + " 2>/dev/null");
    std::vector<nlohmann::json> summaries;
    std::size_t start = 0;
    for (std::size_t end; (end = out.find('\n', start)) != std::string::npos; start = end + 1)
      summaries.push_back(nlohmann::json::parse(out.substr(start, end - start), nullptr, false));
    return summaries;
  }

  // Shop SHOP's presence or status, as its own certificate writes them: a
  // message a line, one right after another.
  void AsShop(const std::string& shop, const std::string& leaf, const std::string& lines) {
    std::ofstream(dir_ + "/" + shop + "." + leaf, std::ios::binary) << lines << "\n";
    Shell("mosquitto_pub -h 127.0.0.1 -p " + std::to_string(shopPort_) + " " + Tls(shop) +
          " -t tablica/v1/" + shop + "/" + leaf + " -r -q 1 -l < " + dir_ + "/" + shop + "." +
          leaf);
  }

  std::string dir_;
  testing_support::TemporaryFolder folder_;
  int shopPort_ = 0;
  int hqPort_ = 0;
  int consolePort_ = 0;
  std::map<std::string, std::string> passwords_;  // the console's users'
  pid_t broker_ = -1;
  std::vector<pid_t> processes_;
  std::map<std::string, std::unique_ptr<EmulatedBoard>> boards_;
};

TEST_F(Ledger, TwoShopsConfirmABadTableIsRefusedAndHistorySaysWhatWasShownWhen) {
  StartLedger("ledger.db");
  ASSERT_TRUE(Serving());
  StartAgent("shop-1");
  StartAgent("shop-2");
  EXPECT_NE(AwaitRetained("tablica/v1/shop-2/status", "waiting").find("waiting"),
            std::string::npos);
  const Ran first = Publish("--shop shop-1 --shop shop-2 --wait 20 " +
                            Table("first", "1;4,00;4,10\n2;3,00;3,10\n"));
  ASSERT_EQ(first.exitCode, 0) << first.output << ReadFile(dir_ + "/ledger.log");
  EXPECT_NE(first.output.find("confirmed by every shop"), std::string::npos) << first.output;
  const std::string firstStamp = Digits(first.output, "as stamp ");
  EXPECT_TRUE(boards_["shop-1"]->Shows({{"4,00", "4,10"}, {"3,00", "3,10"}}, 3, "shop-1"));
  EXPECT_TRUE(boards_["shop-2"]->Shows({{"4,00", "4,10"}, {"3,00", "3,10"}}, 3, "shop-2"));
  std::this_thread::sleep_for(std::chrono::milliseconds(1500));
  const std::string between = testing_support::CommandOutput("date -u +%Y-%m-%dT%H:%M:%SZ");
  std::this_thread::sleep_for(std::chrono::milliseconds(1500));

  // Each rail with its reason, and nothing recorded or sent.
  const Ran refused =
      Publish("--shop shop-1 " + Table("bad", "1;4,20;4,10\n2;3,00;3,90\n4;1,00;1,10\n"));
  EXPECT_EQ(refused.exitCode, 1) << refused.output;
  for (const std::string reason : {"row 1: selling 4,10 is below buying 4,20",
                                   "shop shop-1: row 2: selling 3,10 -> 3,90 moves",
                                   "shop shop-1: row 4 is past its board of 3 rows"}) {
    EXPECT_NE(refused.output.find(reason), std::string::npos) << reason << "\n" << refused.output;
  }
  const Ran second = Publish("--shop shop-1 --wait 20 " + Table("second", "1;4,05;4,15\n"));
  ASSERT_EQ(second.exitCode, 0) << second.output;
  EXPECT_TRUE(boards_["shop-1"]->Shows({{"4,05", "4,15"}, {}}, 3, "shop-1"));

  const Ran at =
      Hq("history --db " + dir_ + "/ledger.db --shop shop-1 --json --at " + between.substr(0, 20));
  ASSERT_EQ(at.exitCode, 0) << at.output;
  const nlohmann::json line = nlohmann::json::parse(at.output, nullptr, false);
  ASSERT_TRUE(line.is_object()) << at.output;
  EXPECT_EQ(line["state"], "shown") << at.output;
  EXPECT_EQ(line["stamp"].dump(), firstStamp) << at.output;
  EXPECT_EQ(line["published_by"], "hq") << at.output;
  EXPECT_EQ(line["rows"][0]["buying"], "4,00") << at.output;
  for (const char* key : {"shop", "from", "to", "shown", "published_at"})
    EXPECT_TRUE(line.contains(key)) << key;
  const Ran since =
      Hq("history --db " + dir_ + "/ledger.db --shop shop-1 --since " + between.substr(0, 20));
  EXPECT_NE(since.output.find("4,05 / 4,15"), std::string::npos) << since.output;
}

TEST_F(Ledger, AWaitThatTimesOutNamesTheOfflineShop) {
  StartLedger("ledger.db");
  ASSERT_TRUE(Serving());
  StartAgent("shop-1");
  const pid_t gone = StartAgent("shop-2");
  EXPECT_NE(AwaitRetained("tablica/v1/shop-2/online", "1").find("1"), std::string::npos);
  kill(gone, SIGTERM);
  EXPECT_EQ(WaitExit(gone, 10), 0);
  const Ran ran = Publish("--shop shop-1 --shop shop-2 --wait 4 " + Table("t", "1;4,00;4,10\n"));
  EXPECT_EQ(ran.exitCode, 3) << ran.output;
  EXPECT_NE(ran.output.find("shop-2 (offline)"), std::string::npos) << ran.output;
  EXPECT_EQ(ran.output.find("shop-1 ("), std::string::npos) << ran.output;
}

TEST_F(Ledger, ASecondLedgerIsRefusedWhileTheFirstIsLive) {
  StartLedger("ledger.db");
  ASSERT_TRUE(Serving());
  const pid_t second = StartLedger("other.db", {}, "second.log");
  EXPECT_EQ(WaitExit(second, 15), 1) << ReadFile(dir_ + "/second.log");
  EXPECT_NE(ReadFile(dir_ + "/second.log").find("another ledger is live"), std::string::npos);
}

TEST_F(Ledger, StampsGrowOverARestoredOlderDatabaseWithTheClockSetBack) {
  const pid_t ledger = StartLedger("ledger.db");
  ASSERT_TRUE(Serving());
  ASSERT_EQ(Publish("--shop shop-1 " + Table("a", "1;4,00;4,10\n")).exitCode, 0);
  ASSERT_EQ(Shell("sqlite3 " + dir_ + "/ledger.db '.backup " + dir_ + "/old.db'").exitCode, 0);
  const Ran newer = Publish("--shop shop-1 " + Table("b", "1;4,01;4,11\n"));
  ASSERT_EQ(newer.exitCode, 0) << newer.output;
  const std::string highest = Digits(newer.output, "as stamp ");
  kill(ledger, SIGTERM);
  EXPECT_EQ(WaitExit(ledger, 10), 0);
  // The old copy, and a clock a day behind.
  StartLedger("old.db", {{"TABLICA_HQ_TEST_CLOCK_OFFSET_MS", "-86400000"}}, "restored.log");
  ASSERT_TRUE(Serving("restored.log"));
  const Ran after = Publish("--shop shop-1 " + Table("c", "1;4,02;4,12\n"));
  ASSERT_EQ(after.exitCode, 0) << after.output << ReadFile(dir_ + "/restored.log");
  const std::string stamp = Digits(after.output, "as stamp ");
  EXPECT_GT(std::stoull(stamp), std::stoull(highest)) << after.output;
  EXPECT_NE(Retained("tablica/v1/shop-1/rates").find("stamp=" + stamp), std::string::npos);
}

TEST_F(Ledger,
       TheLatestIsReassertedAfterABrokerCrashAndOverAnOlderStampButNotOverAnUnstampedTable) {
  StartLedger("ledger.db");
  ASSERT_TRUE(Serving());
  const Ran first = Publish("--shop shop-1 " + Table("a", "1;4,00;4,10\n"));
  ASSERT_EQ(first.exitCode, 0) << first.output;
  std::string older = Retained("tablica/v1/shop-1/rates");
  older.pop_back();  // mosquitto_sub's line end
  const Ran second = Publish("--shop shop-1 " + Table("b", "1;4,01;4,11\n"));
  const std::string stamp = "stamp=" + Digits(second.output, "as stamp ");
  // Killed before its save, and its saved data gone as well.
  kill(broker_, SIGKILL);
  WaitExit(broker_, 5);
  std::filesystem::remove_all(dir_ + "/data");
  std::filesystem::create_directory(dir_ + "/data");
  StartBroker();
  EXPECT_NE(AwaitRetained("tablica/v1/shop-1/rates", stamp, 15).find(stamp), std::string::npos)
      << ReadFile(dir_ + "/ledger.log");
  // A rollback to the older stamp is undone.
  PublishAround("shop-1", older);
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_NE(AwaitRetained("tablica/v1/shop-1/rates", stamp).find(stamp), std::string::npos);
  EXPECT_NE(ReadFile(dir_ + "/ledger.log").find("older"), std::string::npos)
      << ReadFile(dir_ + "/ledger.log");
  // A table of someone's own is recorded and stays.
  PublishAround("shop-1", "1;4,50;4,60\n");
  std::this_thread::sleep_for(std::chrono::seconds(3));
  EXPECT_EQ(Retained("tablica/v1/shop-1/rates"),
            "1;4,50;4,60\n\n");  // mosquitto_sub adds a line end
  EXPECT_NE(ReadFile(dir_ + "/ledger.log")
                .find("published around the ledger, recorded and left in place"),
            std::string::npos);
}

TEST_F(Ledger, ALedgerKilledMidPublishLeavesOneWholeRecordAndPublishSaysSo) {
  for (const std::string point : {"before-commit", "after-commit"}) {
    SCOPED_TRACE(point);
    const std::string db = point + ".db";
    const pid_t dying = StartLedger(db, {{"TABLICA_HQ_TEST_KILL", point}}, point + ".log");
    ASSERT_TRUE(Serving(point + ".log"));
    const pid_t publish =
        StartProcess({TABLICA_HQ, "publish", "--broker", Broker(), "--cafile", dir_ + "/ca.crt",
                      "--cert", dir_ + "/hq.crt", "--key", dir_ + "/hq.key", "--shop", "shop-1",
                      Table(point, "1;4,00;4,10\n")},
                     dir_ + "/" + point + ".publish.log");
    processes_.push_back(publish);
    EXPECT_EQ(WaitExit(dying, 15), 128 + SIGKILL);
    StartLedger(db, {}, point + ".again.log");
    EXPECT_EQ(WaitExit(publish, 40), 0) << ReadFile(dir_ + "/" + point + ".publish.log");
    const std::string stamp = Digits(ReadFile(dir_ + "/" + point + ".again.log"), "stamp ");
    EXPECT_EQ(testing_support::CommandOutput("sqlite3 " + dir_ + "/" + db +
                                             " 'SELECT count(*) FROM tables WHERE seen = 0'"),
              "1\n");
    const std::string retained = AwaitRetained("tablica/v1/shop-1/rates", "4,00;4,10");
    EXPECT_NE(retained.find("# tablica-hq stamp="), std::string::npos) << retained;
    kill(processes_.back(), SIGTERM);
    WaitExit(processes_.back(), 10);
    (void)stamp;
  }
}

// The console's first load: one retained object naming every shop the ledger
// knows, rewritten soon after a change and never for a message that changes
// nothing it says.
TEST_F(Ledger, TheSummaryNamesEveryShopAndIsRewrittenOnlyWhenItsContentChanges) {
  StartLedger("ledger.db");
  ASSERT_TRUE(Serving());
  StartAgent("shop-1");
  AsShop("shop-2", "online", "0");
  const Ran sent = Publish("--shop shop-1 --wait 20 " + Table("t", "1;4,00;4,10\n2;3,00;3,10\n"));
  ASSERT_EQ(sent.exitCode, 0) << sent.output;
  nlohmann::json summary;
  for (int i = 0; i < 20; ++i) {
    summary = RetainedSummary();
    if (summary.is_object() && summary["shops"]["shop-1"]["status"].is_object() &&
        summary["shops"]["shop-1"]["status"]["state"] == "shown")
      break;
    std::this_thread::sleep_for(std::chrono::milliseconds(250));
  }
  ASSERT_TRUE(summary.is_object()) << summary;
  EXPECT_TRUE(summary["at"].is_string()) << summary;
  const nlohmann::json& one = summary["shops"]["shop-1"];
  EXPECT_EQ(one["latest"]["stamp"].dump(), Digits(sent.output, "as stamp ")) << summary;
  EXPECT_EQ(one["latest"]["by"], "hq") << summary;
  EXPECT_TRUE(one["latest"]["table"].is_number_integer()) << summary;
  EXPECT_TRUE(one["latest"]["published_at"].is_string()) << summary;
  EXPECT_EQ(one["latest"]["digest"], one["status"]["shown"]) << "not behind headquarters";
  EXPECT_EQ(one["online"], true) << summary;
  EXPECT_EQ(one["status"]["board_rows"], 3) << summary;
  EXPECT_FALSE(one["status"].contains("rows")) << summary;
  EXPECT_EQ(summary["shops"]["shop-2"],
            (nlohmann::json{{"latest", nullptr}, {"online", false}, {"status", nullptr}}));

  // The same presence again says nothing new: the retained summary alone.
  AsShop("shop-2", "online", "0");
  EXPECT_EQ(Summaries(3).size(), 1U);
  // Changes one after another: at most one summary a second, and the last
  // of a burst in within the second it may wait and the time a client takes.
  std::vector<nlohmann::json> during;
  std::thread watching([&] { during = Summaries(6); });
  for (int i = 0; i < 8; ++i) AsShop("shop-2", "online", i % 2 == 0 ? "1" : "0");
  std::string burst;
  for (int i = 0; i <= 10; ++i)
    burst += (i == 0 ? "" : "\n") + std::string("{\"state\":\"waiting\",\"n\":") +
             std::to_string(i) + "}";
  AsShop("shop-2", "status", burst);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(2000);
  nlohmann::json after;
  do {
    after = RetainedSummary();
  } while (!(after.is_object() && after["shops"]["shop-2"]["status"]["n"] == 10) &&
           std::chrono::steady_clock::now() < deadline);
  watching.join();
  EXPECT_GE(during.size(), 2U);
  EXPECT_LE(during.size(), 8U) << "the retained one and one a second";
  EXPECT_EQ(after["shops"]["shop-2"]["status"]["n"], 10) << after;
}

// Many shops, and one with a status near the broker's bound: the summary in
// parts a console's websockets take at once, each whole shops, every shop
// once, the long status cut, and a part an earlier ledger left past the last
// cleared.
TEST_F(Ledger, TheSummaryComesInSmallPartsWithEveryShopOnce) {
  ASSERT_EQ(Shell("mosquitto_pub -h 127.0.0.1 -p " + std::to_string(hqPort_) + " " + Tls("hq") +
                  " -q 1 -r -t tablica/v1/hq/summary/40 -m '{\"at\":\"x\",\"shops\":{}}'")
                .exitCode,
            0);
  StartLedger("ledger.db");
  ASSERT_TRUE(Serving());
  std::string shops;
  for (int i = 1; i <= 60; ++i) shops += " --shop shop-" + std::to_string(i);
  const Ran sent = Publish(shops + " " + Table("t", "1;4,00;4,10\n"));
  ASSERT_EQ(sent.exitCode, 0) << sent.output;
  // A whole board's codes are kept: the console names the shop's currencies
  // by them.
  std::string codes;
  for (int row = 1; row <= 32; ++row)
    codes += std::string(row == 1 ? "" : ",") + R"({"row":)" + std::to_string(row) +
             R"(,"code":"C)" + std::to_string(row) + R"("})";
  AsShop("shop-1", "status",
         R"({"shop":"shop-1","state":"rejected","problems":[")" + std::string(50000, 'x') +
             R"(","b","c","d"],"rows":[],"codes":[)" + codes + "]}");
  nlohmann::json whole;
  std::string out;
  for (int i = 0; i < 40; ++i) {
    out = testing_support::CommandOutput(
        "mosquitto_sub -h 127.0.0.1 -p " + std::to_string(hqPort_) + " " + Tls("hq") +
        " -t 'tablica/v1/hq/summary/+' -v --retained-only -W 1 2>/dev/null");
    if (out.find("\"rejected\"") != std::string::npos) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(250));
  }
  std::map<std::string, int> seen;
  std::set<std::string> topics;
  std::size_t start = 0;
  for (std::size_t end; (end = out.find('\n', start)) != std::string::npos; start = end + 1) {
    const std::string line = out.substr(start, end - start);
    const std::string topic = line.substr(0, line.find(' '));
    const std::string payload = line.substr(line.find(' ') + 1);
    topics.insert(topic);
    EXPECT_LE(payload.size(), 3900U) << topic;
    const nlohmann::json part = nlohmann::json::parse(payload, nullptr, false);
    ASSERT_TRUE(part.is_object()) << line;
    for (const auto& [shop, entry] : part["shops"].items()) {
      ++seen[shop];
      whole[shop] = entry;
    }
  }
  EXPECT_GE(topics.size(), 3U) << out;
  EXPECT_FALSE(topics.contains("tablica/v1/hq/summary/40")) << "an earlier ledger's part left";
  EXPECT_TRUE(topics.contains("tablica/v1/hq/summary/0")) << out;
  EXPECT_EQ(seen.size(), 60U);
  for (const auto& [shop, times] : seen) EXPECT_EQ(times, 1) << shop;
  const nlohmann::json& cut = whole["shop-1"]["status"];
  EXPECT_EQ(cut["state"], "rejected") << whole["shop-1"];
  ASSERT_EQ(cut["problems"].size(), 3U) << cut;
  EXPECT_EQ(cut["problems"][0], std::string(200, 'x') + "...");
  EXPECT_EQ(cut["problems"][1], "b");
  ASSERT_EQ(cut["codes"].size(), 32U) << cut;
  EXPECT_EQ(cut["codes"][31]["code"], "C32");
  EXPECT_EQ(whole["shop-2"]["latest"]["digest"], whole["shop-60"]["latest"]["digest"]);
}

// Each request the console sends beside publish, answered from the record:
// what a board showed, what was sent and what became of it, what is held, a
// cancel (and one refused), the table a shop should show.
TEST_F(Ledger, EachKindOfRequestIsAnsweredFromTheRecord) {
  using nlohmann::json;
  StartLedger("ledger.db");
  ASSERT_TRUE(Serving());
  StartAgent("shop-1");
  const Ran sent = Publish("--shop shop-1 --wait 20 " + Table("t", "1;4,00;4,10\n"));
  ASSERT_EQ(sent.exitCode, 0) << sent.output;
  const json shown = Ask({{"id", "t"}, {"kind", "table"}, {"shop", "shop-1"}});
  EXPECT_EQ(shown["ok"], true) << shown;
  EXPECT_EQ(shown["body"], "1;4,00;4,10\n") << shown;
  EXPECT_EQ(shown["stamp"].dump(), Digits(sent.output, "as stamp ")) << shown;
  const std::int64_t published = shown["table"];
  EXPECT_EQ(Ask({{"id", "none"}, {"kind", "table"}, {"shop", "shop-9"}}),
            (json{{"id", "none"},
                  {"ok", true},
                  {"shop", "shop-9"},
                  {"table", nullptr},
                  {"stamp", nullptr},
                  {"digest", nullptr},
                  {"body", nullptr}}));

  const auto inAnHour =
      std::chrono::duration_cast<std::chrono::milliseconds>(
          std::chrono::system_clock::now().time_since_epoch() + std::chrono::hours(1))
          .count();
  const json held =
      Ask({{"id", "later"}, {"shops", {"shop-1"}}, {"at", inAnHour}}, "1;4,01;4,11\n");
  ASSERT_TRUE(held["held_until"].is_string()) << held;
  const std::int64_t later = held["table"];
  const json pending = Ask({{"id", "p"}, {"kind", "pending"}});
  ASSERT_EQ(pending["pending"].size(), 1U) << pending;
  EXPECT_EQ(pending["pending"][0]["table"], later) << pending;
  EXPECT_EQ(pending["pending"][0]["by"], "hq") << pending;
  EXPECT_EQ(pending["pending"][0]["shops"], json({"shop-1"})) << pending;
  EXPECT_TRUE(pending["pending"][0]["due_at"].is_string()) << pending;

  const json cancelled = Ask({{"id", "c"}, {"kind", "cancel"}, {"table", later}});
  EXPECT_EQ(cancelled["ok"], true) << cancelled;
  EXPECT_TRUE(cancelled["cancelled"].is_string()) << cancelled;
  EXPECT_EQ(testing_support::CommandOutput("sqlite3 " + dir_ + "/ledger.db 'SELECT cancelled_by " +
                                           "FROM tables WHERE id = " + std::to_string(later) + "'"),
            "hq\n");
  struct Refused {
    std::int64_t table;
    std::string problem;
  };
  for (const Refused& c : {Refused{later, "was cancelled at"},
                           Refused{published, "was published at"}, Refused{999, "no table 999"}}) {
    const json again = Ask({{"id", "c2"}, {"kind", "cancel"}, {"table", c.table}});
    EXPECT_EQ(again["ok"], false) << again;
    EXPECT_NE(again["problems"][0].get<std::string>().find(c.problem), std::string::npos) << again;
  }
  EXPECT_EQ(Ask({{"id", "p2"}, {"kind", "pending"}})["pending"], json::array());

  const json sends = Ask({{"id", "s"}, {"kind", "sends"}});
  ASSERT_EQ(sends["sends"].size(), 2U) << sends;
  EXPECT_EQ(sends["sends"][0]["table"], later) << "newest first";
  EXPECT_TRUE(sends["sends"][0]["cancelled_at"].is_string()) << sends;
  EXPECT_TRUE(sends["sends"][0]["published_at"].is_null()) << sends;
  EXPECT_EQ(sends["sends"][1]["table"], published) << sends;
  EXPECT_EQ(sends["sends"][1]["results"], (json{{"shop-1", "shown"}})) << sends;
  EXPECT_EQ(sends["sends"][1]["digest"], shown["digest"]) << sends;
  for (const char* key : {"by", "recorded_at", "due_at", "force", "stamp", "shops"})
    EXPECT_TRUE(sends["sends"][1].contains(key)) << key;
  EXPECT_EQ(Ask({{"id", "s1"}, {"kind", "sends"}, {"limit", 1}})["sends"].size(), 1U);

  // The very objects history --json prints.
  const json history = Ask({{"id", "h"}, {"kind", "history"}, {"shop", "shop-1"}});
  EXPECT_EQ(history["more"], false) << history;
  const Ran printed = Hq("history --db " + dir_ + "/ledger.db --shop shop-1 --json");
  json lines = json::array();
  std::size_t start = 0;
  for (std::size_t end; (end = printed.output.find('\n', start)) != std::string::npos;
       start = end + 1)
    lines.push_back(json::parse(printed.output.substr(start, end - start)));
  EXPECT_EQ(history["entries"], lines);
  EXPECT_GE(lines.size(), 1U) << printed.output;
  EXPECT_EQ(Ask({{"id", "h2"}, {"kind", "history"}, {"shop", "shop-1"}, {"at", 0}})["entries"][0]
                                                                                   ["state"],
            "unknown");

  for (const json& bad : {json{{"id", "x"}, {"kind", "sing"}},
                          json{{"id", "x"}, {"kind", "history"}, {"shop", "a b"}},
                          json{{"id", "x"}, {"kind", "cancel"}}}) {
    const json reply = Ask(bad);
    EXPECT_EQ(reply["id"], "x") << reply;
    EXPECT_EQ(reply["ok"], false) << reply;
    EXPECT_EQ(reply["problems"].size(), 1U) << reply;
  }
}

// A refused publish says each reason in parts, beside its English line.
TEST_F(Ledger, ARefusedPublishGivesEachRefusalInParts) {
  using nlohmann::json;
  StartLedger("ledger.db");
  ASSERT_TRUE(Serving());
  StartAgent("shop-1");
  ASSERT_EQ(Publish("--shop shop-1 --wait 20 " + Table("t", "1;4,00;4,10\n2;3,00;3,10\n")).exitCode,
            0);
  const json refused =
      Ask({{"id", "bad"}, {"shops", {"shop-1"}}}, "1;4,20;4,10\n2;3,00;3,90\n4;1,00;1,10\n");
  EXPECT_EQ(refused["ok"], false) << refused;
  ASSERT_EQ(refused["refusals"].size(), 3U) << refused;
  const json expected[] = {
      {{"kind", "below-buying"},
       {"row", 1},
       {"field", "selling"},
       {"from", "4,20"},
       {"to", "4,10"}},
      {{"kind", "move"},
       {"shop", "shop-1"},
       {"row", 2},
       {"field", "selling"},
       {"from", "3,10"},
       {"to", "3,90"},
       {"percent", 25.8},
       {"limit", 10.0}},
      {{"kind", "past-board"}, {"shop", "shop-1"}, {"row", 4}, {"board_rows", 3}},
  };
  for (std::size_t i = 0; i < 3; ++i) {
    json refusal = refused["refusals"][i];
    EXPECT_EQ(refusal["text"], refused["problems"][i]) << refusal;
    refusal.erase("text");
    EXPECT_EQ(refusal, expected[i]);
  }
  const json shops = Ask({{"id", "none"}, {"shops", {"hq"}}}, "1;4,00;4,10\n");
  EXPECT_EQ(shops["refusals"][0]["kind"], "shop") << shops;
  const json rules = Ask({{"id", "rules"}, {"shops", {"shop-1"}}}, "1;4,00\n");
  EXPECT_EQ(rules["refusals"][0]["kind"], "rules") << rules;
}

// The console's users on their websockets listener: the one that sets rates
// does so through the ledger alone, and a viewer asks the ledger nothing.
TEST_F(Ledger, TheConsolesHqUserSetsRatesThroughTheLedgerAlone) {
  using testing_support::LogIn;
  using testing_support::PublishOn;
  using testing_support::WsClient;
  StartLedger("ledger.db");
  ASSERT_TRUE(Serving());
  WsClient hq(consolePort_);
  WsClient viewer(consolePort_);
  ASSERT_EQ(LogIn(hq, "hq", passwords_["hq"]), 0);
  ASSERT_EQ(LogIn(viewer, "viewer", passwords_["viewer"]), 0);
  EXPECT_EQ(PublishOn(hq, "tablica/v1/shop-1/rates", "1;9,99;9,99\n"), 135);
  for (const std::string user : {"viewer", "hq"})
    EXPECT_EQ(PublishOn(viewer, "tablica/v1/hq/requests/" + user,
                        "{\"id\":\"v\",\"shops\":[\"shop-1\"]}\n1;9,99;9,99\n", false),
              135);
  const int taken = PublishOn(hq, "tablica/v1/hq/requests/hq",
                              "{\"id\":\"w\",\"shops\":[\"shop-1\"]}\n1;4,00;4,10\n", false);
  EXPECT_TRUE(taken == 0 || taken == 16) << taken;
  const std::string rates = AwaitRetained("tablica/v1/shop-1/rates", "4,00;4,10");
  EXPECT_NE(rates.find("# tablica-hq stamp="), std::string::npos) << rates;
  EXPECT_NE(rates.find(" by=hq\n1;4,00;4,10"), std::string::npos) << rates;
  EXPECT_EQ(testing_support::CommandOutput("sqlite3 " + dir_ + "/ledger.db 'SELECT request, " +
                                           "published_by FROM tables'"),
            "w|hq\n");
}

// A file the ledger's user cannot use stops serve and publish before they
// reach for the network, with exit 2, which the unit does not restart.
TEST(LedgerFiles, ABadLoginFileIsABadOptionNamedWithItsReason) {
  testing_support::TemporaryFolder folder;
  const std::string d = folder.Path();
  ASSERT_EQ(Shell("cd " + d +
                  " && openssl req -x509 -newkey rsa:2048 -nodes -keyout hq.key -out hq.pem "
                  "-days 2 -subj /CN=hq && openssl req -x509 -newkey rsa:2048 -nodes "
                  "-keyout other.key -out other.pem -days 2 -subj /CN=hq && mkfifo fifo && "
                  "echo not a key > text.key && : > empty")
                .exitCode,
            0);
  const std::string broker = "--broker mqtts://127.0.0.1:1 ";
  const struct {
    std::string options;
    std::string said;
  } cases[] = {
      {"--cert " + d + "/hq.pem --key " + d + "/text.key",
       "--key " + d + "/text.key: not a PEM private key without a pass phrase"},
      {"--cert " + d + "/hq.pem --key " + d + "/other.key",
       "--key " + d + "/other.key: not the key of " + d + "/hq.pem"},
      {"--cert " + d + "/hq.pem --key " + d + "/absent.key", "--key " + d + "/absent.key: "},
      {"--cafile " + d + "/fifo --cert " + d + "/hq.pem --key " + d + "/hq.key",
       "--cafile " + d + "/fifo: not a regular file"},
      {"--username hq --password-file " + d + "/empty",
       "--password-file " + d + "/empty: no password"},
  };
  for (const auto& bad : cases) {
    for (const std::string& command :
         {"serve --db " + d + "/ledger.db ", std::string("publish --all ")}) {
      SCOPED_TRACE(command + bad.options);
      // A ledger that took the file would serve on, retrying the broker.
      const Ran ran =
          Shell("timeout -s KILL 10 " + std::string(TABLICA_HQ) + " " + command + broker +
                bad.options + (command.starts_with("publish") ? " " + d + "/empty" : ""));
      EXPECT_EQ(ran.exitCode, 2) << ran.output;
      EXPECT_NE(ran.output.find("tablica-hq: " + bad.said), std::string::npos) << ran.output;
    }
  }
}

}  // namespace
