// The broker configuration shipped for headquarters (examples/broker), run by
// a real mosquitto over real TLS on loopback, with certificates made by the
// shipped make-certs.sh. The clients are mosquitto_pub and mosquitto_sub
// speaking MQTT 3.1.1, as the agent does: there a denied publish is dropped
// in silence, so every check looks at what arrives, never at a reply. The
// console's users, made by the shipped make-user.sh, log in over websockets
// as a browser does through nginx, with MQTT 5, whose PUBACK says when a
// publish was refused.
#include <arpa/inet.h>
#include <dirent.h>
#include <grp.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <pwd.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/files.h"
#include "tests/support/ws_mqtt.h"

namespace {

using testing_support::Field;
using testing_support::LogIn;
using testing_support::PublishOn;
using testing_support::ReadFile;
using testing_support::WsClient;
using testing_support::WssAnswer;

const std::string Shipped = std::string(TABLICA_SOURCE_DIR) + "/examples/broker/";

using testing_support::Ran;
using testing_support::Shell;

int FreeLoopbackPort() {
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  const bool bound = bind(fd, reinterpret_cast<sockaddr*>(&address), length) == 0 &&
                     getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0;
  close(fd);
  return bound ? ntohs(address.sin_port) : 0;
}

bool Accepts(int port) {
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(port);
  const bool connected = connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  close(fd);
  return connected;
}

// Replaces every occurrence, and says how many there were.
int ReplaceAll(std::string& text, const std::string& from, const std::string& to) {
  int count = 0;
  for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
    ++count;
  }
  return count;
}

WssAnswer LogInAndPublish(int port, const std::string& user, const std::string& password,
                          const std::string& topic, const std::string& payload) {
  WssAnswer answer;
  WsClient client(port);
  answer.trouble = client.Trouble();
  if (!answer.trouble.empty()) return answer;
  answer.connack = LogIn(client, user, password);
  if (answer.connack < 0) answer.trouble = "no CONNACK";
  if (answer.connack != 0) return answer;
  answer.puback = PublishOn(client, topic, payload);
  if (answer.puback < 0) answer.trouble = "no PUBACK";
  return answer;
}

// What a console user (or, for an empty USER, a client with no login) got
// from a subscription to FILTER until a second passed without a message:
// the retained messages' topics.
struct WssReading {
  int connack = -1;
  std::set<std::string> topics;
  std::string trouble;
};

WssReading LogInAndRead(int port, const std::string& user, const std::string& password,
                        const std::string& filter) {
  WssReading reading;
  WsClient client(port);
  reading.trouble = client.Trouble();
  if (!reading.trouble.empty()) return reading;
  client.WaitAtMost(std::chrono::seconds(1));
  reading.connack = LogIn(client, user, password);
  if (reading.connack != 0) return reading;
  // Packet id 1, no properties, QoS 0.
  client.Send(0x82, std::string("\x00\x01\x00", 3) + Field(filter) + std::string(1, '\0'));
  for (std::string packet; !(packet = client.Receive()).empty();) {
    if ((static_cast<std::uint8_t>(packet[0]) & 0xf0) != 0x30) continue;
    std::size_t at = 1;  // past the remaining length to the topic's length
    while (at < packet.size() && (static_cast<std::uint8_t>(packet[at]) & 0x80) != 0) ++at;
    if (at + 3 > packet.size()) break;
    const std::size_t length =
        static_cast<std::uint8_t>(packet[at + 1]) << 8 | static_cast<std::uint8_t>(packet[at + 2]);
    reading.topics.insert(packet.substr(at + 3, length));
  }
  return reading;
}

// Lines that arrive, one per message: "topic payload".
using Messages = std::set<std::string>;

// A subscriber that keeps running while the test publishes.
class LiveSubscriber {
public:
  explicit LiveSubscriber(const std::string& command) : pipe_(popen(command.c_str(), "r")) {}
  ~LiveSubscriber() {
    if (pipe_ != nullptr) pclose(pipe_);
  }
  LiveSubscriber(const LiveSubscriber&) = delete;
  LiveSubscriber& operator=(const LiveSubscriber&) = delete;

