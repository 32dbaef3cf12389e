// The built tablica-agent against a real mosquitto that each test starts on
// loopback, on a free port, with a config of its own.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/agent_paths.h"
#include "tests/support/files.h"

namespace {

using testing_support::CommandOutput;
using testing_support::ReadFile;
using testing_support::TemporaryFolder;

int FreePort() {
  const int probe = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bind(probe, reinterpret_cast<sockaddr*>(&address), sizeof address);
  socklen_t length = sizeof address;
  getsockname(probe, reinterpret_cast<sockaddr*>(&address), &length);
  close(probe);
  return ntohs(address.sin_port);
}

pid_t Start(const std::vector<std::string>& arguments, const std::string& log) {
  const pid_t pid = fork();
  if (pid == 0) {
    std::vector<char*> argv;
    for (const std::string& argument : arguments)
      argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);
    std::freopen(log.c_str(), "w", stderr);
    std::freopen("/dev/null", "w", stdout);
    execv(argv[0], argv.data());
    _exit(127);
  }
  return pid;
}

// The exit code, or 128 + the signal; -1 when it did not end in time.
int Wait(pid_t pid, int seconds) {
  for (int i = 0; i < seconds * 20; ++i) {
    int status = 0;
    if (waitpid(pid, &status, WNOHANG) == pid) {
      return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return -1;
}

class Broker : public testing::Test {
protected:
  void SetUp() override {
    port_ = FreePort();
    std::ofstream(folder_.Path() + "/mosquitto.conf")
        << "listener " << port_ << " 127.0.0.1\nallow_anonymous true\npersistence false\n";
    broker_ = Start({agent_built::Mosquitto, "-c", folder_.Path() + "/mosquitto.conf"},
                    folder_.Path() + "/mosquitto.log");
    for (int i = 0; i < 100 && Retained("$SYS/broker/version").empty(); ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
  }
  void TearDown() override {
    for (const pid_t agent : agents_) {
      kill(agent, SIGKILL);
      Wait(agent, 5);
    }
    kill(broker_, SIGTERM);
    Wait(broker_, 5);
  }

  // The topic's retained value, or "" when there is none.
  std::string Retained(const std::string& topic) {
    return CommandOutput("mosquitto_sub -p " + std::to_string(port_) + " -t '" + topic +
                         "' -C 1 -W 1 2>/dev/null");
  }

  // Waits up to 10 s for the retained value to contain the text.
  std::string AwaitRetained(const std::string& topic, const std::string& part) {
    std::string value;
    for (int i = 0; i < 40; ++i) {
      value = Retained(topic);
      if (value.find(part) != std::string::npos) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(250));
    }
    return value;
  }

  void PublishRetained(const std::string& topic, const std::string& payload) {
    CommandOutput("mosquitto_pub -p " + std::to_string(port_) + " -t '" + topic + "' -r -q 1 -m '" +
                  payload + "'");
  }

  pid_t StartAgent(const std::string& shop) {
    const pid_t agent =
        Start({agent_built::Agent, "--broker", "mqtt://127.0.0.1:" + std::to_string(port_),
               "--shop", shop, "--rows", "3"},
              Log());
    agents_.push_back(agent);
    return agent;
  }

  std::string Log() const { return folder_.Path() + "/agent.log"; }

  TemporaryFolder folder_;
  int port_ = 0;
  pid_t broker_ = -1;
  std::vector<pid_t> agents_;
};

TEST_F(Broker, TheAgentSaysItIsOnlineAndWaitsWithNoTable) {
  StartAgent("s1");
  EXPECT_EQ(AwaitRetained("tablica/v1/s1/online", "1"), "1\n");
  const std::string status = AwaitRetained("tablica/v1/s1/status", "waiting");
  EXPECT_NE(status.find(R"("shop":"s1")"), std::string::npos) << status;
  EXPECT_NE(status.find(R"("state":"waiting")"), std::string::npos) << status;
}

TEST_F(Broker, ATableRetainedBeforeTheStartIsShown) {
  const std::string table = "2;4,10;4,20";
  PublishRetained("tablica/v1/s2/rates", table);
  StartAgent("s2");
  // mosquitto_pub -m sends no line end.
  const std::string digest = CommandOutput("printf %s '" + table + "' | sha256sum | cut -c1-64");
  const std::string status = AwaitRetained("tablica/v1/s2/status", R"("state":"shown")");
  EXPECT_NE(status.find(R"("shown":")" + digest.substr(0, 64)), std::string::npos) << status;
  EXPECT_NE(status.find(R"({"buying":"4,10","row":2,"selling":"4,20"})"), std::string::npos)
      << status;
}

TEST_F(Broker, TheLastWillSaysOfflineAfterKill9) {
  const pid_t agent = StartAgent("s3");
  ASSERT_EQ(AwaitRetained("tablica/v1/s3/online", "1"), "1\n");
  kill(agent, SIGKILL);
  EXPECT_EQ(AwaitRetained("tablica/v1/s3/online", "0"), "0\n");
}

TEST_F(Broker, SigtermSaysOfflineAndExitsZero) {
  const pid_t agent = StartAgent("s4");
  ASSERT_EQ(AwaitRetained("tablica/v1/s4/online", "1"), "1\n");
  kill(agent, SIGTERM);
  EXPECT_EQ(Wait(agent, 10), 0) << ReadFile(Log());
  // Retained now: no will was needed for it.
  EXPECT_EQ(Retained("tablica/v1/s4/online"), "0\n");
  EXPECT_NE(ReadFile(Log()).find("stopping on SIGTERM"), std::string::npos) << ReadFile(Log());
}

}  // namespace
