// The built tablica-agent where things go wrong around it: the network to
// its broker cut for half a minute, in a network namespace of the test's
// own, and the agent on a COM port that a user's tablica run also wants.
#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "tests/agent_paths.h"
#include "tests/support/agent_run.h"
#include "tests/support/expected_text.h"
#include "tests/support/files.h"
#include "tests/support/lock_files.h"
#include "tests/support/mosquitto_clients.h"
#include "tests/support/pseudo_terminal.h"
#include "tests/support/run_tablica.h"
#include "tests/support/timing.h"

namespace {

using namespace std::chrono_literals;
using testing_support::AwaitRetainedOn;
using testing_support::Bytes;
using testing_support::CommandOutput;
using testing_support::EmulatedBoard;
using testing_support::FreePort;
using testing_support::PublishRetainedOn;
using testing_support::ReadFile;
using testing_support::RetainedOn;
using testing_support::Sha256Of;
using testing_support::TemporaryFolder;
using testing_support::WaitExit;
using Clock = std::chrono::steady_clock;

// The status of a board that shows the whole of the latest table.
std::string ShownInFull(const std::string& digest) {
  return R"("shown":")" + digest + R"(","state":"shown","target":")" + digest + R"(")";
}

// The rows 1 to 3 of a table, as its rates.
using Rows = std::vector<std::pair<std::string, std::string>>;
std::string Table(const Rows& rows) {
  std::string text;
  for (std::size_t i = 0; i < rows.size(); ++i) {
    text += std::to_string(i + 1) + ";" + rows[i].first + ";" + rows[i].second + "\n";
  }
  return text;
}

void WriteText(const std::string& path, const std::string& text) { std::ofstream(path) << text; }

// The test's process moves into a network namespace of its own, with
// loopback only, and every process it starts lives there, so the cut reaches
// nothing outside it; at the end it moves back, where it may.
class CutNetwork : public testing::Test {
protected:
  void SetUp() override {
    if (geteuid() == 0) {
      original_ = open("/proc/self/ns/net", O_RDONLY | O_CLOEXEC);
      if (unshare(CLONE_NEWNET) != 0) GTEST_SKIP() << "no network namespace: " << Why();
    } else {
      // Root of a user namespace of its own, to set the namespace's rules.
      const std::string uid = std::to_string(getuid());
      const std::string gid = std::to_string(getgid());
      if (unshare(CLONE_NEWUSER | CLONE_NEWNET) != 0) {
        GTEST_SKIP() << "no user and network namespace: " << Why();
      }
      WriteText("/proc/self/setgroups", "deny");
      WriteText("/proc/self/uid_map", "0 " + uid + " 1");
      WriteText("/proc/self/gid_map", "0 " + gid + " 1");
    }
    ASSERT_EQ(CommandOutput("ip link set lo up 2>&1 && echo up"), "up\n");
    agentPort_ = FreePort();
    headquartersPort_ = FreePort();
    // The agents' listener is the one cut; headquarters and the test's
    // reader use the other, which stays up.
    WriteText(folder_.Path() + "/mosquitto.conf",
              "listener " + std::to_string(agentPort_) + " 127.0.0.1\nlistener " +
                  std::to_string(headquartersPort_) +
                  " 127.0.0.1\nallow_anonymous true\nuser root\n");
    broker_ = testing_support::StartMosquitto(folder_.Path() + "/mosquitto.conf",
                                              folder_.Path() + "/mosquitto.log", headquartersPort_);
  }

  void TearDown() override {
    for (const pid_t agent : agents_) {
      kill(agent, SIGKILL);
      WaitExit(agent, 5);
    }
    if (broker_ > 0) {
      kill(broker_, SIGTERM);
      WaitExit(broker_, 5);
    }
    if (original_ >= 0) {
      setns(original_, CLONE_NEWNET);
      close(original_);
    }
  }

  static std::string Why() { return std::strerror(errno); }