  // The next message, or empty once the subscriber has ended.
  std::string Next() {
    char buffer[512];
    if (pipe_ == nullptr || std::fgets(buffer, sizeof buffer, pipe_) == nullptr) return {};
    std::string line = buffer;
    if (!line.empty() && line.back() == '\n') line.pop_back();
    return line;
  }

private:
  FILE* pipe_;
};

class BrokerConfig : public testing::Test {
protected:
  void SetUp() override {
    ASSERT_TRUE(std::filesystem::exists(MOSQUITTO) && std::filesystem::exists(MOSQUITTO_PUB) &&
                std::filesystem::exists(MOSQUITTO_SUB))
        << "mosquitto and its clients are needed: apt-get install mosquitto mosquitto-clients";
    const std::string dir = folder_.Path();
    // The shop viewer is named like a console user.
    MakeCertificates(dir, {"broker localhost 127.0.0.1", "client hq", "client shop-1",
                           "client shop-2", "client viewer"});
    // The same CN, signed by a CA that is not the chain's.
    MakeCertificates(dir + "/stranger", {"client shop-1"});

    // The shipped files, with only their folders and port made the test's own.
    std::string config = ReadFile(Shipped + "mosquitto.conf");
    port_ = FreeLoopbackPort();
    ASSERT_NE(port_, 0) << "no free port on loopback";
    ASSERT_GT(ReplaceAll(config, "/etc/mosquitto/tablica", dir), 0);
    ASSERT_EQ(ReplaceAll(config, "\npersistence_location /var/lib/mosquitto/tablica/\n",
                         "\npersistence_location " + dir + "/data/\n"),
              1);
    ASSERT_EQ(ReplaceAll(config, "\nlistener 8883\n",
                         "\nlistener " + std::to_string(port_) + " 127.0.0.1\n"),
              1);
    // The other two listeners' ports, free at once: each port found is held
    // while the next is sought.
    std::vector<int> held;
    for (int* port : {&consolePort_, &hqPort_}) {
      const int holding = socket(AF_INET, SOCK_STREAM, 0);
      sockaddr_in address{};
      address.sin_family = AF_INET;
      address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      address.sin_port = htons(held.empty() ? port_ : consolePort_);
      ASSERT_EQ(bind(holding, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
      held.push_back(holding);
      *port = FreeLoopbackPort();
      ASSERT_NE(*port, 0) << "no free port on loopback";
    }
    for (const int holding : held) close(holding);
    ASSERT_EQ(ReplaceAll(config, "\nlistener 8884\n",
                         "\nlistener " + std::to_string(consolePort_) + " 127.0.0.1\n"),
              1);
    ASSERT_EQ(ReplaceAll(config, "\nlistener 8885\n",
                         "\nlistener " + std::to_string(hqPort_) + " 127.0.0.1\n"),
              1);
    for (const std::string user : {"hq", "viewer"}) {
      const Ran made = Shell("bash " + Shipped + "make-user.sh " + dir + "/passwords " + user, "");
      ASSERT_EQ(made.exitCode, 0) << made.output;
      passwords_[user] = made.output.substr(0, made.output.find('\n'));
    }
    // Run as root, mosquitto would open its files as the mosquitto user, who
    // may not reach the test's folder: it stays who runs it.
    std::ofstream(dir + "/mosquitto.conf") << config << "\nuser root\n";
    std::filesystem::copy_file(Shipped + "acl", dir + "/acl");
    std::filesystem::copy_file(Shipped + "console-acl", dir + "/console-acl");
    std::filesystem::create_directory(dir + "/data");
    StartBroker();
  }

  void TearDown() override {
    if (broker_ > 0) {
      kill(broker_, SIGTERM);
      waitpid(broker_, nullptr, 0);
    }
  }

  static void MakeCertificates(const std::string& dir, const std::vector<std::string>& kinds) {
    const std::string script = "bash " + Shipped + "make-certs.sh " + dir + " ";
    Ran made = Shell(script + "ca");
    ASSERT_EQ(made.exitCode, 0) << made.output;
    for (const std::string& kind : kinds) {
      made = Shell(script + kind);
      ASSERT_EQ(made.exitCode, 0) << made.output;
    }
  }

  void StartBroker() {
    const std::string log = folder_.Path() + "/broker.log";
    const std::string config = folder_.Path() + "/mosquitto.conf";
    broker_ = fork();
    if (broker_ == 0) {
      const int out = open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      dup2(out, 1);
      dup2(out, 2);
      execl(MOSQUITTO, MOSQUITTO, "-c", config.c_str(), nullptr);
      _exit(127);
    }
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!Accepts(port_) || !Accepts(consolePort_) || !Accepts(hqPort_)) {
      ASSERT_EQ(waitpid(broker_, nullptr, WNOHANG), 0) << "mosquitto ended: " << ReadFile(log);
      ASSERT_LT(std::chrono::steady_clock::now(), deadline)
          << "mosquitto never listened: " << ReadFile(log);
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  }

  // The options that connect as the holder of NAME.crt (of the chain's CA
  // unless under stranger/), or with no certificate for an empty name, to
  // PORT, or else to the listener for it: hq's tools' for hq, the shops'.
  std::string Client(const std::string& program, const std::string& name, int port = 0) const {
    const std::string dir = folder_.Path();
    if (port == 0) port = name == "hq" ? hqPort_ : port_;
    std::string command = std::string(program) + " -V mqttv311 -h 127.0.0.1 -p " +
                          std::to_string(port) + " --cafile " + dir + "/ca.crt";
    if (!name.empty())
      command += " --cert " + dir + "/" + name + ".crt --key " + dir + "/" + name + ".key";
    return command;
  }

  // Publishes retained at QoS 1, so that a publish taken is also kept.
  Ran Publish(const std::string& as, const std::string& topic, const std::string& payload) const {
    return Shell(Client(MOSQUITTO_PUB, as) + " -r -q 1 -t " + topic + " -m '" + payload + "'");
  }

  // What a subscriber to TOPICS gets in its first second: the retained messages.
  Messages Retained(const std::string& as, const std::vector<std::string>& topics) const {
    std::string command = Client(MOSQUITTO_SUB, as) + " -v -W 1";
    for (const std::string& topic : topics) command += " -t '" + topic + "'";
    const Ran ran = Shell(command, "2>/dev/null");
    Messages messages;
    size_t start = 0;
    for (size_t end; (end = ran.output.find('\n', start)) != std::string::npos; start = end + 1) {
      messages.insert(ran.output.substr(start, end - start));
    }
    return messages;
  }

  WssAnswer OverWss(const std::string& user, const std::string& password, const std::string& topic,
                    const std::string& payload) const {
    return LogInAndPublish(consolePort_, user, password, topic, payload);
  }

  WssReading ReadOverWss(const std::string& user, const std::string& filter) const {
    const auto password = passwords_.find(user);
    return LogInAndRead(consolePort_, user, password == passwords_.end() ? "" : password->second,
                        filter);
  }

  testing_support::TemporaryFolder folder_;
  int port_ = 0;
  int consolePort_ = 0;
  int hqPort_ = 0;  // headquarters' tools' listener
  std::map<std::string, std::string> passwords_;
  pid_t broker_ = -1;
};

TEST_F(BrokerConfig, AShopsCertificateCannotPublishRatesToItsOwnShopOrAnother) {
  // Headquarters watches every shop's rates; a retained table of its own,
  // published first, shows the subscription is in place.
  ASSERT_EQ(Publish("hq", "tablica/v1/shop-9/rates", "ready").exitCode, 0);
  LiveSubscriber watching(Client(MOSQUITTO_SUB, "hq") + " -v -C 2 -W 10 -t 'tablica/v1/+/rates'");
  ASSERT_EQ(watching.Next(), "tablica/v1/shop-9/rates ready");

  for (const std::string topic : {"tablica/v1/shop-1/rates", "tablica/v1/shop-2/rates"}) {
    const Ran ran = Publish("shop-1", topic, "forged");
    EXPECT_EQ(ran.exitCode, 0) << "connected, and dropped in silence: " << ran.output;
  }
  // The broker handles one client after another: anything the shop got
  // through reaches the subscriber before this, and ends its two messages.
  ASSERT_EQ(Shell(Client(MOSQUITTO_PUB, "hq") + " -q 1 -t tablica/v1/shop-9/rates -m end").exitCode,
            0);
  EXPECT_EQ(watching.Next(), "tablica/v1/shop-9/rates end");
  EXPECT_EQ(Retained("hq", {"tablica/v1/+/rates"}), Messages{"tablica/v1/shop-9/rates ready"});
}

TEST_F(BrokerConfig, OnlyAClientWithACertificateOfTheChainsCaIsLetIn) {
  struct Case {
    std::string client;
    bool letIn;
  };
  const Case cases[] = {
      {"shop-1", true},
      {"", false},                 // no certificate
      {"stranger/shop-1", false},  // the right name, from another CA
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("client " + c.client);
    const Ran ran = Publish(c.client, "tablica/v1/shop-1/online", "1");
    EXPECT_EQ(ran.exitCode == 0, c.letIn) << ran.output;
    // What headquarters sees tells whether the client got in, whatever the
    // client itself makes of the refusal.
    EXPECT_EQ(Retained("hq", {"tablica/v1/shop-1/online"}).size(), c.letIn ? 1U : 0U);
    ASSERT_EQ(
        Shell(Client(MOSQUITTO_PUB, "shop-1") + " -r -n -t tablica/v1/shop-1/online").exitCode, 0);
  }
}

TEST_F(BrokerConfig, HeadquartersSetsEveryShopsRatesAndEachShopReadsOnlyItsOwn) {
  ASSERT_EQ(Publish("hq", "tablica/v1/shop-1/rates", "one").exitCode, 0);
  ASSERT_EQ(Publish("hq", "tablica/v1/shop-2/rates", "two").exitCode, 0);
  ASSERT_EQ(Publish("shop-2", "tablica/v1/shop-2/status", "{}").exitCode, 0);

  // Wildcards included: a shop's subscription reaches no other shop's topics.
  const std::vector<std::string> everything = {
      "tablica/v1/#", "tablica/v1/+/rates", "tablica/v1/shop-2/rates", "tablica/v1/shop-1/rates"};
  EXPECT_EQ(Retained("shop-1", everything), Messages{"tablica/v1/shop-1/rates one"});
  EXPECT_EQ(Retained("shop-2", everything), Messages{"tablica/v1/shop-2/rates two"});
}

TEST_F(BrokerConfig, AShopWritesOnlyItsOwnStatusAndOnlineWhichHeadquartersReads) {
  for (const std::string shop : {"shop-1", "shop-2", "hq"}) {
    EXPECT_EQ(
        Publish("shop-1", "tablica/v1/" + shop + "/status", "{\"shop\":\"" + shop + "\"}").exitCode,
        0);
    EXPECT_EQ(Publish("shop-1", "tablica/v1/" + shop + "/online", "1").exitCode, 0);
  }
  EXPECT_EQ(
      Retained("hq", {"tablica/v1/+/status", "tablica/v1/+/online"}),
      (Messages{"tablica/v1/shop-1/status {\"shop\":\"shop-1\"}", "tablica/v1/shop-1/online 1"}));
}

// Rates go out through the ledger alone: no console user writes them, and
// each user that sets rates writes its own requests only.
TEST_F(BrokerConfig, OverWssNoConsoleUserSetsRatesAndOnlyHqWritesItsOwnRequests) {
  struct Case {
    std::string user;
    std::string password;
    std::string topic;
    int connack;
    bool taken;
  };
  const std::string rates = "tablica/v1/shop-1/rates";
  const Case cases[] = {
      {"viewer", passwords_["viewer"], rates, 0, false},
      {"hq", passwords_["viewer"], rates, 135, false},  // another user's password
      {"shop-1", passwords_["hq"], rates, 135, false},  // a shop has a certificate, no password
      {"hq", passwords_["hq"], rates, 0, false},
      {"viewer", passwords_["viewer"], "tablica/v1/hq/requests/viewer", 0, false},
      {"viewer", passwords_["viewer"], "tablica/v1/hq/requests/hq", 0, false},
      {"hq", passwords_["hq"], "tablica/v1/hq/summary/0", 0, false},
      {"hq", passwords_["hq"], "tablica/v1/hq/requests/hq", 0, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("user " + c.user + " on " + c.topic);
    const std::string payload = "1;4,10;4,20 from " + c.user;
    const WssAnswer answer = OverWss(c.user, c.password, c.topic, payload);
    ASSERT_EQ(answer.trouble, "");
    EXPECT_EQ(answer.connack, c.connack);
    if (c.connack == 0) {
      // Taken with or without a subscriber (0 or 16), or not authorized.
      if (c.taken) {
        EXPECT_TRUE(answer.puback == 0 || answer.puback == 16) << "PUBACK " << answer.puback;
      } else {
        EXPECT_EQ(answer.puback, 135);
      }
    }
    if (c.topic == rates) {
      EXPECT_EQ(Retained("shop-1", {rates}), Messages{});
    }
  }
}

// Every console user reads the ledger's presence and summary, which hq's
// certificate writes.
TEST_F(BrokerConfig, EveryConsoleUserReadsTheLedgersSummaryAndPresence) {
  ASSERT_EQ(Publish("hq", "tablica/v1/hq/summary/0", "{}").exitCode, 0);
  ASSERT_EQ(Publish("hq", "tablica/v1/hq/ledger", "{}").exitCode, 0);
  for (const std::string user : {"hq", "viewer"}) {
    SCOPED_TRACE("watching as " + user);
    const WssReading reading = ReadOverWss(user, "tablica/v1/hq/#");
    ASSERT_EQ(reading.trouble, "");
    EXPECT_EQ(reading.topics,
              (std::set<std::string>{"tablica/v1/hq/summary/0", "tablica/v1/hq/ledger"}));
  }
}

// A table the broker acknowledged outlives its crash: each retained change is
// saved as it is taken, not at the next autosave some seconds on. The table
// goes with hq's certificate at QoS 1: mosquitto_pub ends once its PUBACK is
// in, and the kill is timed from then.
TEST_F(BrokerConfig, ARetainedTableAcknowledgedOutlivesAKillOfTheBroker) {
  const std::string table = "1;4,10;4,20";
  ASSERT_EQ(Publish("hq", "tablica/v1/shop-1/rates", table).exitCode, 0);
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  ASSERT_EQ(kill(broker_, SIGKILL), 0);
  ASSERT_EQ(waitpid(broker_, nullptr, 0), broker_);
  broker_ = -1;
  StartBroker();
  EXPECT_EQ(Retained("shop-1", {"tablica/v1/shop-1/rates"}),
            Messages{"tablica/v1/shop-1/rates " + table});
}

// What the console shows as shops: no console user, whatever its name, and
// no certificate but a shop's own makes one appear, or speaks for one. The
// shop named viewer is named like a console user.
TEST_F(BrokerConfig, OnlyAShopsOwnCertificateWritesItsStatusAndOnline) {
  struct Case {
    bool overWss;  // a console user's login, or else a certificate
    std::string as;
    std::string shop;
    bool taken;
  };
  const Case cases[] = {
      {true, "hq", "hq", false},          {true, "hq", "shop-1", false},
      {true, "hq", "viewer", false},      {true, "viewer", "viewer", false},
      {true, "viewer", "shop-1", false},  {false, "hq", "hq", false},
      {false, "hq", "shop-1", false},     {false, "shop-1", "hq", false},
      {false, "shop-1", "viewer", false}, {false, "viewer", "viewer", true},
  };
  std::set<std::string> expected;
  for (const Case& c : cases) {
    for (const std::string kind : {"status", "online"}) {
      const std::string topic = "tablica/v1/" + c.shop + "/" + kind;
      SCOPED_TRACE((c.overWss ? "over wss " : "by certificate ") + c.as + ": " + topic);
      if (c.overWss) {
        const WssAnswer answer = OverWss(c.as, passwords_[c.as], topic, "1");
        ASSERT_EQ(answer.trouble, "");
        ASSERT_EQ(answer.connack, 0);
        EXPECT_EQ(answer.puback, 135) << "not authorized";
      } else {
        EXPECT_EQ(Publish(c.as, topic, "1").exitCode, 0) << "taken, or dropped in silence";
      }
      if (c.taken) expected.insert(topic);
    }
  }
  // Both console users watch every shop: each sees the one shop.
  for (const std::string user : {"hq", "viewer"}) {
    SCOPED_TRACE("watching as " + user);
    const WssReading reading = ReadOverWss(user, "tablica/v1/#");
    ASSERT_EQ(reading.trouble, "");
    EXPECT_EQ(reading.topics, expected);
  }
}

// Whoever logs in with neither a password nor a certificate of the chain's
// CA reads nothing on either listener; a console user reads what it is
// granted, so the reading itself works.
TEST_F(BrokerConfig, NoClientWithoutALoginReadsAnything) {
  ASSERT_EQ(Publish("hq", "tablica/v1/shop-1/rates", "1;4,00;4,10").exitCode, 0);
  ASSERT_EQ(Publish("shop-1", "tablica/v1/shop-1/status", "{}").exitCode, 0);
  ASSERT_EQ(Publish("shop-1", "tablica/v1/shop-1/online", "1").exitCode, 0);

  for (const std::string client : {"", "stranger/shop-1"}) {
    SCOPED_TRACE("certificate listener, client " + client);
    EXPECT_EQ(Retained(client, {"#", "$SYS/#"}), Messages{});
  }
  struct Case {
    std::string user;  // empty: no user name, no password
    int connack;
    std::set<std::string> topics;
  };
  const Case cases[] = {
      {"", 135, {}},
      {"viewer", 0, {"tablica/v1/shop-1/status", "tablica/v1/shop-1/online"}},
  };
  for (const Case& c : cases) {
    for (const std::string filter : {"#", "$SYS/#"}) {
      SCOPED_TRACE("websockets listener, user " + c.user + ", " + filter);
      const WssReading reading = ReadOverWss(c.user, filter);
      ASSERT_EQ(reading.trouble, "");
      EXPECT_EQ(reading.connack, c.connack);
      EXPECT_EQ(reading.topics, filter == "#" ? c.topics : std::set<std::string>{});
    }
  }
}

// A client that connects with the id of a session in use ends that session,
// and the session's last will tells everyone its shop went offline. The
// stand-in for shop-1's agent subscribes with the agent's id and last will;
// every other client tries to take the session over on each listener, by the
// agent's id and by the shop's name.
TEST_F(BrokerConfig, NoClientButAShopsOwnCertificateEndsThatShopsSession) {
  ASSERT_EQ(Publish("shop-1", "tablica/v1/shop-1/online", "1").exitCode, 0);
  LiveSubscriber agent(Client(MOSQUITTO_SUB, "shop-1") +
                       " -i tablica-agent-shop-1 -q 1 -v -C 2 -W 30 -t tablica/v1/shop-1/rates"
                       " --will-topic tablica/v1/shop-1/online --will-payload 0 --will-retain"
                       " --will-qos 1");
  ASSERT_EQ(Publish("hq", "tablica/v1/shop-1/rates", "ready").exitCode, 0);
  ASSERT_EQ(agent.Next(), "tablica/v1/shop-1/rates ready");

  enum Listener { Shops, Console, Headquarters };
  struct Case {
    Listener listener;
    std::string as;  // a certificate, or a console user over wss
    std::string id;
  };
  const Case cases[] = {
      {Shops, "shop-2", "tablica-agent-shop-1"},
      {Shops, "shop-2", "shop-1"},
      {Shops, "hq", "tablica-agent-shop-1"},
      {Shops, "hq", "shop-1"},
      {Headquarters, "hq", "shop-1"},
      {Headquarters, "hq", "tablica-agent-shop-1"},
      {Headquarters, "shop-2", "shop-1"},
      {Console, "viewer", "tablica-agent-shop-1"},
      {Console, "viewer", "shop-1"},
      {Console, "hq", "shop-1"},
      {Console, "hq", "tablica-agent-shop-1"},
  };
  const std::string log = folder_.Path() + "/broker.log";
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.listener == Shops     ? "shops' listener"
                             : c.listener == Console ? "console's listener"
                                                     : "hq's listener") +
                 ", " + c.as + " as " + c.id);
    const std::size_t before = ReadFile(log).size();
    if (c.listener == Console) {
      WsClient client(consolePort_);
      ASSERT_EQ(client.Trouble(), "");
      // Refused or let in, it would have taken the session over by now.
      (void)LogIn(client, c.as, passwords_[c.as], c.id);
    } else {
      // Refused or let in, as above.
      (void)Shell(Client(MOSQUITTO_PUB, c.as, c.listener == Shops ? port_ : hqPort_) + " -i " +
                  c.id + " -q 1 -t tablica/v1/" + c.as + "/status -m taken");
    }
    // The broker says so when a client takes a session over.
    const std::string logged = ReadFile(log).substr(before);
    EXPECT_EQ(logged.find("already connected"), std::string::npos) << logged;
  }
  EXPECT_EQ(Retained("hq", {"tablica/v1/shop-1/online"}), Messages{"tablica/v1/shop-1/online 1"});

