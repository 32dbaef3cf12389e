// The broker configuration shipped for headquarters (examples/broker), run by
// a real mosquitto over real TLS on loopback, with certificates made by the
// shipped make-certs.sh. The clients are mosquitto_pub and mosquitto_sub
// speaking MQTT 3.1.1, as the agent does: there a denied publish is dropped
// in silence, so every check looks at what arrives, never at a reply.
#include <arpa/inet.h>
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
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/files.h"

namespace {

using testing_support::ReadFile;

const std::string Shipped = std::string(TABLICA_SOURCE_DIR) + "/examples/broker/";

struct Ran {
  int exitCode = -1;
  std::string output;  // standard output and standard error
};

Ran Shell(const std::string& command, const std::string& errors = "2>&1") {
  Ran ran;
  FILE* pipe = popen((command + " " + errors).c_str(), "r");
  if (pipe == nullptr) return ran;
  char buffer[512];
  while (std::fgets(buffer, sizeof buffer, pipe) != nullptr) ran.output += buffer;
  const int status = pclose(pipe);
  ran.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return ran;
}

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
    MakeCertificates(dir,
                     {"broker localhost 127.0.0.1", "client hq", "client shop-1", "client shop-2"});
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
    std::ofstream(dir + "/mosquitto.conf") << config;
    std::filesystem::copy_file(Shipped + "acl", dir + "/acl");
    std::filesystem::create_directory(dir + "/data");
    // Run as root, mosquitto reads its files as the mosquitto user.
    if (geteuid() == 0) {
      if (const passwd* user = getpwnam("mosquitto")) {
        for (const auto& entry : std::filesystem::recursive_directory_iterator(dir)) {
          ASSERT_EQ(chown(entry.path().c_str(), user->pw_uid, user->pw_gid), 0);
        }
        ASSERT_EQ(chown(dir.c_str(), user->pw_uid, user->pw_gid), 0);
      }
    }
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
    while (!Accepts(port_)) {
      ASSERT_EQ(waitpid(broker_, nullptr, WNOHANG), 0) << "mosquitto ended: " << ReadFile(log);
      ASSERT_LT(std::chrono::steady_clock::now(), deadline)
          << "mosquitto never listened: " << ReadFile(log);
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  }

  // The options that connect as the holder of NAME.crt (of the chain's CA
  // unless under stranger/), or with no certificate for an empty name.
  std::string Client(const std::string& program, const std::string& name) const {
    const std::string dir = folder_.Path();
    std::string command = std::string(program) + " -V mqttv311 -h 127.0.0.1 -p " +
                          std::to_string(port_) + " --cafile " + dir + "/ca.crt";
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

  testing_support::TemporaryFolder folder_;
  int port_ = 0;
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

}  // namespace