  // Drops, never rejects, every packet to or from the agents' listener, so
  // that neither end hears of the cut.
  void Cut() {
    const std::string port = std::to_string(agentPort_);
    WriteText(folder_.Path() + "/cut.nft",
              "table inet tablica_cut {\n"
              "  chain output {\n"
              "    type filter hook output priority 0; policy accept;\n"
              "    tcp dport " +
                  port + " drop\n    tcp sport " + port + " drop\n  }\n}\n");
    ASSERT_EQ(CommandOutput("nft -f " + folder_.Path() + "/cut.nft 2>&1 && echo cut"), "cut\n");
  }
  void Mend() {
    ASSERT_EQ(CommandOutput("nft delete table inet tablica_cut 2>&1 && echo mended"), "mended\n");
  }

  struct Shop {
    std::string id;
    std::unique_ptr<EmulatedBoard> board;
    std::string Log() const { return board->folder + "/agent.log"; }
    std::string Topic(const std::string& leaf) const { return "tablica/v1/" + id + "/" + leaf; }
  };

  Shop StartAgent(const std::string& id) {
    Shop shop{id, std::make_unique<EmulatedBoard>()};
    shop.board->folder = folder_.Path() + "/" + id;
    std::filesystem::create_directory(shop.board->folder);
    agents_.push_back(testing_support::StartProcess(
        {agent_built::Agent, "--shop", id, "--rows", "3", "--broker",
         "mqtt://127.0.0.1:" + std::to_string(agentPort_)},
        shop.Log(), shop.board->AgentEnvironment(agent_built::EmulatorDir)));
    return shop;
  }

  void Publish(const Shop& shop, const std::string& table) {
    PublishRetainedOn(headquartersPort_, shop.Topic("rates"), table, folder_.Path() + "/payload");
  }
  std::string Digest(const std::string& table) {
    return Sha256Of(table, folder_.Path() + "/digested");
  }
  std::string Status(const Shop& shop) {
    return RetainedOn(headquartersPort_, shop.Topic("status"));
  }