  // The shop's own certificate, reconnecting as its agent does after a cut,
  // ends its stale session, and the last will fires.
  ASSERT_EQ(Shell(Client(MOSQUITTO_PUB, "shop-1") +
                  " -i tablica-agent-shop-1 -q 1 -t tablica/v1/shop-1/status -m again")
                .exitCode,
            0);
  EXPECT_NE(ReadFile(log).find("already connected"), std::string::npos);
  EXPECT_EQ(Retained("hq", {"tablica/v1/shop-1/online"}), Messages{"tablica/v1/shop-1/online 0"});
  ASSERT_EQ(Publish("hq", "tablica/v1/shop-1/rates", "end").exitCode, 0);
}

// Headquarters runs its tools side by side with one certificate, and a
// console user keeps many tabs open: none of them ends another's session.
TEST_F(BrokerConfig, HeadquartersToolsAndConsoleTabsRunSideBySide) {
  const std::string hq = Client(MOSQUITTO_PUB, "hq", hqPort_) + " -q 1 -t tablica/v1/shop-1/rates";
  // A retained table the subscriber is handed as it subscribes, so that the
  // publishes below come once it listens.
  ASSERT_EQ(
      Shell(Client(MOSQUITTO_PUB, "hq", hqPort_) + " -q 1 -r -t tablica/v1/shop-2/rates -m ready")
          .exitCode,
      0);
  LiveSubscriber watching(Client(MOSQUITTO_SUB, "hq", hqPort_) +
                          " -v -C 4 -W 20 -t 'tablica/v1/+/rates'");
  ASSERT_EQ(watching.Next(), "tablica/v1/shop-2/rates ready");
  // A publisher that stays connected, one line a message.
  FILE* lasting = popen((hq + " -l >/dev/null 2>&1").c_str(), "w");
  ASSERT_NE(lasting, nullptr);
  std::fputs("first\n", lasting);
  std::fflush(lasting);
  EXPECT_EQ(watching.Next(), "tablica/v1/shop-1/rates first");
  EXPECT_EQ(Shell(hq + " -m second").exitCode, 0);
  EXPECT_EQ(watching.Next(), "tablica/v1/shop-1/rates second");
  std::fputs("third\n", lasting);
  std::fflush(lasting);
  EXPECT_EQ(watching.Next(), "tablica/v1/shop-1/rates third");
  EXPECT_EQ(pclose(lasting), 0);

  // Two tabs, with ids as the console picks them, and one the broker picks.
  WsClient first(consolePort_);
  WsClient second(consolePort_);
  WsClient third(consolePort_);
  ASSERT_EQ(LogIn(first, "hq", passwords_["hq"], "tablica-konsola-0a1b2c3d"), 0);
  ASSERT_EQ(LogIn(second, "hq", passwords_["hq"], "tablica-konsola-4e5f6a7b"), 0);
  ASSERT_EQ(LogIn(third, "hq", passwords_["hq"]), 0);
  for (WsClient* tab : {&first, &second, &third}) {
    const int puback = PublishOn(*tab, "tablica/v1/hq/requests/hq", "from a tab", false);
    EXPECT_TRUE(puback == 0 || puback == 16) << "PUBACK " << puback;
  }
  const std::string log = ReadFile(folder_.Path() + "/broker.log");
  EXPECT_EQ(log.find("already connected"), std::string::npos) << log;
}

