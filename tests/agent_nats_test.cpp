// The built tablica-agent against the three-node NATS cluster shipped for
// headquarters (examples/nats), started once for every case here: three
// real nats-server processes on 127.0.0.1, 127.0.0.2 and 127.0.0.3, the
// same free ports on each, the shipped node.conf with only its addresses and
// folders replaced, users made by the shipped user-entry.sh, and real TLS on
// the MQTT port with certificates from examples/broker/make-certs.sh. Each
// agent runs on an emulated USB board of its own.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "tests/agent_paths.h"
#include "tests/support/agent_run.h"
#include "tests/support/files.h"

namespace {

using testing_support::CommandOutput;
using testing_support::EmulatedBoard;
using testing_support::FreePort;
using testing_support::ReadFile;
using testing_support::TemporaryFolder;
using testing_support::WaitExit;

using Rows = std::vector<std::pair<std::string, std::string>>;

const std::string Shipped = std::string(TABLICA_SOURCE_DIR) + "/examples/";
constexpr int Nodes = 3;
// Every shop of these cases, each with its user in users.conf.
const std::vector<std::string> Shops = {"d1", "r1", "p1", "p2", "k1", "k2", "k3", "t1", "t2"};
// The shop whose user is granted p2's topics.
const std::string MisgrantedShop = "p3";

std::string Replaced(std::string text, const std::string& from, const std::string& to) {
  for (auto at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
  return text;
}

struct Cluster {
  TemporaryFolder folder;
  int clientPort = 0;
  int routePort = 0;
  int mqttPort = 0;
  pid_t nodes[Nodes] = {-1, -1, -1};
  std::string problem;  // non-empty: the cluster did not come up, and why

  std::string Dir() const { return folder.Path(); }
  // Node 0, 1 or 2 is hq1, hq2 or hq3, at 127.0.0.1, .2 or .3.
  static std::string Host(int node) { return "127.0.0." + std::to_string(node + 1); }
  std::string Url(int node) const {
    return "mqtts://" + Host(node) + ":" + std::to_string(mqttPort);
  }
  std::string PasswordFile(const std::string& user) const {
    return Dir() + "/" + user + ".password";
  }

  void StartNode(int node) {
    const std::string name = "hq" + std::to_string(node + 1);
    nodes[node] =
        testing_support::StartProcess({NATS_SERVER, "-c", Dir() + "/" + name + ".conf"},
                                      Dir() + "/" + name + ".log", {{"TABLICA_NODE", name}});
  }

  // A mosquitto client's connection options for this user to this node.
  std::string Client(const std::string& user, int node) const {
    std::string options =
        "-h " + Host(node) + " -p " + std::to_string(mqttPort) + " --cafile " + Dir() + "/ca.crt";
    if (!user.empty()) options += " -u " + user + " -P \"$(cat " + PasswordFile(user) + ")\"";
    return options;
  }
};

Cluster* cluster = nullptr;

std::string MakeCluster(Cluster& made) {
  const std::string d = made.Dir();
  const std::string certs = Shipped + "broker/make-certs.sh " + d;
  if (CommandOutput("(" + certs + " ca && " + certs +
                    " broker 127.0.0.1 127.0.0.2 127.0.0.3 && echo made) 2>&1 | tail -1") !=
      "made\n") {
    return "make-certs.sh failed";
  }
  // A cheap hash cost: the cases connect often, and the cost changes nothing
  // but the time a check of the password takes.
  std::string users = "users: [\n";
  std::vector<std::string> names = Shops;
  names.insert(names.begin(), "hq");
  // A user left out would leave the cluster open to everyone, so that the
  // cases would fail on what anyone may do instead of on the setup.
  for (const std::string& name : names) {
    const std::string errors = d + "/" + name + ".errors";
    const std::string entry =
        CommandOutput("openssl rand -hex 16 > " + made.PasswordFile(name) + " && BCRYPT_COST=5 " +
                      Shipped + "nats/user-entry.sh " + name + " < " + made.PasswordFile(name) +
                      " 2> " + errors + " && echo made");
    const std::string ok = "made\n";
    if (entry.size() < ok.size() || entry.compare(entry.size() - ok.size(), ok.size(), ok) != 0) {
      return "user-entry.sh " + name + " failed: " + ReadFile(errors);
    }
    users += entry.substr(0, entry.size() - ok.size());
  }
  // A user whose entry grants another shop's topics, as a users.conf edited
  // by hand might: the agent logs in under its shop's id, and its
  // subscription is refused.
  CommandOutput("openssl rand -hex 16 > " + made.PasswordFile(MisgrantedShop));
  users += Replaced(CommandOutput("BCRYPT_COST=5 " + Shipped + "nats/user-entry.sh p2 < " +
                                  made.PasswordFile(MisgrantedShop)),
                    "{user: p2,", "{user: " + MisgrantedShop + ",");
  std::ofstream(d + "/users.conf") << users << "]\n";
  made.clientPort = FreePort();
  made.routePort = FreePort();
  made.mqttPort = FreePort();
  const std::string word = CommandOutput("openssl rand -hex 16 | tr -d '\\n'");
  std::string routes = "authorization { user: route, password: \"" + word + "\" }\nroutes: [\n";
  for (int node = 0; node < Nodes; ++node) {
    routes += "  nats-route://route:" + word + "@" + Cluster::Host(node) + ":" +
              std::to_string(made.routePort) + "\n";
  }
  std::ofstream(d + "/routes.conf") << routes << "]\n";
  const std::string shipped = ReadFile(Shipped + "nats/node.conf");
  for (int node = 0; node < Nodes; ++node) {
    const std::string host = Cluster::Host(node);
    std::string conf =
        Replaced(shipped, "127.0.0.1:4222", host + ":" + std::to_string(made.clientPort));
    conf = Replaced(conf, "0.0.0.0:6222", host + ":" + std::to_string(made.routePort));
    conf = Replaced(conf, "0.0.0.0:8883", host + ":" + std::to_string(made.mqttPort));
    conf = Replaced(conf, "/etc/nats/tablica/", d + "/");
    conf = Replaced(conf, "/var/lib/nats/tablica", d + "/store" + std::to_string(node + 1));
    std::ofstream(d + "/hq" + std::to_string(node + 1) + ".conf") << conf;
  }
  for (int node = 0; node < Nodes; ++node) made.StartNode(node);
  // Up once headquarters' retained message comes back through another node:
  // JetStream has its leaders and the MQTT streams are made.
  for (int i = 0; i < 80; ++i) {
    CommandOutput("mosquitto_pub " + made.Client("hq", 0) +
                  " -t tablica/v1/probe/rates -r -q 1 -m up 2>/dev/null");
    if (CommandOutput("mosquitto_sub " + made.Client("hq", 2) +
                      " -t tablica/v1/probe/rates -C 1 -W 1 2>/dev/null") == "up\n") {
      return {};
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(250));
  }
  return "the cluster did not come up:\n" + ReadFile(d + "/hq1.log");
}

class NatsCluster : public testing::Test {
protected:
  static void SetUpTestSuite() {
    if (std::string(NATS_SERVER).empty()) return;
    cluster = new Cluster;
    cluster->problem = MakeCluster(*cluster);
    // Said once here; every case then skips for it.
    if (!cluster->problem.empty()) ADD_FAILURE() << "no cluster: " << cluster->problem;
  }
  static void TearDownTestSuite() {
    if (cluster == nullptr) return;
    // Its stores go with the folder: nothing to stop gracefully for.
    for (const pid_t node : cluster->nodes) {
      if (node <= 0) continue;
      kill(node, SIGKILL);
      WaitExit(node, 5);
    }
    delete cluster;
    cluster = nullptr;
  }
  void SetUp() override {
    if (cluster == nullptr) GTEST_SKIP() << "nats-server is not installed";
    if (!cluster->problem.empty()) GTEST_SKIP() << "no cluster (the failure above)";
  }
  void TearDown() override {
    for (const pid_t agent : agents_) {
      kill(agent, SIGKILL);
      WaitExit(agent, 5);
    }
  }

  // The topic's retained value as this user reads it on this node, or "".
  std::string Retained(const std::string& topic, const std::string& user = "hq", int node = 0) {
    return CommandOutput("mosquitto_sub " + cluster->Client(user, node) + " -t '" + topic +
                         "' -C 1 -W 1 2>/dev/null");
  }

  // Waits up to this long for the retained value to contain the text.
  std::string AwaitRetained(const std::string& topic, const std::string& part, int node = 0,
                            std::chrono::seconds bound = std::chrono::seconds(10)) {
    std::string value;
    const auto deadline = std::chrono::steady_clock::now() + bound;
    while (std::chrono::steady_clock::now() < deadline) {
      value = Retained(topic, "hq", node);
      if (value.find(part) != std::string::npos) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(250));
    }
    return value;
  }

  // True when the broker acknowledged it.
  bool Publish(const std::string& topic, const std::string& payload, const std::string& user = "hq",
               int node = 0) {
    const std::string file = folder_.Path() + "/payload";
    std::ofstream(file, std::ios::binary) << payload;
    // A node whose streams have no leader yet may leave a publish unanswered.
    return CommandOutput("timeout 5 mosquitto_pub " + cluster->Client(user, node) + " -t '" +
                         topic + "' -r -q 1 -f " + file + " 2>&1 && echo sent") == "sent\n";
  }

  EmulatedBoard& Board(const std::string& shop) {
    for (auto& [name, board] : boards_) {
      if (name == shop) return *board;
    }
    const std::string folder = folder_.Path() + "/" + shop;
    CommandOutput("mkdir -p " + folder);
    boards_.emplace_back(shop, std::make_unique<EmulatedBoard>(EmulatedBoard{folder}));
    return *boards_.back().second;
  }
  std::string Log(const std::string& shop) { return folder_.Path() + "/" + shop + ".log"; }

  // An agent that knows all three nodes and starts with this one; it logs in
  // as its shop, and has the board and log named after its shop unless
  // another name is given.
  pid_t StartAgent(const std::string& shop, int firstNode, std::string name = {}) {
    const std::string& user = shop;
    if (name.empty()) name = shop;
    std::string brokers;
    for (int i = 0; i < Nodes; ++i) {
      brokers += (i == 0 ? "" : ",") + cluster->Url((firstNode + i) % Nodes);
    }
    const pid_t agent = testing_support::StartProcess(
        {agent_built::Agent, "--shop", shop, "--rows", "3", "--broker", brokers, "--cafile",
         cluster->Dir() + "/ca.crt", "--username", user, "--password-file",
         cluster->PasswordFile(user)},
        Log(name), Board(name).AgentEnvironment(agent_built::EmulatorDir));
    agents_.push_back(agent);
    return agent;
  }

  testing::AssertionResult Shows(const std::string& shop, const Rows& rows) {
    return Board(shop).Shows(rows, 3, ReadFile(Log(shop)));
  }

  std::string Digest(const std::string& payload) {
    const std::string file = folder_.Path() + "/digested";
    std::ofstream(file, std::ios::binary) << payload;
    return CommandOutput("sha256sum " + file + " | cut -c1-64 | tr -d '\\n'");
  }
  std::string Shown(const std::string& payload) {
    return R"("shown":")" + Digest(payload) + R"(","state":"shown")";
  }

  TemporaryFolder folder_;
  std::vector<std::pair<std::string, std::unique_ptr<EmulatedBoard>>> boards_;
  std::vector<pid_t> agents_;
};

// After a node is lost the two left elect new JetStream leaders, which took
// 11 s here, and until then a node may refuse an agent's connection or its
// subscription; the agent's back-off then adds its own seconds.
constexpr std::chrono::seconds NodeLoss{40};

constexpr const char* ThreeRows = "1;4,10;4,20\n2;3,50;3,60\n3;5,00;5,10\n";
const Rows ThreeShown = {{"4,10", "4,20"}, {"3,50", "3,60"}, {"5,00", "5,10"}};

TEST_F(NatsCluster, TablesReachTheBoardOneChangedRowAFrameAndABadOneNone) {
  StartAgent("d1", 1);
  const std::string status = "tablica/v1/d1/status";
  ASSERT_NE(AwaitRetained(status, "waiting").find("waiting"), std::string::npos)
      << ReadFile(Log("d1"));
  ASSERT_TRUE(Publish("tablica/v1/d1/rates", ThreeRows));
  EXPECT_NE(AwaitRetained(status, Shown(ThreeRows)).find(Shown(ThreeRows)), std::string::npos)
      << ReadFile(Log("d1"));
  EXPECT_TRUE(Shows("d1", ThreeShown));
  const int full = Board("d1").Frames();
  EXPECT_EQ(full, 3);

  const std::string changed = "1;4,10;4,20\n2;3,55;3,65\n3;5,00;5,10\n";
  ASSERT_TRUE(Publish("tablica/v1/d1/rates", changed));
  EXPECT_NE(AwaitRetained(status, Shown(changed)).find(Shown(changed)), std::string::npos);
  EXPECT_TRUE(Shows("d1", {{"4,10", "4,20"}, {"3,55", "3,65"}, {"5,00", "5,10"}}));
  EXPECT_EQ(Board("d1").Frames(), full + 1);

  // Row 3 dropped: its one frame blanks it.
  const std::string dropped = "1;4,10;4,20\n2;3,55;3,65\n";
  ASSERT_TRUE(Publish("tablica/v1/d1/rates", dropped));
  EXPECT_NE(AwaitRetained(status, Shown(dropped)).find(Shown(dropped)), std::string::npos);
  EXPECT_TRUE(Shows("d1", {{"4,10", "4,20"}, {"3,55", "3,65"}}));
  EXPECT_EQ(Board("d1").Frames(), full + 2);

  const std::string bad = "1;9,99;9,99\n2;zle;3,60\n";
  ASSERT_TRUE(Publish("tablica/v1/d1/rates", bad));
  const std::string rejected = AwaitRetained(status, R"("state":"rejected")");
  EXPECT_NE(rejected.find(R"("target":")" + Digest(bad)), std::string::npos) << rejected;
  std::this_thread::sleep_for(std::chrono::milliseconds(1500));
  EXPECT_EQ(Board("d1").Frames(), full + 2);
  EXPECT_TRUE(Shows("d1", {{"4,10", "4,20"}, {"3,55", "3,65"}}));
}

TEST_F(NatsCluster, ATablePublishedWhileTheAgentWasStoppedIsShownAfterItStarts) {
  const pid_t first = StartAgent("r1", 2);
  ASSERT_TRUE(Publish("tablica/v1/r1/rates", ThreeRows));
  ASSERT_NE(AwaitRetained("tablica/v1/r1/status", Shown(ThreeRows)).find(Shown(ThreeRows)),
            std::string::npos)
      << ReadFile(Log("r1"));
  kill(first, SIGTERM);
  ASSERT_EQ(WaitExit(first, 10), 0) << ReadFile(Log("r1"));
  EXPECT_EQ(Retained("tablica/v1/r1/online"), "0\n");
  const std::string next = "1;1,11;1,21\n2;2,22;2,32\n3;3,33;3,43\n";
  ASSERT_TRUE(Publish("tablica/v1/r1/rates", next, "hq", 1));
  StartAgent("r1", 0);
  EXPECT_NE(AwaitRetained("tablica/v1/r1/status", Shown(next)).find(Shown(next)), std::string::npos)
      << ReadFile(Log("r1"));
  EXPECT_TRUE(Shows("r1", {{"1,11", "1,21"}, {"2,22", "2,32"}, {"3,33", "3,43"}}));
}

// Under MQTT 3.1.1 a refused publish is dropped in silence and a refused
// subscription gets nothing, so every case looks at what arrives.
TEST_F(NatsCluster, OnlyHeadquartersSetsRatesAndAShopReadsAndWritesOnlyItsOwn) {
  ASSERT_TRUE(Publish("tablica/v1/p1/rates", "1;1,00;1,10"));
  ASSERT_TRUE(Publish("tablica/v1/p1/status", "p1's own", "p1"));
  ASSERT_TRUE(Publish("tablica/v1/p1/online", "1", "p1"));
  EXPECT_EQ(Retained("tablica/v1/p1/rates", "p1", 1), "1;1,00;1,10\n");
  EXPECT_EQ(Retained("tablica/v1/p1/status", "hq", 2), "p1's own\n");
  EXPECT_EQ(Retained("tablica/v1/p1/online", "hq", 2), "1\n");

  struct Attempt {
    const char* user;
    const char* topic;
  };
  const Attempt writes[] = {
      {"p2", "tablica/v1/p1/rates"},  {"p1", "tablica/v1/p1/rates"},
      {"p2", "tablica/v1/p1/status"}, {"p2", "tablica/v1/p1/online"},
      {"hq", "tablica/v1/p1/status"}, {"", "tablica/v1/p1/rates"},
  };
  for (const Attempt& write : writes) {
    Publish(write.topic, "forged", write.user, 1);
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  EXPECT_EQ(Retained("tablica/v1/p1/rates", "p1", 1), "1;1,00;1,10\n");
  EXPECT_EQ(Retained("tablica/v1/p1/status"), "p1's own\n");
  EXPECT_EQ(Retained("tablica/v1/p1/online"), "1\n");

  const Attempt reads[] = {
      {"p2", "tablica/v1/p1/rates"},  {"p2", "tablica/v1/+/rates"}, {"p2", "tablica/#"},
      {"p1", "tablica/v1/p1/status"}, {"p2", "$MQTT/sub/#"},        {"", "tablica/v1/p1/rates"},
  };
  for (const Attempt& read : reads) {
    EXPECT_EQ(Retained(read.topic, read.user, 2), "") << read.user << " read " << read.topic;
  }
  // A wrong password is refused like no password.
  const std::string wrong = cluster->Dir() + "/wrong.password";
  std::ofstream(wrong) << "not-p1\n";
  EXPECT_EQ(CommandOutput("mosquitto_sub -h 127.0.0.1 -p " + std::to_string(cluster->mqttPort) +
                          " --cafile " + cluster->Dir() + "/ca.crt -u p1 -P not-p1" +
                          " -t tablica/v1/p1/rates -C 1 -W 1 2>/dev/null"),
            "");
}

// NATS refuses in its acknowledgement a subscription the user may not make
// (or one a node cannot set up yet): the agent says so and tries again.
TEST_F(NatsCluster, ARefusedSubscriptionIsLoggedAndTheAgentConnectsAgain) {
  StartAgent(MisgrantedShop, 0);
  const std::string refusal =
      "the broker refused the subscription to tablica/v1/" + MisgrantedShop + "/rates";
  std::string log;
  for (int i = 0; i < 60; ++i) {
    log = ReadFile(Log(MisgrantedShop));
    const auto refused = log.find(refusal);
    if (refused != std::string::npos && log.find("connected to", refused) != std::string::npos) {
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(250));
  }
  const auto refused = log.find(refusal);
  ASSERT_NE(refused, std::string::npos) << log;
  EXPECT_NE(log.find("disconnected from " + cluster->Url(0), refused), std::string::npos) << log;
  EXPECT_NE(log.find("connected to " + cluster->Url(1), refused), std::string::npos) << log;
}

TEST_F(NatsCluster, ANodeKilledMidRunLeavesEveryBoardInStep) {
  // One shop on each node.
  const std::vector<std::string> shops = {"k1", "k2", "k3"};
  for (int node = 0; node < Nodes; ++node) StartAgent(shops[node], node);
  for (const std::string& shop : shops) {
    ASSERT_TRUE(Publish("tablica/v1/" + shop + "/rates", ThreeRows));
  }
  for (int node = 0; node < Nodes; ++node) {
    const std::string& shop = shops[node];
    ASSERT_NE(
        AwaitRetained("tablica/v1/" + shop + "/status", Shown(ThreeRows)).find(Shown(ThreeRows)),
        std::string::npos)
        << ReadFile(Log(shop));
    EXPECT_NE(ReadFile(Log(shop)).find("connected to " + cluster->Url(node)), std::string::npos)
        << ReadFile(Log(shop));
  }
  kill(cluster->nodes[0], SIGKILL);
  WaitExit(cluster->nodes[0], 5);
  cluster->nodes[0] = -1;
  const std::string next = "1;1,11;1,21\n2;2,22;2,32\n3;3,33;3,43\n";
  for (const std::string& shop : shops) {
    // Until the streams have new leaders on the two nodes left.
    bool sent = false;
    const auto deadline = std::chrono::steady_clock::now() + NodeLoss;
    while (!sent && std::chrono::steady_clock::now() < deadline) {
      sent = Publish("tablica/v1/" + shop + "/rates", next, "hq", 1) &&
             Retained("tablica/v1/" + shop + "/rates", "hq", 2) == next + "\n";
      if (!sent) std::this_thread::sleep_for(std::chrono::milliseconds(250));
    }
    ASSERT_TRUE(sent) << ReadFile(cluster->Dir() + "/hq2.log");
  }
  for (const std::string& shop : shops) {
    EXPECT_NE(
        AwaitRetained("tablica/v1/" + shop + "/status", Shown(next), 1, NodeLoss).find(Shown(next)),
        std::string::npos)
        << shop << "\n"
        << ReadFile(Log(shop));
    EXPECT_TRUE(Shows(shop, {{"1,11", "1,21"}, {"2,22", "2,32"}, {"3,33", "3,43"}}));
  }
  // k1's node is gone: it moved to another.
  const std::string moved = ReadFile(Log("k1"));
  EXPECT_NE(moved.find("connected to ", moved.find("disconnected from " + cluster->Url(0))),
            std::string::npos)
      << moved;
  cluster->StartNode(0);
}

// A client that connects with the client id of a session in use ends that
// session, and nats-server 2.9 lets any of its users do so. Only the shop's
// own agent, which holds its password, ends the shop's session: started
// again while the first one hangs, it takes the hung one's session over.
TEST_F(NatsCluster, NoUserButTheShopsOwnAgentEndsItsSession) {
  const pid_t hung = StartAgent("t1", 0);
  const std::string online = "tablica/v1/t1/online";
  ASSERT_EQ(AwaitRetained(online, "1"), "1\n") << ReadFile(Log("t1"));
  // Every value the topic takes from now on, a will included.
  const std::string seen = folder_.Path() + "/online.seen";
  const pid_t watcher = testing_support::StartProcess(
      {"/bin/sh", "-c",
       "exec stdbuf -oL mosquitto_sub " + cluster->Client("hq", 1) + " -t " + online + " >&2"},
      seen);

  // The rule of the shop's id, worked with shop t2's own password.
  const std::string guessed =
      "tablica-agent-t1-" +
      CommandOutput("printf %s 'tablica-agent client id t1' | openssl dgst -sha256 -hmac \"$(cat " +
                    cluster->PasswordFile("t2") +
                    ")\" | sed 's/.*= //' | cut -c1-32 | tr -d '\\n'");
  struct Takeover {
    const char* user;
    std::string id;
    int node;
  };
  const Takeover takeovers[] = {
      {"t2", "tablica-agent-t1", 0},  // the id of every agent before, on the agent's node
      {"t2", "tablica-agent-t1", 2},  // and on another
      {"hq", "tablica-agent-t1", 1},
      {"t2", guessed, 0},
  };
  for (const Takeover& takeover : takeovers) {
    // nats-server turns away, for a second, a client whose id has just been
    // taken over from another: a row after one that took the session over
    // would otherwise not get in.
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    const std::size_t before = ReadFile(Log("t1")).size();
    // Connected for 2 s, to a topic with nothing retained.
    CommandOutput("mosquitto_sub " + cluster->Client(takeover.user, takeover.node) + " -i " +
                  takeover.id + " -t tablica/v1/t2/rates -C 1 -W 2 2>/dev/null");
    const std::string log = ReadFile(Log("t1"));
    EXPECT_EQ(log.find("disconnected from", before), std::string::npos)
        << takeover.user << " as " << takeover.id << " on " << cluster->Url(takeover.node) << "\n"
        << log;
  }
  EXPECT_EQ(Retained(online), "1\n");

  kill(hung, SIGSTOP);
  StartAgent("t1", 1, "t1-again");
  std::string again;
  for (int i = 0; i < 40 && again.find("connected to") == std::string::npos; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(250));
    again = ReadFile(Log("t1-again"));
  }
  EXPECT_NE(again.find("connected to " + cluster->Url(1)), std::string::npos) << again;
  // hq1, the hung agent's node, closes its connection.
  const std::string closed = "a remote connection has started with the same client ID";
  std::string node;
  for (int i = 0; i < 40 && node.find(closed) == std::string::npos; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(250));
    node = ReadFile(cluster->Dir() + "/hq1.log");
  }
  EXPECT_NE(node.find(closed), std::string::npos) << node;
  kill(hung, SIGKILL);
  WaitExit(hung, 5);
  // Time for a will, if one were to come.
  std::this_thread::sleep_for(std::chrono::seconds(2));
  EXPECT_EQ(Retained(online), "1\n");
  kill(watcher, SIGTERM);
  WaitExit(watcher, 5);
  // The retained 1 it started with, and no 0 since.
  EXPECT_EQ(ReadFile(seen).substr(0, 2), "1\n");
  EXPECT_EQ(ReadFile(seen).find('0'), std::string::npos) << ReadFile(seen);
}

}  // namespace