  TemporaryFolder folder_;
  int original_ = -1;
  int agentPort_ = 0;
  int headquartersPort_ = 0;
  pid_t broker_ = -1;
  std::vector<pid_t> agents_;
};

constexpr auto CutFor = 30s;

// Two shops through one cut: one whose agent is idle, one whose agent is
// still sending rows when the cut begins. Headquarters publishes a new table
// for each as the cut begins, the worst moment: the broker's TCP then backs
// off its retransmission from the start, so only a new connection brings it
// soon after the return.
TEST_F(CutNetwork, AfterHalfAMinuteCutTheAgentsReconnectAndCatchUpWithinSeconds) {
  const Rows firstIdle = {{"4,10", "4,20"}, {"3,50", "3,60"}, {"5,00", "5,10"}};
  const Rows firstBusy = {{"1,11", "1,21"}, {"2,22", "2,32"}, {"3,33", "3,43"}};
  const Rows nextIdle = {{"4,11", "4,21"}, {"3,51", "3,61"}, {"5,01", "5,11"}};
  const Rows nextBusy = {{"1,12", "1,22"}, {"2,23", "2,33"}, {"3,34", "3,44"}};

  Shop idle = StartAgent("idle");
  Shop busy = StartAgent("busy");
  Publish(idle, Table(firstIdle));
  const std::string firstShown = ShownInFull(Digest(Table(firstIdle)));
  ASSERT_NE(AwaitRetainedOn(headquartersPort_, idle.Topic("status"), firstShown).find(firstShown),
            std::string::npos)
      << ReadFile(idle.Log());
  ASSERT_NE(AwaitRetainedOn(headquartersPort_, busy.Topic("online"), "1").find('1'),
            std::string::npos)
      << ReadFile(busy.Log());

  Publish(busy, Table(firstBusy));
  for (int i = 0; i < 400 && busy.board->Frames() < 1; ++i) std::this_thread::sleep_for(10ms);
  ASSERT_NO_FATAL_FAILURE(Cut());
  // Rows are still owed to the table as the cut begins.
  ASSERT_GE(busy.board->Frames(), 1) << ReadFile(busy.Log());
  ASSERT_LT(busy.board->Frames(), 3) << ReadFile(busy.Log());
  const auto cutAt = Clock::now();
  const int idleFrames = idle.board->Frames();
  Publish(idle, Table(nextIdle));
  Publish(busy, Table(nextBusy));
  std::this_thread::sleep_for(CutFor - (Clock::now() - cutAt));

  // Nothing got through, and the board was still given the rows it was owed.
  EXPECT_EQ(idle.board->Frames(), idleFrames);
  EXPECT_TRUE(idle.board->Shows(firstIdle, 3, ReadFile(idle.Log())));
  EXPECT_TRUE(busy.board->Shows(firstBusy, 3, ReadFile(busy.Log())));
  ASSERT_NO_FATAL_FAILURE(Mend());
  const auto mendedAt = Clock::now();

  struct Awaited {
    Shop* shop;
    std::string shown;
    Clock::duration took = Clock::duration::max();
  };
  Awaited awaited[] = {{&idle, ShownInFull(Digest(Table(nextIdle)))},
                       {&busy, ShownInFull(Digest(Table(nextBusy)))}};
  const auto bound = testing_support::CaughtUpAfterACut;
  while (Clock::now() - mendedAt < bound) {
    bool all = true;
    for (Awaited& a : awaited) {
      if (a.took == Clock::duration::max() && Status(*a.shop).find(a.shown) != std::string::npos) {
        a.took = Clock::now() - mendedAt;
      }
      all = all && a.took != Clock::duration::max();
    }
    if (all) break;
    std::this_thread::sleep_for(100ms);
  }
  for (const Awaited& a : awaited) {
    SCOPED_TRACE(a.shop->id);
    const std::string log = ReadFile(a.shop->Log());
    EXPECT_LT(a.took, bound) << Status(*a.shop) << log;
    if (a.took != Clock::duration::max()) {
      std::printf("%s: shown %.1f s after the link returned\n", a.shop->id.c_str(),
                  std::chrono::duration<double>(a.took).count());
    }
    // The agent's own keep-alive found the break, not a reset.
    EXPECT_NE(log.find("no answer within the keep-alive"), std::string::npos) << log;
  }
  EXPECT_TRUE(idle.board->Shows(nextIdle, 3, ReadFile(idle.Log())));
  EXPECT_TRUE(busy.board->Shows(nextBusy, 3, ReadFile(busy.Log())));
}

// The agent on COM ports that a private /dev shows over a pseudo-terminal,
// against a broker on loopback; a user's tablica run goes to the same port.
class AgentOnCom : public testing::Test {
protected:
  void SetUp() override {
    port_ = FreePort();
    WriteText(folder_.Path() + "/mosquitto.conf", "listener " + std::to_string(port_) +
                                                      " 127.0.0.1\nallow_anonymous true\n"
                                                      "user root\n");
    broker_ = testing_support::StartMosquitto(folder_.Path() + "/mosquitto.conf",
                                              folder_.Path() + "/mosquitto.log", port_);
  }
  void TearDown() override {
    kill(broker_, SIGTERM);
    WaitExit(broker_, 5);
  }

  TemporaryFolder folder_;
  int port_ = 0;
  pid_t broker_ = -1;
};

struct ComCase {
  const char* what;
  std::string port;  // as tablica's first argument
  std::string node;  // the pty's name in /dev
  std::vector<std::pair<std::string, std::string>> links;
  std::vector<std::string> locks;  // the lock files the holder keeps
};

const std::string ThreeRows = "1;4,10;4,20\n2;3,50;3,60\n3;5,00;5,10\n";
// Row code, then the buying and the selling rate right-aligned in five cells
// each, 15 blank and 16 + digit a digit with its decimal point.
const std::string ThreeRowFrames = Bytes({0, 15, 15, 20, 1, 0, 15, 15, 20, 2, 0}) +
                                   Bytes({1, 15, 15, 19, 5, 0, 15, 15, 19, 6, 0}) +
                                   Bytes({2, 15, 15, 21, 0, 0, 15, 15, 21, 1, 0});
const std::string Row5Frame = Bytes({4, 15, 15, 15, 15, 1, 15, 15, 15, 15, 2});

// Everything the line gives within the time, or once it has given the bytes.
std::string ReadUpTo(const testing_support::PseudoTerminal& pty, std::size_t bytes,
                     std::chrono::seconds within) {
  std::string arrived;
  const auto until = Clock::now() + within;
  while (arrived.size() < bytes && Clock::now() < until) arrived += pty.ReadArrived(100);
  return arrived;
}

std::vector<std::string> FilesIn(const std::string& folder) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    names.push_back(entry.path().filename());
  }
  std::sort(names.begin(), names.end());
  return names;
}

