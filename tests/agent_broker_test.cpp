// The built tablica-agent against a real mosquitto that each test starts on
// loopback, on a free port, with a config of its own, each agent on an
// emulated USB board of its own whose driver log counts the frames.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "board/display/board_state.h"
#include "board/frame.h"
#include "emulator/state_file.h"
#include "tests/agent_paths.h"
#include "tests/support/agent_run.h"
#include "tests/support/files.h"
#include "tests/support/mosquitto_clients.h"
#include "tests/support/timing.h"

namespace {

using testing_support::CommandOutput;
using testing_support::EmulatedBoard;
using testing_support::FreePort;
using testing_support::ReadFile;
using testing_support::TemporaryFolder;
using testing_support::WaitExit;

class Broker : public testing::Test {
protected:
  void SetUp() override {
    port_ = FreePort();
    // Saved at every change, so that a broker killed with -9 comes back
    // with the retained table.
    std::ofstream(folder_.Path() + "/mosquitto.conf")
        << "listener " << port_ << " 127.0.0.1\nallow_anonymous true\npersistence true\n"
        << "persistence_location " << folder_.Path() << "/\nautosave_on_changes true\n"
        << "autosave_interval 1\nuser root\n";
    StartBroker();
  }
  void StartBroker() {
    broker_ = testing_support::StartMosquitto(folder_.Path() + "/mosquitto.conf",
                                              folder_.Path() + "/mosquitto.log", port_);
  }
  void TearDown() override {
    for (const pid_t agent : agents_) {
      kill(agent, SIGKILL);
      WaitExit(agent, 5);
    }
    kill(broker_, SIGTERM);
    WaitExit(broker_, 5);
  }

  // The topic's retained value, or "" when there is none.
  std::string Retained(const std::string& topic) {
    return testing_support::RetainedOn(port_, topic);
  }

  // Waits up to 10 s for the retained value to contain the text.
  std::string AwaitRetained(const std::string& topic, const std::string& part) {
    return testing_support::AwaitRetainedOn(port_, topic, part);
  }

  void PublishRetained(const std::string& topic, const std::string& payload) {
    testing_support::PublishRetainedOn(port_, topic, payload, folder_.Path() + "/payload");
  }

  pid_t StartAgent(const std::string& shop, std::vector<std::string> more = {},
                   const std::string& log = {}) {
    std::vector<std::string> arguments = {agent_built::Agent, "--shop", shop, "--rows", "3"};
    if (std::find(more.begin(), more.end(), "--broker") == more.end()) {
      more.insert(more.end(), {"--broker", "mqtt://127.0.0.1:" + std::to_string(port_)});
    }
    arguments.insert(arguments.end(), more.begin(), more.end());
    const pid_t agent = testing_support::StartProcess(
        arguments, log.empty() ? Log() : log, board_.AgentEnvironment(agent_built::EmulatorDir));
    agents_.push_back(agent);
    return agent;
  }

  int Frames() const { return board_.Frames(); }

  // Waits up to 10 s for the board to show these rates in rows 1 to 3.
  ::testing::AssertionResult
  BoardShows(const std::vector<std::pair<std::string, std::string>>& rows) {
    return board_.Shows(rows, 3, ReadFile(Log()));
  }

  std::string Digest(const std::string& payload) {
    return testing_support::Sha256Of(payload, folder_.Path() + "/digested");
  }

  std::string Log() const { return folder_.Path() + "/agent.log"; }
  std::string BoardFile() const { return board_.StateFile(); }
  std::string DriverLog() const { return board_.DriverLog(); }
  std::string ScriptFile() const { return board_.ScriptFile(); }