// make-user.sh hands mosquitto_passwd the password it makes. Every local user
// may read every process's command line, so it must not be there: a scanner
// running as nobody reads them all while make-user.sh runs again and again.
TEST(MakeUser, NoOtherUserSeesThePasswordOnACommandLine) {
  if (geteuid() != 0) GTEST_SKIP() << "scanning as nobody needs root";
  const passwd* nobody = getpwnam("nobody");
  ASSERT_NE(nobody, nullptr);
  testing_support::TemporaryFolder folder;
  int lines[2];
  ASSERT_EQ(pipe(lines), 0);
  const pid_t scanner = fork();
  if (scanner == 0) {
    close(lines[0]);
    if (setgroups(0, nullptr) != 0 ||
        setresgid(nobody->pw_gid, nobody->pw_gid, nobody->pw_gid) != 0 ||
        setresuid(nobody->pw_uid, nobody->pw_uid, nobody->pw_uid) != 0)
      _exit(1);
    // Every command line that names mosquitto_passwd, once each.
    std::set<std::string> seen;
    for (;;) {
      DIR* proc = opendir("/proc");
      if (proc == nullptr) _exit(1);
      while (const dirent* entry = readdir(proc)) {
        if (entry->d_name[0] < '0' || entry->d_name[0] > '9') continue;
        const int fd = open(("/proc/" + std::string(entry->d_name) + "/cmdline").c_str(), O_RDONLY);
        if (fd < 0) continue;
        char buffer[4096];
        const ssize_t got = read(fd, buffer, sizeof buffer - 1);
        close(fd);
        if (got <= 0) continue;
        std::string line(buffer, static_cast<std::size_t>(got));
        for (char& c : line)
          if (c == '\0') c = ' ';
        if (line.find("mosquitto_passwd") != std::string::npos && seen.insert(line).second) {
          line += '\n';
          if (write(lines[1], line.data(), line.size()) < 0) _exit(1);
        }
      }
      closedir(proc);
    }
  }
  close(lines[1]);
  ASSERT_GT(scanner, 0);
  std::vector<std::string> passwords;
  for (int run = 0; run < 15; ++run) {
    const Ran made = Shell("bash " + Shipped + "make-user.sh " + folder.Path() +
                               "/passwords user-" + std::to_string(run),
                           "");
    ASSERT_EQ(made.exitCode, 0) << made.output;
    passwords.push_back(made.output.substr(0, made.output.find('\n')));
  }
  kill(scanner, SIGKILL);
  waitpid(scanner, nullptr, 0);
  std::string seen;
  char buffer[4096];
  for (ssize_t got; (got = read(lines[0], buffer, sizeof buffer)) > 0;)
    seen.append(buffer, static_cast<std::size_t>(got));
  close(lines[0]);
  // The scanner is quick enough to catch mosquitto_passwd at work.
  EXPECT_NE(seen.find("user-"), std::string::npos) << "the scanner saw no mosquitto_passwd";
  for (const std::string& password : passwords) {
    ASSERT_EQ(password.size(), 24U);
    EXPECT_EQ(seen.find(password), std::string::npos) << password << " in:\n" << seen;
  }
}

}  // namespace
