// Crash rounds of the whole chain: tablica-hq's ledger and tablica-agent on
// emulated boards, with the broker or the ledger killed by SIGKILL at random
// moments around `tablica-hq publish` and restarted on what it left on disk.
// Every board is sampled every 100 ms throughout, and each table is known by
// a row-1 rate of its own, so that what a board showed can be put in stamp
// order from the ledger's database. The seed is printed, and
// TABLICA_CRASH_SEED replays one.
#include <gtest/gtest.h>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "board/display/board_state.h"
#include "board/frame.h"
#include "emulator/state_file.h"
#include "tests/agent_paths.h"
#include "tests/support/agent_run.h"
#include "tests/support/files.h"

namespace {

using testing_support::EmulatedBoard;
using testing_support::ReadFile;
using testing_support::StartProcess;
using testing_support::WaitExit;
using Clock = std::chrono::steady_clock;
using Row = std::array<std::uint8_t, board::display::CellsPerRow>;

const std::string Shipped = std::string(TABLICA_SOURCE_DIR) + "/examples/";
const std::vector<std::string> Shops = {"s1", "s2", "s3", "s4"};

using testing_support::Ran;
using testing_support::Shell;

std::string Replaced(std::string text, const std::string& from, const std::string& to) {
  for (auto at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
    text.replace(at, from.size(), to);
  return text;
}

std::uint64_t StampIn(const std::string& output) {
  const auto at = output.find("as stamp ");
  return at == std::string::npos ? 0 : std::strtoull(output.c_str() + at + 9, nullptr, 10);
}

using testing_support::Accepts;

// Table n: one row, its rates n's own and each a small move from the last.
std::string TableText(int n) {
  return "1;" + std::to_string(100 + n) + ",00;" + std::to_string(100 + n) + ",50\n";
}

Row RowOf(int n) {
  board::display::BoardState state;
  board::display::ApplyFrame(
      state, board::RatesFrame(1, std::to_string(100 + n) + ",00", std::to_string(100 + n) + ",50")
                 .data());
  return state.cells[0];
}

// Every board's row 1, read from its state file every 100 ms on a thread of
// its own; each board's changes in order.
struct Sampler {
  std::vector<std::string> stateFiles;
  std::mutex mutex;
  std::vector<std::vector<Row>> seen;
  std::atomic<bool> stop{false};
  std::thread thread;

  void Start() {
    seen.assign(stateFiles.size(), {});
    thread = std::thread([this] {
      while (!stop) {
        for (std::size_t i = 0; i < stateFiles.size(); ++i) {
          const Row row = emulator::LoadBoardState(stateFiles[i]).cells[0];
          const std::lock_guard<std::mutex> hold(mutex);
          if (seen[i].empty() || seen[i].back() != row) seen[i].push_back(row);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
      }
    });
  }
  void Stop() {
    stop = true;
    if (thread.joinable()) thread.join();
  }
  std::vector<std::vector<Row>> Seen() {
    const std::lock_guard<std::mutex> hold(mutex);
    return seen;
  }
  Row Now(std::size_t board) {
    const std::lock_guard<std::mutex> hold(mutex);
    return seen[board].empty() ? Row{} : seen[board].back();
  }
};

// What the chain under test is made of; each suite below starts its own.
class Chain : public testing::Test {
protected:
  void SetUp() override {
    dir_ = folder_.Path();
    const char* given = std::getenv("TABLICA_CRASH_SEED");
    seed_ = given != nullptr ? static_cast<std::uint32_t>(std::strtoul(given, nullptr, 10))
                             : std::random_device()();
    random_.seed(seed_);
    std::printf("TABLICA_CRASH_SEED=%u\n", seed_);
    std::fflush(stdout);
  }

  void TearDown() override {
    sampler_.Stop();
    // The killed ones are reaped already.
    for (const pid_t pid : processes_)
      if (kill(pid, SIGKILL) == 0) WaitExit(pid, 5);
  }

  virtual std::vector<std::string> Connection() const = 0;
  virtual std::vector<std::string> AgentConnection(const std::string& shop) const = 0;

  pid_t StartLedger(const std::string& log) {
    std::vector<std::string> arguments = {TABLICA_HQ, "serve", "--db", dir_ + "/ledger.db"};
    for (const std::string& argument : Connection()) arguments.push_back(argument);
    const pid_t pid = StartProcess(arguments, dir_ + "/" + log);
    processes_.push_back(pid);
    return pid;
  }

  ::testing::AssertionResult Serving(const std::string& log) {
    for (int i = 0; i < 150; ++i) {
      if (ReadFile(dir_ + "/" + log).find(": serving") != std::string::npos)
        return testing::AssertionSuccess();
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return testing::AssertionFailure() << ReadFile(dir_ + "/" + log);
  }

  void StartAgents() {
    for (const std::string& shop : Shops) {
      auto board = std::make_unique<EmulatedBoard>(EmulatedBoard{dir_ + "/" + shop});
      std::filesystem::create_directories(board->folder + "/state");
      std::vector<std::string> arguments = {
          agent_built::Agent,      "--shop", shop, "--rows", "3", "--state-dir",
          board->folder + "/state"};
      for (const std::string& argument : AgentConnection(shop)) arguments.push_back(argument);
      processes_.push_back(StartProcess(arguments, board->folder + "/agent.log",
                                        board->AgentEnvironment(agent_built::EmulatorDir)));
      sampler_.stateFiles.push_back(board->StateFile());
      boards_.push_back(std::move(board));
    }
    sampler_.Start();
  }

  // Table n handed to the ledger for every shop.
  Ran Publish(int n) {
    const std::string file = dir_ + "/table" + std::to_string(n);
    std::ofstream(file, std::ios::binary) << TableText(n);
    std::string command = std::string(TABLICA_HQ) + " publish";
    for (const std::string& argument : Connection()) command += " '" + argument + "'";
    for (const std::string& shop : Shops) command += " --shop " + shop;
    return Shell(command + " " + file);
  }

  // The ledger's own tables by the n of their rates, each with its stamp.
  std::map<int, std::uint64_t> Stamps() {
    const std::string lines = testing_support::CommandOutput(
        "sqlite3 -readonly " + dir_ +
        "/ledger.db \"SELECT serial || ' ' || CAST(body AS TEXT) FROM tables WHERE seen = 0 "
        "AND serial IS NOT NULL\"");
    std::map<int, std::uint64_t> stamps;
    std::istringstream in(lines);
    std::uint64_t serial = 0;
    std::string body;
    while (in >> serial >> body) {
      if (body.size() > 5 && body.starts_with("1;"))
        stamps[std::stoi(body.substr(2)) - 100] = serial;
    }
    return stamps;
  }

  // The n of the table whose row 1 this is: 0 for a dark row, -1 for none.
  int TableOf(const Row& row) const {
    if (row == Row{} || row == board::display::BoardState().cells[0]) return 0;
    for (int n = 1; n <= published_; ++n)
      if (RowOf(n) == row) return n;
    return -1;
  }

  // Whether every board shows table n now, waiting until the deadline.
  ::testing::AssertionResult AllShow(int n, Clock::time_point deadline) {
    std::string shown;
    std::string logs;
    do {
      shown.clear();
      logs.clear();
      for (std::size_t i = 0; i < boards_.size(); ++i) {
        const int showing = TableOf(sampler_.Now(i));
        shown += " " + Shops[i] + "=" + std::to_string(showing);
        if (showing != n) logs += Shops[i] + ":\n" + ReadFile(boards_[i]->folder + "/agent.log");
      }
      if (logs.empty()) return testing::AssertionSuccess();
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    } while (Clock::now() < deadline);
    return testing::AssertionFailure()
           << "not every board shows table " << n << ":" << shown << "\n"
           << logs;
  }

  // Whether every board shows table n or one stamped after it, waiting until
  // the deadline.
  ::testing::AssertionResult AllShowAtLeast(int n, Clock::time_point deadline) {
    std::string shown;
    std::string logs;
    do {
      const std::map<int, std::uint64_t> stamps = Stamps();
      shown.clear();
      logs.clear();
      for (std::size_t i = 0; i < boards_.size(); ++i) {
        const int showing = TableOf(sampler_.Now(i));
        shown += " " + Shops[i] + "=" + std::to_string(showing);
        if (stamps.count(n) == 0 || stamps.count(showing) == 0 || stamps.at(showing) < stamps.at(n))
          logs += Shops[i] + ":\n" + ReadFile(boards_[i]->folder + "/agent.log");
      }
      if (logs.empty()) return testing::AssertionSuccess();
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    } while (Clock::now() < deadline);
    return testing::AssertionFailure()
           << "not every board at table " << n << " or later:" << shown << "\n"
           << logs;
  }

  // Each board's tables as sampled, in stamp order only forwards.
  void ExpectNoBoardWentBack() {
    const std::map<int, std::uint64_t> stamps = Stamps();
    const auto seen = sampler_.Seen();
    for (std::size_t i = 0; i < seen.size(); ++i) {
      std::uint64_t last = 0;
      std::string path;
      for (const Row& row : seen[i]) {
        const int n = TableOf(row);
        path += " " + std::to_string(n);
        if (n == 0) continue;
        ASSERT_GT(n, 0) << Shops[i] << " showed a row no table has:" << path;
        const auto stamp = stamps.find(n);
        ASSERT_NE(stamp, stamps.end()) << Shops[i] << " showed table " << n << ", never recorded";
        EXPECT_GE(stamp->second, last)
            << Shops[i] << " went back to table " << n << ":" << path << "\n"
            << ReadFile(boards_[i]->folder + "/agent.log");
        last = std::max(last, stamp->second);
      }
    }
  }

  // The ledger's sends of a table so far, as its log says them.
  std::size_t Sends() {
    const std::string log = ReadFile(dir_ + "/ledger.log");
    std::size_t sends = 0;
    for (auto at = log.find(" shops\n"); at != std::string::npos; at = log.find(" shops\n", at + 1))
      ++sends;
    return sends;
  }
  static constexpr int AtTheSend = -2;

  // Kills the process at a random moment of the window that starts as
  // publish n starts, or so long after its exit, and restarts it while the
  // publish runs on; the publish's outcome, and when the kill fell.
  template <typename Restart>
  Ran PublishWithKill(int n, pid_t victim, int windowMs, int& killedAtMs, Restart restart,
                      int afterExitMs = -1) {
    published_ = n;
    killedAtMs = std::uniform_int_distribution<int>(0, windowMs)(random_);
    const std::size_t sendsBefore = Sends();
    const auto start = Clock::now();
    auto publish = std::async(std::launch::async, [this, n, start] {
      Ran ran = Publish(n);
      lastTookMs_ = static_cast<int>(
          std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count());
      return ran;
    });
    if (afterExitMs == AtTheSend) {
      while (Sends() == sendsBefore &&
             publish.wait_for(std::chrono::milliseconds(1)) != std::future_status::ready) {
      }
      killedAtMs = static_cast<int>(
          std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count());
    } else if (afterExitMs >= 0) {
      publish.wait();
      std::this_thread::sleep_for(std::chrono::milliseconds(afterExitMs));
      killedAtMs = static_cast<int>(
          std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count());
    } else {
      std::this_thread::sleep_until(start + std::chrono::milliseconds(killedAtMs));
    }
    kill(victim, SIGKILL);
    EXPECT_EQ(WaitExit(victim, 5), 128 + SIGKILL);
    restart();
    return publish.get();
  }

  std::string Sql(const std::string& query) {
    return testing_support::CommandOutput("sqlite3 -readonly " + dir_ + "/ledger.db \"" + query +
                                          "\"");
  }

  // The n of the ledger's latest table.
  int Latest() {
    const std::map<int, std::uint64_t> stamps = Stamps();
    int latest = 0;
    std::uint64_t highest = 0;
    for (const auto& [n, stamp] : stamps) {
      if (stamp > highest) {
        highest = stamp;
        latest = n;
      }
    }
    return latest;
  }

  virtual std::string Retained(const std::string& shop) = 0;

  // Whether the broker's retained table of every shop is table n, waiting
  // until the deadline.
  ::testing::AssertionResult RetainedIs(int n, Clock::time_point deadline) {
    std::string held;
    do {
      held.clear();
      bool all = true;
      for (const std::string& shop : Shops) {
        const std::string retained = Retained(shop);
        all = all && retained.find(TableText(n)) != std::string::npos;
        held += shop + ": " + retained;
      }
      if (all) return testing::AssertionSuccess();
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
    } while (Clock::now() < deadline);
    return testing::AssertionFailure() << "not table " << n << " retained for every shop:\n"
                                       << held;
  }

  // How long an undisturbed publish takes here, in milliseconds.
  int TimedPublish(int n) {
    published_ = n;
    const auto start = Clock::now();
    const Ran ran = Publish(n);
    EXPECT_EQ(ran.exitCode, 0) << ran.output;
    newestDone_ = n;
    return static_cast<int>(
        std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count());
  }

  // Whether after a round every board shows the ledger's latest table, even
  // one whose publish was not reported done; where not, every board shows
  // the newest done or a later one.
  virtual bool Converges() const { return true; }
  virtual int Rounds() const { return 20; }

  // The broker (or the node of it) the next kill takes, and its restart on
  // what it left on disk.
  virtual pid_t BrokerToKill() = 0;
  virtual void RestartBroker() = 0;

  // The ledger, the agents and two undisturbed publishes; the time of the
  // second (the first connect of all is slower).
  int StartChain() {
    ledger_ = StartLedger("ledger.log");
    EXPECT_TRUE(Serving("ledger.log"));
    StartAgents();
    TimedPublish(1);
    EXPECT_TRUE(AllShow(1, Clock::now() + std::chrono::seconds(15)));
    const int took = TimedPublish(2);
    EXPECT_TRUE(AllShow(2, Clock::now() + std::chrono::seconds(10)));
    return took;
  }

  // How many rows of the ledger hold table n.
  std::string Records(int n) {
    return Sql("SELECT count(*) FROM tables WHERE seen = 0 AND CAST(body AS TEXT) = '" +
               TableText(n) + "'");
  }

  void BrokerRounds() {
    const int took = StartChain();
    if (HasFailure()) return;
    // Before the publish connects, while it waits for its answer, and up to
    // half a second past its exit, when the broker may not have saved yet.
    const int window = took + 500;
    std::printf("an undisturbed publish took %d ms; kills within %d ms of its start\n", took,
                window);
    std::fflush(stdout);
    for (int round = 1; round <= Rounds(); ++round) {
      const int n = round + 2;
      int killedAt = 0;
      Clock::time_point back;
      // A third of the kills fall within 50 ms of publish's exit, and a third
      // the moment the ledger has sent the table: the broker may have passed
      // it on, acknowledged it and not saved it yet.
      const int afterExit = round % 3 == 0   ? -1
                            : round % 3 == 1 ? std::uniform_int_distribution<int>(0, 50)(random_)
                                             : AtTheSend;
      const Ran ran = PublishWithKill(
          n, BrokerToKill(), window, killedAt,
          [&] {
            std::this_thread::sleep_for(
                std::chrono::milliseconds(std::uniform_int_distribution<int>(100, 600)(random_)));
            RestartBroker();
            back = Clock::now();
          },
          afterExit);
      SCOPED_TRACE("round " + std::to_string(round) + ", table " + std::to_string(n) +
                   ", the broker killed " + std::to_string(killedAt) +
                   " ms in, publish: " + std::to_string(ran.exitCode) + " " + ran.output);
      std::printf("round %d: the broker killed %d ms in, publish exit %d after %d ms\n", round,
                  killedAt, ran.exitCode, lastTookMs_.load());
      std::fflush(stdout);
      if (ran.exitCode == 0) newestDone_ = n;
      if (Converges()) {
        // A publish not reported done may have been recorded all the same:
        // the ledger's latest for the shops then, on every board and as
        // what an agent starting now would be given.
        const int latest = Latest();
        ASSERT_GE(latest, newestDone_);
        EXPECT_TRUE(AllShow(latest, back + std::chrono::seconds(10)))
            << ReadFile(dir_ + "/ledger.log");
        EXPECT_TRUE(RetainedIs(latest, back + std::chrono::seconds(10)))
            << ReadFile(dir_ + "/ledger.log");
      } else {
        EXPECT_TRUE(AllShowAtLeast(newestDone_, back + std::chrono::seconds(10)))
            << ReadFile(dir_ + "/ledger.log");
      }
      ExpectNoBoardWentBack();
      if (HasFailure()) return;
      // An agent whose sessions the broker ends three times in a row within
      // 5 s of their connect takes it for another client under its id and
      // backs off for up to a minute (tablica-agent(8)); a broker that dies
      // that often is not what the rounds are about, so each agent's session
      // outlasts those 5 s before the next kill.
      std::this_thread::sleep_until(back + std::chrono::milliseconds(8000));
    }
  }

  void LedgerRounds() {
    const int took = StartChain();
    if (HasFailure()) return;
    const int window = took + 300;
    for (int round = 1; round <= Rounds(); ++round) {
      const int n = round + 2;
      int killedAt = 0;
      const std::string log = "ledger" + std::to_string(round) + ".log";
      const Ran ran =
          PublishWithKill(n, ledger_, window, killedAt, [&] { ledger_ = StartLedger(log); });
      SCOPED_TRACE("round " + std::to_string(round) + ", table " + std::to_string(n) +
                   ", the ledger killed " + std::to_string(killedAt) +
                   " ms in, publish: " + std::to_string(ran.exitCode) + " " + ran.output);
      std::printf("round %d: the ledger killed %d ms in, publish exit %d after %d ms\n", round,
                  killedAt, ran.exitCode, lastTookMs_.load());
      std::fflush(stdout);
      ASSERT_TRUE(Serving(log));
      EXPECT_EQ(Sql("PRAGMA integrity_check"), "ok\n");
      // No record without its shops, its stamp, its payload or its digest.
      EXPECT_EQ(Sql("SELECT count(*) FROM tables t WHERE seen = 0 AND (serial IS NULL OR "
                    "payload IS NULL OR digest IS NULL OR published_at IS NULL OR (SELECT "
                    "count(*) FROM targets WHERE table_id = t.id) != " +
                    std::to_string(Shops.size()) + ")"),
                "0\n");
      // Done: recorded once, under the stamp publish said, and shown
      // everywhere. Refused (exit 1): not recorded. No answer (exit 4):
      // recorded once or not at all.
      if (ran.exitCode == 0) {
        newestDone_ = n;
        EXPECT_EQ(Records(n), "1\n");
        EXPECT_EQ(Stamps()[n], StampIn(ran.output));
        EXPECT_TRUE(AllShow(n, Clock::now() + std::chrono::seconds(10)));
      } else if (ran.exitCode == 1) {
        EXPECT_EQ(Records(n), "0\n");
      } else {
        EXPECT_NE(Records(n), "2\n");
      }
      const int latest = Latest();
      ASSERT_GE(latest, newestDone_);
      EXPECT_TRUE(AllShow(latest, Clock::now() + std::chrono::seconds(10)));
      ExpectNoBoardWentBack();
      if (HasFailure()) return;
    }
  }

  pid_t ledger_ = -1;
  std::string dir_;
  testing_support::TemporaryFolder folder_;
  std::uint32_t seed_ = 0;
  std::mt19937 random_;
  std::vector<pid_t> processes_;
  std::vector<std::unique_ptr<EmulatedBoard>> boards_;
  Sampler sampler_;
  std::atomic<int> lastTookMs_{0};  // how long the last publish ran
  int published_ = 0;               // tables handed in so far
  int newestDone_ = 0;              // the newest publish that exited 0
};

// The shipped mosquitto.conf with its folders and ports the test's own, its
// persistence and autosave settings as shipped, its database on disk.
class MosquittoChain : public Chain {
protected:
  void SetUp() override {
    Chain::SetUp();
    const std::string certs = "bash " + Shipped + "broker/make-certs.sh " + dir_ + " ";
    std::vector<std::string> kinds = {"ca", "broker localhost 127.0.0.1", "client hq"};
    for (const std::string& shop : Shops) kinds.push_back("client " + shop);
    for (const std::string& kind : kinds) {
      const Ran made = Shell(certs + kind);
      ASSERT_EQ(made.exitCode, 0) << made.output;
    }
    shopPort_ = testing_support::FreePort();
    hqPort_ = testing_support::FreePort();
    std::string config =
        Replaced(ReadFile(Shipped + "broker/mosquitto.conf"), "/etc/mosquitto/tablica", dir_);
    config = Replaced(config, "\npersistence_location /var/lib/mosquitto/tablica/\n",
                      "\npersistence_location " + dir_ + "/data/\n");
    config = Replaced(config, "\nlistener 8883\n",
                      "\nlistener " + std::to_string(shopPort_) + " 127.0.0.1\n");
    config = Replaced(config, "\nlistener 8884\n",
                      "\nlistener " + std::to_string(testing_support::FreePort()) + " 127.0.0.1\n");
    config = Replaced(config, "\nlistener 8885\n",
                      "\nlistener " + std::to_string(hqPort_) + " 127.0.0.1\n");
    std::filesystem::create_directory(dir_ + "/data");
    std::ofstream(dir_ + "/passwords") << "";
    std::ofstream(dir_ + "/mosquitto.conf") << config << "\nuser root\n";
    std::filesystem::copy_file(Shipped + "broker/acl", dir_ + "/acl");
    std::filesystem::copy_file(Shipped + "broker/console-acl", dir_ + "/console-acl");
    StartBroker();
  }

  void TearDown() override {
    Chain::TearDown();
    kill(broker_, SIGKILL);
    WaitExit(broker_, 5);
  }

  void StartBroker() {
    broker_ = StartProcess({agent_built::Mosquitto, "-c", dir_ + "/mosquitto.conf"},
                           dir_ + "/broker.log");
    for (int i = 0; i < 200 && !Accepts(hqPort_); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(25));
  }

  std::vector<std::string> Connection() const override {
    return {"--broker", "mqtts://127.0.0.1:" + std::to_string(hqPort_),
            "--cafile", dir_ + "/ca.crt",
            "--cert",   dir_ + "/hq.crt",
            "--key",    dir_ + "/hq.key"};
  }
  std::vector<std::string> AgentConnection(const std::string& shop) const override {
    return {"--broker", "mqtts://127.0.0.1:" + std::to_string(shopPort_),
            "--cafile", dir_ + "/ca.crt",
            "--cert",   dir_ + "/" + shop + ".crt",
            "--key",    dir_ + "/" + shop + ".key"};
  }

  std::string Retained(const std::string& shop) override {
    return testing_support::CommandOutput(
        "mosquitto_sub -h 127.0.0.1 -p " + std::to_string(hqPort_) + " --cafile " + dir_ +
        "/ca.crt --cert " + dir_ + "/hq.crt --key " + dir_ + "/hq.key -t tablica/v1/" + shop +
        "/rates -C 1 -W 1 2>/dev/null");
  }

  pid_t BrokerToKill() override;
  void RestartBroker() override;

  int shopPort_ = 0;
  int hqPort_ = 0;
  pid_t broker_ = -1;
};

// The three-node NATS cluster shipped for headquarters (examples/nats): the
// shipped node.conf with only its addresses and folders replaced, on
// 127.0.0.1, .2 and .3, users made by the shipped user-entry.sh. The ledger,
// hq's tools and every agent name all three nodes, each agent starting at a
// node of its own. nats-server 2.9's MQTT keeps retained tables in a
// JetStream stream of three replicas: the rounds kill one node, the one the
// ledger is on or another, which the stream outlives; the whole cluster is
// never killed at once, since a node restarted alone waits for a quorum.
class NatsChain : public Chain {
protected:
  static constexpr int Nodes = 3;

  void SetUp() override {
    if (std::string(NATS_SERVER).empty()) GTEST_SKIP() << "nats-server is not installed";
    Chain::SetUp();
    const std::string certs = "bash " + Shipped + "broker/make-certs.sh " + dir_ + " ";
    for (const std::string kind : {"ca", "broker 127.0.0.1 127.0.0.2 127.0.0.3"}) {
      const Ran made = Shell(certs + kind);
      ASSERT_EQ(made.exitCode, 0) << made.output;
    }
    std::string users = "users: [\n";
    std::vector<std::string> names = Shops;
    names.insert(names.begin(), "hq");
    for (const std::string& name : names) {
      // A cheap hash cost: it changes nothing but how long a login's check takes.
      const Ran entry =
          Shell("openssl rand -hex 16 > " + PasswordFile(name) + " && BCRYPT_COST=5 bash " +
                Shipped + "nats/user-entry.sh " + name + " < " + PasswordFile(name));
      ASSERT_EQ(entry.exitCode, 0) << entry.output;
      users += entry.output;
    }
    std::ofstream(dir_ + "/users.conf") << users << "]\n";
    clientPort_ = testing_support::FreePort();
    routePort_ = testing_support::FreePort();
    mqttPort_ = testing_support::FreePort();
    const std::string word = testing_support::CommandOutput("openssl rand -hex 16 | tr -d '\\n'");
    std::string routes = "authorization { user: route, password: \"" + word + "\" }\nroutes: [\n";
    for (int node = 0; node < Nodes; ++node)
      routes += "  nats-route://route:" + word + "@" + Host(node) + ":" +
                std::to_string(routePort_) + "\n";
    std::ofstream(dir_ + "/routes.conf") << routes << "]\n";
    const std::string shipped = ReadFile(Shipped + "nats/node.conf");
    for (int node = 0; node < Nodes; ++node) {
      std::string conf =
          Replaced(shipped, "127.0.0.1:4222", Host(node) + ":" + std::to_string(clientPort_));
      conf = Replaced(conf, "0.0.0.0:6222", Host(node) + ":" + std::to_string(routePort_));
      conf = Replaced(conf, "0.0.0.0:8883", Host(node) + ":" + std::to_string(mqttPort_));
      conf = Replaced(conf, "/etc/nats/tablica/", dir_ + "/");
      conf = Replaced(conf, "/var/lib/nats/tablica", dir_ + "/store" + std::to_string(node + 1));
      std::ofstream(dir_ + "/hq" + std::to_string(node + 1) + ".conf") << conf;
    }
    for (int node = 0; node < Nodes; ++node) StartNode(node);
    // Up once a retained message comes back through another node: JetStream
    // has its leaders and the MQTT streams are made.
    for (int i = 0; i < 80; ++i) {
      Shell("timeout 5 mosquitto_pub " + Client(0) + " -t tablica/v1/probe/rates -r -q 1 -m up");
      if (testing_support::CommandOutput("mosquitto_sub " + Client(2) +
                                         " -t tablica/v1/probe/rates -C 1 -W 1 2>/dev/null") ==
          "up\n")
        return;
      std::this_thread::sleep_for(std::chrono::milliseconds(250));
    }
    FAIL() << "the cluster did not come up:\n" << ReadFile(dir_ + "/hq1.log");
  }

  void TearDown() override {
    Chain::TearDown();
    for (const pid_t node : nodes_)
      if (node > 0 && kill(node, SIGKILL) == 0) WaitExit(node, 5);
  }

  static std::string Host(int node) { return "127.0.0." + std::to_string(node + 1); }
  std::string PasswordFile(const std::string& user) const {
    return dir_ + "/" + user + ".password";
  }
  std::string Brokers(int first) const {
    std::string brokers;
    for (int i = 0; i < Nodes; ++i)
      brokers += std::string(i == 0 ? "" : ",") + "mqtts://" + Host((first + i) % Nodes) + ":" +
                 std::to_string(mqttPort_);
    return brokers;
  }
  // hq's options for mosquitto's clients on this node.
  std::string Client(int node) const {
    return "-h " + Host(node) + " -p " + std::to_string(mqttPort_) + " --cafile " + dir_ +
           "/ca.crt -u hq -P \"$(cat " + PasswordFile("hq") + ")\"";
  }

  void StartNode(int node) {
    const std::string name = "hq" + std::to_string(node + 1);
    nodes_[node] = StartProcess({NATS_SERVER, "-c", dir_ + "/" + name + ".conf"},
                                dir_ + "/" + name + ".log", {{"TABLICA_NODE", name}});
    for (int i = 0; i < 200 && !Accepts(mqttPort_, Host(node)); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(25));
  }

  std::vector<std::string> Connection() const override {
    return {"--broker",   Brokers(0), "--cafile",        dir_ + "/ca.crt",
            "--username", "hq",       "--password-file", PasswordFile("hq")};
  }
  std::vector<std::string> AgentConnection(const std::string& shop) const override {
    const auto at = std::find(Shops.begin(), Shops.end(), shop) - Shops.begin();
    return {"--broker",        Brokers(static_cast<int>(at) % Nodes),
            "--cafile",        dir_ + "/ca.crt",
            "--username",      shop,
            "--password-file", PasswordFile(shop)};
  }
  std::string Retained(const std::string& shop) override {
    // Through a node that is up: the one after the last killed.
    return testing_support::CommandOutput("mosquitto_sub " + Client((lastKilled_ + 1) % Nodes) +
                                          " -t tablica/v1/" + shop +
                                          "/rates -C 1 -W 1 2>/dev/null");
  }

  pid_t BrokerToKill() override;
  void RestartBroker() override;
  // A table the ledger published through a node just restarted may reach
  // some shops and not others, with no PUBACK for the rest, so that publish
  // says it failed (exit 4); the ledger sends it again only when a shop's
  // retained table next comes its way, at its next reconnect. Such a table
  // is allowed to be missing, as any not reported done.
  bool Converges() const override { return false; }
  // Each round waits seconds for the streams' leaders and up to 30 s for a
  // publish that gets no answer: ten rounds keep the case to minutes.
  int Rounds() const override { return 10; }

  int clientPort_ = 0;
  int routePort_ = 0;
  int mqttPort_ = 0;
  int lastKilled_ = 0;
  pid_t nodes_[Nodes] = {-1, -1, -1};
};

pid_t MosquittoChain::BrokerToKill() { return broker_; }
void MosquittoChain::RestartBroker() { StartBroker(); }

// A random node, the ledger's own among them.
pid_t NatsChain::BrokerToKill() {
  lastKilled_ = std::uniform_int_distribution<int>(0, Nodes - 1)(random_);
  return nodes_[lastKilled_];
}
// Back once every node hands a new client a retained table: after a node's
// loss nats-server 2.9 drops MQTT connects on the others as well until its
// streams have their leaders again.
void NatsChain::RestartBroker() {
  StartNode(lastKilled_);
  const auto start = Clock::now();
  for (int node = 0; node < Nodes; ++node) {
    while (Clock::now() < start + std::chrono::seconds(30) &&
           testing_support::CommandOutput("mosquitto_sub " + Client(node) +
                                          " -t tablica/v1/probe/rates -C 1 -W 2 2>/dev/null") !=
               "up\n") {
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
  }
  std::printf(
      "the cluster took %d ms to serve again\n",
      static_cast<int>(
          std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count()));
}

TEST_F(MosquittoChain, ABrokerKilledAroundPublishesLeavesEveryBoardOnTheNewestDoneTable) {
  BrokerRounds();
}

TEST_F(MosquittoChain, ALedgerKilledMidPublishLeavesWholeRecordsAndEachPublishDoneOrFailed) {
  LedgerRounds();
}

TEST_F(NatsChain, ANodeKilledAroundPublishesLeavesEveryBoardOnTheNewestDoneTable) {
  BrokerRounds();
}

TEST_F(NatsChain, ALedgerKilledMidPublishLeavesWholeRecordsAndEachPublishDoneOrFailed) {
  LedgerRounds();
}

}  // namespace