  TemporaryFolder folder_;
  EmulatedBoard board_{folder_.Path()};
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
  CommandOutput("mosquitto_pub -p " + std::to_string(port_) +
                " -t tablica/v1/s2/rates -r -q 1 -m '" + table + "'");
  StartAgent("s2");
  // mosquitto_pub -m sends no line end.
  const std::string digest = CommandOutput("printf %s '" + table + "' | sha256sum | cut -c1-64");
  const std::string status = AwaitRetained("tablica/v1/s2/status", R"("state":"shown")");
  EXPECT_NE(status.find(R"("shown":")" + digest.substr(0, 64)), std::string::npos) << status;
  EXPECT_NE(status.find(R"({"buying":"4,10","row":2,"selling":"4,20"})"), std::string::npos)
      << status;
  EXPECT_TRUE(BoardShows({{}, {"4,10", "4,20"}}));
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
  EXPECT_EQ(WaitExit(agent, 10), 0) << ReadFile(Log());
  // Retained now: no will was needed for it.
  EXPECT_EQ(Retained("tablica/v1/s4/online"), "0\n");
  EXPECT_NE(ReadFile(Log()).find("stopping on SIGTERM"), std::string::npos) << ReadFile(Log());
}

constexpr const char* ThreeRows = "1;4,10;4,20\n2;3,50;3,60\n3;5,00;5,10\n";

std::string Utf16WithBom(const std::string& ascii) {
  std::string bytes = "\xFF\xFE";
  for (const char c : ascii) bytes += std::string{c, '\0'};
  return bytes;
}

std::string StatusShowing(const std::string& digest) {
  return R"("shown":")" + digest.substr(0, 64) + R"(","state":"shown")";
}

TEST_F(Broker, TablesReachTheBoardOneChangedRowAFrameAndABadOneNone) {
  StartAgent("d1");
  const std::string status = "tablica/v1/d1/status";
  ASSERT_NE(AwaitRetained(status, "waiting").find("waiting"), std::string::npos) << ReadFile(Log());
  EXPECT_EQ(Frames(), 0);  // no table, nothing sent

  PublishRetained("tablica/v1/d1/rates", ThreeRows);
  EXPECT_NE(AwaitRetained(status, StatusShowing(Digest(ThreeRows))).find("shown"),
            std::string::npos);
  EXPECT_TRUE(BoardShows({{"4,10", "4,20"}, {"3,50", "3,60"}, {"5,00", "5,10"}}));
  const int full = Frames();
  EXPECT_EQ(full, 3);

  // Row 3 dropped: its one frame blanks it.
  const std::string dropped = "1;4,10;4,20\n2;3,50;3,60\n";
  PublishRetained("tablica/v1/d1/rates", dropped);
  EXPECT_NE(AwaitRetained(status, StatusShowing(Digest(dropped))).find("shown"), std::string::npos);
  EXPECT_TRUE(BoardShows({{"4,10", "4,20"}, {"3,50", "3,60"}}));
  EXPECT_EQ(Frames(), full + 1);

  const std::string bad = "1;9,99;9,99\n2;zle;3,60\n";
  PublishRetained("tablica/v1/d1/rates", bad);
  const std::string rejected = AwaitRetained(status, R"("state":"rejected")");
  EXPECT_NE(rejected.find(R"("problems":["tabela: linia 2: )"), std::string::npos) << rejected;
  EXPECT_NE(rejected.find(R"("target":")" + Digest(bad).substr(0, 64)), std::string::npos);
  std::this_thread::sleep_for(std::chrono::milliseconds(1500));
  EXPECT_EQ(Frames(), full + 1);
  EXPECT_TRUE(BoardShows({{"4,10", "4,20"}, {"3,50", "3,60"}}));

  // As a spreadsheet saves "Unicode text".
  const std::string wide = Utf16WithBom("1;4,11;4,21\r\n2;3,50;3,60\r\n");
  PublishRetained("tablica/v1/d1/rates", wide);
  EXPECT_NE(AwaitRetained(status, StatusShowing(Digest(wide))).find("shown"), std::string::npos)
      << ReadFile(Log());
  EXPECT_TRUE(BoardShows({{"4,11", "4,21"}, {"3,50", "3,60"}}));
}

TEST_F(Broker, TheSameRowsInOtherBytesAreShownWithNoFrame) {
  StartAgent("o1");
  const std::string status = "tablica/v1/o1/status";
  PublishRetained("tablica/v1/o1/rates", ThreeRows);
  ASSERT_NE(AwaitRetained(status, StatusShowing(Digest(ThreeRows))).find("shown"),
            std::string::npos)
      << ReadFile(Log());
  const int full = Frames();

  const std::string commented = std::string("# po poprawce\n") + ThreeRows;
  PublishRetained("tablica/v1/o1/rates", commented);
  const std::string shown = AwaitRetained(status, StatusShowing(Digest(commented)));
  EXPECT_NE(shown.find(StatusShowing(Digest(commented)) + R"(,"target":")" +
                       Digest(commented).substr(0, 64)),
            std::string::npos)
      << shown << ReadFile(Log());

  // One changed row after it is one frame more: none went out in between.
  const std::string changed = "1;4,10;4,20\n2;3,50;3,60\n3;5,01;5,11\n";
  PublishRetained("tablica/v1/o1/rates", changed);
  EXPECT_NE(AwaitRetained(status, StatusShowing(Digest(changed))).find("shown"), std::string::npos);
  EXPECT_EQ(Frames(), full + 1) << ReadFile(Log());
  EXPECT_TRUE(BoardShows({{"4,10", "4,20"}, {"3,50", "3,60"}, {"5,01", "5,11"}}));
}

TEST_F(Broker, BadPayloadsAreEachReportedAndAGoodTableAfterThemIsShown) {
  const pid_t agent = StartAgent("b1");
  std::string forty;
  for (int row = 1; row <= 40; ++row) forty += std::to_string(row) + ";1,00;1,10\n";
  const std::vector<std::pair<const char*, std::string>> payloads = {
      {"garbage", "\x01\xC3(\xFF\xFE\xFD garbage ;;;\n\n\x7F"},
      {"NUL bytes", std::string("1;4,10;4,20\n2;3\0"
                                "50;3,60\n",
                                24)},
      {"64 KiB + 1", std::string(64 * 1024 + 1, '1')},
      {"40 rows", forty},
  };
  for (const auto& [name, payload] : payloads) {
    SCOPED_TRACE(name);
    PublishRetained("tablica/v1/b1/rates", payload);
    const std::string status = AwaitRetained(
        "tablica/v1/b1/status", R"("state":"rejected","target":")" + Digest(payload).substr(0, 64));
    EXPECT_NE(status.find(R"("state":"rejected")"), std::string::npos) << status;
    EXPECT_NE(status.find(R"("problems":["tabela: )"), std::string::npos) << status;
    EXPECT_EQ(waitpid(agent, nullptr, WNOHANG), 0) << ReadFile(Log());
  }
  EXPECT_EQ(Frames(), 0);
  PublishRetained("tablica/v1/b1/rates", ThreeRows);
  EXPECT_NE(AwaitRetained("tablica/v1/b1/status", StatusShowing(Digest(ThreeRows))).find("shown"),
            std::string::npos)
      << ReadFile(Log());
  EXPECT_TRUE(BoardShows({{"4,10", "4,20"}, {"3,50", "3,60"}, {"5,00", "5,10"}}));
}

TEST_F(Broker, SigtermMidSyncSendsWholeFramesOnlyAndReleasesTheBoard) {
  PublishRetained("tablica/v1/t1/rates", ThreeRows);
  const pid_t agent = StartAgent("t1");
  for (int i = 0; i < 200 && Frames() < 1; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(25));
  }
  ASSERT_GE(Frames(), 1) << ReadFile(Log());
  kill(agent, SIGTERM);
  EXPECT_EQ(WaitExit(agent, 10), 0) << ReadFile(Log());
  EXPECT_EQ(Retained("tablica/v1/t1/online"), "0\n");
  EXPECT_LT(Frames(), 3);
  const std::string driver = ReadFile(DriverLog());
  // Every write the whole frame, then the board closed and the library let go.
  std::size_t writes = 0;
  for (std::size_t at = driver.find("FT_Write "); at != std::string::npos;
       at = driver.find("FT_Write ", at + 1)) {
    ++writes;
    EXPECT_EQ(driver.compare(at, 27, "FT_Write handle=H1 count=11"), 0) << driver;
  }
  EXPECT_EQ(writes, static_cast<std::size_t>(Frames())) << driver;
  const std::size_t closed = driver.rfind("FT_Close");
  ASSERT_NE(closed, std::string::npos) << driver;
  EXPECT_GT(closed, driver.rfind("FT_Write")) << driver;
  EXPECT_NE(driver.find("released", closed), std::string::npos) << driver;
}

TEST_F(Broker, AnUnpluggedBoardIsUnreachableThenRefreshedInFull) {
  StartAgent("u1");
  PublishRetained("tablica/v1/u1/rates", ThreeRows);
  ASSERT_NE(AwaitRetained("tablica/v1/u1/status", StatusShowing(Digest(ThreeRows))).find("shown"),
            std::string::npos);
  std::ofstream(ScriptFile()) << "QVD2XX_DEVICES=\nQVD2XX_STATUS=FT_Write=4\n";
  const std::string changed = "1;4,12;4,22\n2;3,50;3,60\n3;5,00;5,10\n";
  PublishRetained("tablica/v1/u1/rates", changed);
  const std::string lost = AwaitRetained("tablica/v1/u1/status", R"(["nie znaleziono tablicy: )");
  EXPECT_NE(lost.find(R"("problems":["nie znaleziono tablicy: )"), std::string::npos) << lost;
  EXPECT_NE(lost.find(R"("state":"unreachable")"), std::string::npos)
      << lost << ReadFile(Log()) << ReadFile(DriverLog());
  const int before = Frames();
  std::remove(ScriptFile().c_str());
  EXPECT_NE(AwaitRetained("tablica/v1/u1/status", StatusShowing(Digest(changed))).find("shown"),
            std::string::npos)
      << ReadFile(Log());
  EXPECT_EQ(Frames() - before, 3);  // every row, not only the changed one
  EXPECT_TRUE(BoardShows({{"4,12", "4,22"}, {"3,50", "3,60"}, {"5,00", "5,10"}}));
}

TEST_F(Broker, ABrokerKilledMidSyncAndRestartedLeavesTheBoardInStep) {
  StartAgent("k1");
  PublishRetained("tablica/v1/k1/rates", ThreeRows);
  ASSERT_NE(AwaitRetained("tablica/v1/k1/status", StatusShowing(Digest(ThreeRows))).find("shown"),
            std::string::npos);
  const int before = Frames();
  const std::string next = "1;1,11;1,21\n2;2,22;2,32\n3;3,33;3,43\n";
  PublishRetained("tablica/v1/k1/rates", next);
  for (int i = 0; i < 200 && Frames() == before; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(100));  // the save after the change
  kill(broker_, SIGKILL);
  WaitExit(broker_, 5);
  StartBroker();
  EXPECT_NE(AwaitRetained("tablica/v1/k1/status", StatusShowing(Digest(next))).find("shown"),
            std::string::npos)
      << ReadFile(Log());
  EXPECT_TRUE(BoardShows({{"1,11", "1,21"}, {"2,22", "2,32"}, {"3,33", "3,43"}}));
}

// Counts the samples, every 100 ms, in which the board shows any row of
// these rates, until stopped.
class BoardSampler {
public:
  BoardSampler(const EmulatedBoard& board, std::vector<std::pair<std::string, std::string>> rows)
      : thread_([this, &board, rows] {
          while (sampling_) {
            if (board.ShowsAnyRowOf(rows)) ++samples_;
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
          }
        }) {}
  ~BoardSampler() { Stop(); }
  int Stop() {
    sampling_ = false;
    if (thread_.joinable()) thread_.join();
    return samples_;
  }

private:
  std::atomic<bool> sampling_{true};
  std::atomic<int> samples_{0};
  std::thread thread_;
};

// Headquarters' stamps: once the board has begun to show table B (serial
// 200), table A (serial 100) never reaches it, while the agent runs, after
// its restart, and after a kill -9 right after B's first frame, the stand-in
// for a power cut. The board is sampled every 100 ms throughout.
TEST_F(Broker, AnOlderStampedTableNeverReachesTheBoardAcrossRestartsAndAKill) {
  const std::string stateDir = folder_.Path() + "/state";
  ASSERT_EQ(mkdir(stateDir.c_str(), 0700), 0);
  const std::string rates = "tablica/v1/st/rates";
  const std::string status = "tablica/v1/st/status";
  const std::string b = "# tablica-hq stamp=200 at=2024-05-01T12:00:00.000Z by=hq\n"
                        "1;4,10;4,20\n2;3,50;3,60\n3;5,00;5,10\n";
  const std::string a = "# tablica-hq stamp=100 at=2024-05-01T11:00:00.000Z by=hq\n"
                        "1;1,11;1,21\n2;2,22;2,32\n3;3,33;3,43\n";
  const std::vector<std::pair<std::string, std::string>> rowsOfA = {
      {"1,11", "1,21"}, {"2,22", "2,32"}, {"3,33", "3,43"}};
  const std::string refused =
      R"x("problems":["tabela starsza niz pokazana (znacznik 100, pokazano 200)"])x";
  pid_t agent = StartAgent("st", {"--state-dir", stateDir});
  PublishRetained(rates, b);
  ASSERT_NE(AwaitRetained(status, StatusShowing(Digest(b))).find("shown"), std::string::npos)
      << ReadFile(Log());
  EXPECT_NE(AwaitRetained(status, R"("serial":200)").find(R"("serial":200)"), std::string::npos);
  EXPECT_EQ(ReadFile(stateDir + "/shown-serial"), "200\n");

  BoardSampler sampler(board_, rowsOfA);
  const int framesOfB = Frames();
  PublishRetained(rates, a);
  const std::string rejected = AwaitRetained(status, refused);
  EXPECT_NE(rejected.find(R"("state":"rejected")"), std::string::npos) << rejected;
  EXPECT_NE(rejected.find(R"("serial":200)"), std::string::npos) << rejected;
  std::this_thread::sleep_for(std::chrono::milliseconds(1000));
  EXPECT_EQ(Frames(), framesOfB) << ReadFile(Log());

  // Restarted on the same state, with A retained: no frame at all. The new
  // agent's status knows no row of the board.
  kill(agent, SIGTERM);
  ASSERT_EQ(WaitExit(agent, 10), 0) << ReadFile(Log());
  agent = StartAgent("st", {"--state-dir", stateDir});
  const std::string afresh = AwaitRetained(status, refused + R"(,"rows":[{"buying":null)");
  EXPECT_NE(afresh.find(R"("state":"rejected")"), std::string::npos) << afresh << ReadFile(Log());
  std::this_thread::sleep_for(std::chrono::milliseconds(1000));
  EXPECT_EQ(Frames(), framesOfB) << ReadFile(Log());

  // The operator's reset: the state removed, B shown again by a fresh
  // agent, which is killed the moment B's first frame has left; A is
  // published while it is down.
  kill(agent, SIGTERM);
  ASSERT_EQ(WaitExit(agent, 10), 0) << ReadFile(Log());
  ASSERT_EQ(std::remove((stateDir + "/shown-serial").c_str()), 0);
  PublishRetained(rates, b);
  agent = StartAgent("st", {"--state-dir", stateDir});
  for (int i = 0; i < 2000 && Frames() == framesOfB; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  kill(agent, SIGKILL);
  WaitExit(agent, 5);
  ASSERT_EQ(Frames(), framesOfB + 1) << ReadFile(Log());
  PublishRetained(rates, a);
  agent = StartAgent("st", {"--state-dir", stateDir});
  const std::string afterKill = AwaitRetained(status, refused + R"(,"rows":[{"buying":null)");
  EXPECT_NE(afterKill.find(R"("state":"rejected")"), std::string::npos)
      << afterKill << ReadFile(Log());
  std::this_thread::sleep_for(std::chrono::milliseconds(1000));
  EXPECT_EQ(Frames(), framesOfB + 1) << ReadFile(Log());
  EXPECT_EQ(sampler.Stop(), 0) << "the board showed a row of the older table";
}

// A TLS attempt that the other end ends before the handshake is done: the
// port refuses it, or something listening there closes it mid-handshake.
// Each is one failed attempt, logged, and the next comes after the back-off.
TEST_F(Broker, ATlsAttemptEndedMidHandshakeIsRetriedAfterTheBackOff) {
  const testing_support::LoopbackListener listener = testing_support::ListenOnLoopback(8);
  ASSERT_GE(listener.socket, 0);
  const int closing = listener.socket;
  // It takes the client's hello and, a while later, closes: the agent has
  // long been waiting for the answer by then.
  std::thread closer([closing] {
    for (int accepted = 0; (accepted = accept(closing, nullptr, nullptr)) >= 0;) {
      char hello[512];
      (void)!recv(accepted, hello, sizeof hello, 0);
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
      close(accepted);
    }
  });
  const std::vector<std::pair<std::string, int>> cases = {{"refused", FreePort()},
                                                          {"closed", listener.port}};
  for (const auto& [shop, port] : cases) {
    const std::string log = folder_.Path() + "/" + shop + ".log";
    const std::string broker = "mqtts://127.0.0.1:" + std::to_string(port);
    StartAgent(shop, {"--broker", broker}, log);
    std::string text;
    for (int i = 0; i < 40; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(250));
      text = ReadFile(log);
      // The first attempt at the start, then the next one, 1 s and more later.
      if (text.find("next attempt", text.find("next attempt") + 1) != std::string::npos) break;
    }
    const std::size_t failed = text.find("cannot reach " + broker + ": ");
    const std::size_t next = text.find("next attempt to reach " + broker + " in 1");
    const std::size_t second = text.find("next attempt to reach " + broker + " in 2", next);
    EXPECT_LT(failed, next) << shop << "\n" << text;
    EXPECT_NE(second, std::string::npos) << shop << "\n" << text;
  }
  shutdown(closing, SHUT_RDWR);
  closer.join();
  close(closing);
}

// The agent's user and system time so far, in clock ticks.
long CpuTicks(pid_t pid) {
  const std::string stat = ReadFile("/proc/" + std::to_string(pid) + "/stat");
  std::istringstream fields(stat.substr(stat.rfind(')') + 2));
  std::string field;
  long ticks = 0;
  for (int i = 3; i <= 15 && fields >> field; ++i) {
    if (i >= 14) ticks += std::stol(field);
  }
  return ticks;
}

// A broker whose accept queue is full: the agent's connection waits for the
// kernel's SYN retry, and then the handshake waits for an answer that does
// not come. The agent sends its hello once the connection is there and then
// sleeps until the answer or the keep-alive.
TEST_F(Broker, ATlsConnectionSlowToBeAcceptedSendsItsHelloAndWaitsIdle) {
  const testing_support::LoopbackListener listener = testing_support::ListenOnLoopback(0);
  ASSERT_GE(listener.socket, 0);
  const int slow = listener.socket;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(static_cast<std::uint16_t>(listener.port));
  const int filler = socket(AF_INET, SOCK_STREAM, 0);
  ASSERT_EQ(connect(filler, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  const pid_t agent =
      StartAgent("slow", {"--broker", "mqtts://127.0.0.1:" + std::to_string(listener.port)});
  for (int i = 0; i < 40 && ReadFile(Log()).find("state waiting") == std::string::npos; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(200));  // its SYN has been dropped
  close(accept(slow, nullptr, nullptr));
  const int held = accept(slow, nullptr, nullptr);  // after the agent's SYN retry
  ASSERT_GE(held, 0);
  pollfd hello{held, POLLIN, 0};
  ASSERT_EQ(poll(&hello, 1, 5000), 1) << ReadFile(Log());
  unsigned char record = 0;
  EXPECT_EQ(recv(held, &record, 1, 0), 1);
  EXPECT_EQ(record, 0x16) << "not a TLS handshake record";
  const long before = CpuTicks(agent);
  std::this_thread::sleep_for(std::chrono::seconds(2));
  // Busy, it would take the whole 2 s; waiting, next to nothing.
  EXPECT_LT(CpuTicks(agent) - before, sysconf(_SC_CLK_TCK) / 2) << ReadFile(Log());
  close(held);
  close(filler);
  close(slow);
}

// A CA of the chain, a broker certificate from it for 127.0.0.1 and
// localhost, one from it for another host, and a second CA.
TEST_F(Broker, OverTlsTheAgentRefusesABrokerOfAnotherCaOrHostAndKeepsItsPassword) {
  const std::string d = folder_.Path();
  const std::string make =
      "cd " + d +
      " && set -e; "
      "openssl req -x509 -newkey rsa:2048 -nodes -keyout ca.key -out ca.pem -days 2 -subj /CN=ca "
      "&& openssl req -x509 -newkey rsa:2048 -nodes -keyout other-ca.key -out other-ca.pem "
      "-days 2 -subj /CN=other-ca "
      "&& openssl req -newkey rsa:2048 -nodes -keyout broker.key -out broker.csr -subj /CN=broker "
      "&& printf 'subjectAltName=IP:127.0.0.1,DNS:localhost\\n' > here.ext "
      "&& printf 'subjectAltName=DNS:other.example\\n' > there.ext "
      "&& openssl x509 -req -in broker.csr -CA ca.pem -CAkey ca.key -CAcreateserial -days 2 "
      "-extfile here.ext -out here.pem "
      "&& openssl x509 -req -in broker.csr -CA ca.pem -CAkey ca.key -CAcreateserial -days 2 "
      "-extfile there.ext -out there.pem && echo made";
  ASSERT_EQ(CommandOutput("(" + make + ") 2>/dev/null"), "made\n");
  const int here = FreePort();
  const int there = FreePort();
  std::ofstream(d + "/tls.conf") << "per_listener_settings true\nuser root\n"
                                 << "listener " << here << " 127.0.0.1\nallow_anonymous true\n"
                                 << "certfile " << d << "/here.pem\nkeyfile " << d
                                 << "/broker.key\n"
                                 << "listener " << there << " 127.0.0.1\nallow_anonymous true\n"
                                 << "certfile " << d << "/there.pem\nkeyfile " << d
                                 << "/broker.key\n";
  const pid_t tls = testing_support::StartProcess({agent_built::Mosquitto, "-c", d + "/tls.conf"},
                                                  d + "/tls.log");
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  const std::string password = "tajne-haslo-7Qx";
  std::ofstream(d + "/password") << password << "\n";
  const auto startOver = [&](const std::string& shop, int port, const std::string& ca) {
    return StartAgent(shop,
                      {"--broker", "mqtts://127.0.0.1:" + std::to_string(port), "--cafile",
                       d + "/" + ca, "--username", shop, "--password-file", d + "/password"},
                      d + "/" + shop + ".log");
  };
  const pid_t good = startOver("g1", here, "ca.pem");
  const pid_t foreign = startOver("f1", here, "other-ca.pem");
  const pid_t misnamed = startOver("m1", there, "ca.pem");
  const auto awaitLog = [](const std::string& log, const std::string& part) {
    std::string text;
    for (int i = 0; i < 40 && text.find(part) == std::string::npos; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(250));
      text = ReadFile(log);
    }
    return text;
  };
  const std::string goodLog = awaitLog(d + "/g1.log", "connected to mqtts://");
  EXPECT_NE(goodLog.find("connected to mqtts://127.0.0.1"), std::string::npos) << goodLog;
  const std::string foreignLog = awaitLog(d + "/f1.log", "certificate is refused");
  EXPECT_NE(foreignLog.find("the broker's certificate is refused: unable to get local issuer"),
            std::string::npos)
      << foreignLog;
  // A refused certificate ends that attempt, not the agent's attempts.
  const std::string retriedLog = awaitLog(d + "/f1.log", "next attempt to reach");
  EXPECT_NE(retriedLog.find("next attempt to reach mqtts://127.0.0.1"), std::string::npos)
      << retriedLog;
  const std::string misnamedLog = awaitLog(d + "/m1.log", "verification failed");
  EXPECT_NE(misnamedLog.find("host name verification failed"), std::string::npos) << misnamedLog;
  EXPECT_EQ(foreignLog.find("connected to"), std::string::npos) << foreignLog;
  EXPECT_EQ(misnamedLog.find("connected to"), std::string::npos) << misnamedLog;
  for (const pid_t agent : {good, foreign, misnamed}) {
    std::string cmdline = ReadFile("/proc/" + std::to_string(agent) + "/cmdline");
    ASSERT_FALSE(cmdline.empty());
    EXPECT_EQ(cmdline.find(password), std::string::npos) << cmdline;
  }
  for (const char* shop : {"g1", "f1", "m1"}) {
    const std::string log = ReadFile(d + "/" + shop + ".log");
    EXPECT_EQ(log.find(password), std::string::npos) << log;
    // Nor the client id the password gives, which would tell a guess at it.
    EXPECT_EQ(log.find("tablica-agent-" + std::string(shop) + "-"), std::string::npos) << log;
  }
  kill(tls, SIGTERM);
  WaitExit(tls, 5);
}

// Two agents for one shop: the broker hands the session to whichever
// connected last, and each took it back at once, for ever. Each now says
// why once its sessions keep ending soon after their connect, and backs off.
TEST_F(Broker, TwoAgentsForOneShopSayWhyAndStopFightingAtOnce) {
  const std::string first = folder_.Path() + "/first.log";
  const std::string second = folder_.Path() + "/second.log";
  StartAgent("w1", {}, first);
  const EmulatedBoard other{folder_.Path() + "/other"};
  CommandOutput("mkdir -p " + other.folder);
  agents_.push_back(
      testing_support::StartProcess({agent_built::Agent, "--shop", "w1", "--rows", "3", "--broker",
                                     "mqtt://127.0.0.1:" + std::to_string(port_)},
                                    second, other.AgentEnvironment(agent_built::EmulatorDir)));
  const std::string told = "sessions in a row within 5 s of their connect: most likely another";
  const auto bothTold = [&] {
    return ReadFile(first).find(told) != std::string::npos &&
           ReadFile(second).find(told) != std::string::npos;
  };
  for (int i = 0; i < 80 && !bothTold(); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(250));
  }
  EXPECT_TRUE(bothTold()) << ReadFile(first) << "--\n" << ReadFile(second);
  EXPECT_NE(ReadFile(first).find("a second agent for shop w1"), std::string::npos)
      << ReadFile(first);
  // Each connect takes the session from the other. Fighting at once, they
  // took it 27 times in 30 s; backing off, their waits double from 2 s
  // towards a minute, and some 6 connects come in the 30 s after both said so.
  const auto connects = [&] {
    int count = 0;
    for (const std::string& log : {ReadFile(first), ReadFile(second)}) {
      for (auto at = log.find("connected to mqtt://"); at != std::string::npos;
           at = log.find("connected to mqtt://", at + 1)) {
        ++count;
      }
    }
    return count;
  };
  const int before = connects();
  std::this_thread::sleep_for(std::chrono::seconds(30));
  const int during = connects() - before;
  EXPECT_LE(during, 10) << ReadFile(first) << "--\n" << ReadFile(second);
  // Still fighting, not given up: both keep trying.
  EXPECT_GE(during, 1);
}

// What the agent reads at its start, each a file that hung it or filled its
// memory: each refused at once, naming the option, the file and why, before
// the agent opens anything.
TEST(AgentStart, EachBadFileIsRefusedAtOnceWithItsNameAndWhy) {
  const TemporaryFolder folder;
  const std::string d = folder.Path();
  const std::string make =
      "cd " + d +
      " && set -e; "
      "openssl req -x509 -newkey rsa:2048 -nodes -keyout s1.key -out s1.pem -days 2 -subj /CN=s1 "
      "&& openssl req -x509 -newkey rsa:2048 -nodes -keyout s2.key -out s2.pem -days 2 "
      "-subj /O=tablica/CN=s2 && echo made";
  ASSERT_EQ(CommandOutput("(" + make + ") 2>/dev/null"), "made\n");
  ASSERT_EQ(mkfifo((d + "/fifo").c_str(), 0600), 0);
  std::ofstream(d + "/big.conf") << std::string((1 << 20) + 1, '#');
  std::ofstream(d + "/empty");
  std::ofstream(d + "/nul.conf") << std::string("rows 3\0"
                                                "2\n",
                                                9);
  std::ofstream(d + "/bom.conf") << "\xEF\xBB\xBFrows 3\n";
  const std::string tls = "mqtts://127.0.0.1:" + std::to_string(FreePort());
  struct Case {
    std::vector<std::string> arguments;
    std::string said;  // empty: taken, the agent runs
  };
  const std::vector<Case> cases = {
      {{"--config", "/dev/zero"}, "/dev/zero: cannot read the config file: not a regular file"},
      {{"--config", d + "/fifo"}, d + "/fifo: cannot read the config file: not a regular file"},
      {{"--config", d}, d + ": cannot read the config file: Is a directory"},
      {{"--config", d + "/big.conf"}, "big.conf: cannot read the config file: larger than 1 MiB"},
      {{"--layout", "/dev/zero"}, "--layout /dev/zero: not a regular file"},
      {{"--username", "s1", "--password-file", "/dev/zero"},
       "--password-file /dev/zero: not a regular file"},
      {{"--username", "s1", "--password-file", d + "/fifo"},
       "--password-file " + d + "/fifo: not a regular file"},
      {{"--username", "s1", "--password-file", d + "/empty"},
       "--password-file " + d + "/empty: no password"},
      {{"--broker", tls, "--cafile", d + "/fifo"}, "--cafile " + d + "/fifo: not a regular file"},
      {{"--broker", tls, "--cert", "/dev/zero", "--key", d + "/s1.key"},
       "--cert /dev/zero: not a regular file"},
      {{"--broker", tls, "--cert", d + "/s1.pem", "--key", d + "/fifo"},
       "--key " + d + "/fifo: not a regular file"},
      // The broker would take it for shop s2.
      {{"--broker", tls, "--cert", d + "/s2.pem", "--key", d + "/s2.key"},
       "--cert " + d + "/s2.pem: the certificate's CN is 's2', not the shop's id 's1'"},
      {{"--config", d + "/nul.conf"}, "nul.conf: line 1: a NUL byte in the value of 'rows'"},
      {{"--config", d + "/bom.conf"}, ""},
  };
  for (const Case& bad : cases) {
    SCOPED_TRACE(testing::PrintToString(bad.arguments));
    std::vector<std::string> arguments = {agent_built::Agent, "--shop", "s1"};
    if (std::find(bad.arguments.begin(), bad.arguments.end(), "--broker") == bad.arguments.end()) {
      arguments.insert(arguments.end(),
                       {"--broker", "mqtt://127.0.0.1:" + std::to_string(FreePort())});
    }
    arguments.insert(arguments.end(), bad.arguments.begin(), bad.arguments.end());
    const std::string log = d + "/agent.log";
    const auto start = std::chrono::steady_clock::now();
    const pid_t agent = testing_support::StartProcess(arguments, log);
    if (bad.said.empty()) {
      std::string text;
      for (int i = 0; i < 40 && text.find("shop s1, board on") == std::string::npos; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        text = ReadFile(log);
      }
      EXPECT_NE(text.find("shop s1, board on"), std::string::npos) << text;
      kill(agent, SIGKILL);
      WaitExit(agent, 5);
      continue;
    }
    const int code = WaitExit(agent, 5);
    const auto took = std::chrono::steady_clock::now() - start;
    if (code < 0) {
      kill(agent, SIGKILL);
      WaitExit(agent, 5);
    }
    EXPECT_EQ(code, 2) << ReadFile(log);
    EXPECT_LT(took, testing_support::AtOnce);
    EXPECT_NE(ReadFile(log).find(bad.said), std::string::npos) << ReadFile(log);
  }
}

}  // namespace