TEST_F(AgentOnCom, HoldsThePortForItsLifeDeliversTheTableAndFreesThePortAtSigterm) {
  const ComCase cases[] = {
      {"COM1 itself", "0", "ttyS0", {}, {"LCK..ttyS0"}},
      {"COM5 as a symlink to an adapter",
       "4",
       "ttyUSB7",
       {{"ttyS4", "ttyUSB7"}},
       {"LCK..ttyS4", "LCK..ttyUSB7"}},
  };
  int n = 0;
  for (const ComCase& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string shop = "com" + std::to_string(++n);
    testing_support::PseudoTerminal pty;
    const TemporaryFolder locks;
    PublishRetainedOn(port_, "tablica/v1/" + shop + "/rates", ThreeRows,
                      folder_.Path() + "/payload");
    const auto on = [&](std::vector<std::string> arguments) {
      testing_support::Invocation run{std::move(arguments), {{c.node, pty.SlavePath()}}};
      run.links = c.links;
      run.lockFolderSource = locks.Path();
      return run;
    };
    testing_support::Invocation agent =
        on({"--shop", shop, "--rows", "3", "--port", c.port, "--broker",
            "mqtt://127.0.0.1:" + std::to_string(port_)});
    agent.executable = agent_built::Agent;
    agent.input = std::nullopt;

    std::string frames, status;
    std::vector<std::string> heldLocks;
    std::vector<std::string> lockTexts;
    testing_support::Outcome byHand;
    std::string arrivedByHand = "-";
    const testing_support::Outcome run =
        testing_support::RunTablicaDuring(agent, 0, [&](pid_t pid, int) {
          frames = ReadUpTo(pty, ThreeRowFrames.size(), 10s);
          status = AwaitRetainedOn(port_, "tablica/v1/" + shop + "/status", R"("state":"shown")");
          heldLocks = FilesIn(locks.Path());
          for (const std::string& lock : c.locks) {
            lockTexts.push_back(ReadFile(locks.Path() + "/" + lock) == testing_support::HdbLock(pid)
                                    ? "the agent's"
                                    : ReadFile(locks.Path() + "/" + lock));
          }
          // Idle now, the agent still holds the port.
          byHand = testing_support::RunTablica(on({c.port, "5", "1", "2"}));
          arrivedByHand = pty.ReadArrived(50);
          kill(pid, SIGTERM);
        });
    EXPECT_EQ(frames, ThreeRowFrames) << run.err;
    EXPECT_NE(status.find(ShownInFull(Sha256Of(ThreeRows, folder_.Path() + "/digested"))),
              std::string::npos)
        << status;
    EXPECT_EQ(heldLocks, c.locks);
    EXPECT_EQ(lockTexts, std::vector<std::string>(c.locks.size(), "the agent's"));
    EXPECT_EQ(byHand.exitCode, 1);
    EXPECT_TRUE(std::regex_match(
        byHand.err,
        std::regex(testing_support::ReportPattern(
            "ECommError", "tablica", "Error accessing specified device \\(Error: 11\\) \\."))))
        << byHand.err;
    EXPECT_EQ(arrivedByHand, "");

    EXPECT_EQ(run.exitCode, 0) << run.err;
    EXPECT_NE(run.err.find("tablica-agent: stopped"), std::string::npos) << run.err;
    EXPECT_EQ(FilesIn(locks.Path()), std::vector<std::string>{});
    const testing_support::Outcome after = testing_support::RunTablica(on({c.port, "5", "1", "2"}));
    EXPECT_EQ(after.exitCode, 0) << after.err;
    EXPECT_EQ(pty.ReadArrived(), Row5Frame);
  }
}

}  // namespace
