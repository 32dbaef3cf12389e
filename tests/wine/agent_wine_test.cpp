// tablica-agent.exe of both Windows builds under Wine, against a real
// mosquitto on loopback running the shipped examples/broker files with
// certificates from make-certs.sh: a board on the prefix's COM5 (a
// pseudo-terminal, read byte for byte) and one beside the emulated
// QVD2XX.DLL, a broker restart, the stops of the console (Ctrl+C) and of the
// service control manager, TLS refusals, a bad option, and an openssl.cnf
// planted where OpenSSL would look for one.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <regex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "board/frame.h"
#include "tests/agent_paths.h"
#include "tests/built_paths.h"
#include "tests/support/agent_run.h"
#include "tests/support/expected_text.h"
#include "tests/support/files.h"
#include "tests/support/mosquitto_clients.h"
#include "tests/support/pseudo_terminal.h"
#include "tests/support/wine.h"
#include "tests/support/wine_fixture.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing_support::Outcome;
using testing_support::PseudoTerminal;
using testing_support::ReadFile;
using testing_support::Shell;
using testing_support::WaitExit;
using testing_support::WindowsPath;
using Clock = std::chrono::steady_clock;

const std::string Agent = "tablica-agent.exe";
const std::string Shipped = std::string(TABLICA_SOURCE_DIR) + "/examples/broker/";
const std::string Shop = "shop-1";
const std::string Rates = "tablica/v1/shop-1/rates";
const std::string Status = "tablica/v1/shop-1/status";
const std::string Online = "tablica/v1/shop-1/online";
// Where the builds' OpenSSL looks for its openssl.cnf (its --openssldir),
// in the prefix.
const fs::path PlantedConfig =
    fs::path(built::WinePrefix) / "drive_c/Program Files/tablica/ssl/openssl.cnf";

using Rows = std::vector<std::pair<std::string, std::string>>;
const std::string ThreeRows = "1;4,10;4,20\n2;3,50;3,60\n3;5,00;5,10\n";
const Rows ThreeRowsShown = {{"4,10", "4,20"}, {"3,50", "3,60"}, {"5,00", "5,10"}};

std::string Frame(int row, const std::string& buying, const std::string& selling) {
  const board::BoardFrame frame = board::RatesFrame(row, buying, selling);
  return {frame.begin(), frame.end()};
}

// The frames of rows 1 to 3 in row order, blank where the rows end.
std::string FramesOf(const Rows& rows) {
  std::string frames;
  for (int row = 1; row <= 3; ++row) {
    const auto index = static_cast<std::size_t>(row - 1);
    const auto rates = index < rows.size() ? rows[index] : std::pair<std::string, std::string>{};
    frames += Frame(row, rates.first, rates.second);
  }
  return frames;
}

// Everything the line gives within the time, or once it has given the bytes.
std::string ReadUpTo(const PseudoTerminal& pty, std::size_t bytes, std::chrono::seconds within) {
  std::string arrived;
  const auto until = Clock::now() + within;
  while (arrived.size() < bytes && Clock::now() < until) arrived += pty.ReadArrived(100);
  return arrived;
}

// Points COM5 at this pseudo-terminal.
void MapCom5(const PseudoTerminal& pty) {
  const fs::path link = fs::path(built::WinePorts) / "com5";
  fs::remove(link);
  fs::create_symlink(pty.SlavePath(), link);
}

void Replace(std::string& text, const std::string& from, const std::string& to) {
  for (auto at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
}

// The parts of a status that say the board shows this payload in full.
testing::AssertionResult ShowsInFull(const std::string& status, const std::string& digest) {
  for (const std::string& part :
       {std::string(R"("state":"shown")"), R"("shown":")" + digest + '"'}) {
    if (status.find(part) == std::string::npos) {
      return testing::AssertionFailure() << "no " << part << " in " << status;
    }
  }
  return testing::AssertionSuccess();
}

// A broker run from the shipped mosquitto.conf, its files in one folder
// (certificates, acl files, an empty password file) and its three
// listeners on free loopback ports.
struct ShippedBroker {
  std::string files;
  int shopPort = 0;
  int hqPort = 0;
  pid_t pid = -1;
};

// Starts the run in a process group of its own, the group that ends it: for
// the x86 build wine64's child start.exe starts the 32-bit loader outside
// its own children but in this group.
pid_t StartInGroup(const testing_support::Invocation& run, const std::string& log, int input = -1) {
  const pid_t pid = fork();
  if (pid == 0) {
    setpgid(0, 0);
    for (const std::string& setting : run.environment) putenv(strdup(setting.c_str()));
    std::vector<char*> argv = {const_cast<char*>(run.executable.c_str())};
    for (const std::string& argument : run.arguments)
      argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);
    const int null = open("/dev/null", O_RDWR);
    dup2(input >= 0 ? input : null, 0);
    dup2(null, 1);
    const int logged = open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_APPEND, 0644);
    dup2(logged, 2);
    execv(argv[0], argv.data());
    _exit(127);
  }
  setpgid(pid, pid);
  return pid;
}

using testing_support::Accepts;

// Whether the process has this file open.
bool Holds(pid_t pid, const std::string& file) {
  const fs::path descriptors = "/proc/" + std::to_string(pid) + "/fd";
  std::error_code error;
  for (const auto& entry : fs::directory_iterator(descriptors, error)) {
    if (fs::read_symlink(entry.path(), error) == file) return true;
  }
  return false;
}

// The processes whose command line holds the text.
std::vector<pid_t> ProcessesNaming(const std::string& text) {
  std::vector<pid_t> found;
  for (const auto& entry : fs::directory_iterator("/proc")) {
    const std::string name = entry.path().filename();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    if (ReadFile(entry.path() / "cmdline").find(text) != std::string::npos)
      found.push_back(std::stoi(name));
  }
  return found;
}

// The process group a process is in, from /proc.
pid_t GroupOf(pid_t pid) {
  const std::string stat = ReadFile("/proc/" + std::to_string(pid) + "/stat");
  const auto end = stat.rfind(')');
  if (end == std::string::npos) return -1;
  char state = 0;
  int parent = 0, group = 0;
  if (std::sscanf(stat.c_str() + end + 1, " %c %d %d", &state, &parent, &group) != 3) return -1;
  return group;
}

class AgentUnderWine : public testing_support::WineCase {
protected:
  void SetUp() override {
    WineCase::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    ASSERT_TRUE(fs::exists(Built(Agent))) << Built(Agent) << " is not built";
    dir_ = Folder().string();
    MakeCertificates(dir_, {"ca", "broker localhost 127.0.0.1", "client hq", "client " + Shop});
    broker_ = StartShippedBroker(dir_, "tls_version tlsv1.2");
  }

  void TearDown() override {
    if (serviceMade_) {
      // The service control manager starts it outside the test's process
      // groups; one that did not stop would keep its name from the next run.
      Run("sc", {"stop", "tablica-agent"});
      for (const pid_t pid : ProcessesNaming(WindowsPath(dir_))) kill(pid, SIGKILL);
      Run("sc", {"delete", "tablica-agent"});
    }
    for (const pid_t group : groups_) {
      kill(-group, SIGKILL);
      WaitExit(group, 5);
    }
    for (const pid_t broker : brokers_) {
      kill(broker, SIGKILL);
      WaitExit(broker, 5);
    }
    if (planted_) fs::remove_all(PlantedConfig.parent_path().parent_path());
  }

  void MakeCertificates(const std::string& folder, const std::vector<std::string>& kinds) {
    for (const std::string& kind : kinds) {
      const testing_support::Ran made =
          Shell("bash " + Shipped + "make-certs.sh " + folder + " " + kind);
      ASSERT_EQ(made.exitCode, 0) << made.output;
    }
  }

  // The shipped broker with the certificates in this folder, its shops'
  // listeners at this TLS version.
  ShippedBroker StartShippedBroker(const std::string& files, const std::string& tlsVersion) {
    ShippedBroker broker{files, testing_support::FreePort(), testing_support::FreePort()};
    std::string config = ReadFile(Shipped + "mosquitto.conf");
    Replace(config, "/etc/mosquitto/tablica", files);
    Replace(config, "\npersistence_location /var/lib/mosquitto/tablica/\n",
            "\npersistence_location " + files + "/data/\n");
    Replace(config, "\nlistener 8883\n",
            "\nlistener " + std::to_string(broker.shopPort) + " 127.0.0.1\n");
    Replace(config, "\nlistener 8884\n",
            "\nlistener " + std::to_string(testing_support::FreePort()) + " 127.0.0.1\n");
    Replace(config, "\nlistener 8885\n",
            "\nlistener " + std::to_string(broker.hqPort) + " 127.0.0.1\n");
    Replace(config, "\ntls_version tlsv1.2\n", "\n" + tlsVersion + "\n");
    fs::create_directories(files + "/data");
    std::ofstream(files + "/mosquitto.conf") << config << "\nuser root\n";
    for (const char* acl : {"acl", "console-acl"}) {
      if (!fs::exists(files + "/" + acl)) fs::copy_file(Shipped + acl, files + "/" + acl);
    }
    std::ofstream(files + "/passwords", std::ios::app);
    Restart(broker);
    return broker;
  }

  void Restart(ShippedBroker& broker) {
    broker.pid = testing_support::StartProcess(
        {agent_built::Mosquitto, "-c", broker.files + "/mosquitto.conf"},
        broker.files + "/mosquitto.log");
    brokers_.push_back(broker.pid);
    for (int i = 0; i < 200 && !Accepts(broker.hqPort); ++i) std::this_thread::sleep_for(25ms);
  }

  // One of mosquitto's clients as headquarters' tools run it, on hq's listener.
  testing_support::Ran Hq(const ShippedBroker& broker, const std::string& client,
                          const std::string& arguments) const {
    return Shell(client + " -h 127.0.0.1 -p " + std::to_string(broker.hqPort) + " --cafile " +
                     dir_ + "/ca.crt --cert " + dir_ + "/hq.crt --key " + dir_ + "/hq.key " +
                     arguments,
                 "2>/dev/null");
  }

  std::string Retained(const std::string& topic) const {
    return Hq(broker_, "mosquitto_sub", "-t " + topic + " -C 1 -W 1").output;
  }

  // Waits for the retained value to hold the text; the last value read. The
  // x86 build under qemu-user takes seconds to start and to shake hands.
  std::string AwaitRetained(const std::string& topic, const std::string& part,
                            std::chrono::seconds within = 40s) const {
    std::string value;
    for (const auto until = Clock::now() + within; Clock::now() < until;
         std::this_thread::sleep_for(250ms)) {
      value = Retained(topic);
      if (value.find(part) != std::string::npos) break;
    }
    return value;
  }

  void Publish(const std::string& table) {
    std::ofstream(dir_ + "/table", std::ios::binary) << table;
    Hq(broker_, "mosquitto_pub", "-t " + Rates + " -r -q 1 -f " + dir_ + "/table");
  }

  std::string Digest(const std::string& payload) const {
    return testing_support::Sha256Of(payload, dir_ + "/digested");
  }

  // The agent's options for the shop on COM5, the USB board or any port,
  // against the shops' listener of this broker, trusting this CA.
  std::vector<std::string> Options(const std::string& port, const ShippedBroker& broker,
                                   const std::string& ca) const {
    return {"--shop",   Shop,
            "--rows",   "3",
            "--port",   port,
            "--broker", "mqtts://127.0.0.1:" + std::to_string(broker.shopPort),
            "--cafile", WindowsPath(ca),
            "--cert",   WindowsPath(dir_ + "/" + Shop + ".crt"),
            "--key",    WindowsPath(dir_ + "/" + Shop + ".key")};
  }
  std::vector<std::string> Options(const std::string& port) const {
    return Options(port, broker_, dir_ + "/ca.crt");
  }

  // Starts the exe on the console, its standard error into the log.
  pid_t StartAgent(const fs::path& exe, const std::vector<std::string>& options,
                   const std::string& log, std::vector<std::string> environment = {}) {
    const pid_t pid = StartInGroup(WineInvocation(exe, options, std::move(environment)), log);
    groups_.push_back(pid);
    return pid;
  }

  // The process that runs the exe: wine64's own for the x86_64 build; for
  // the x86 build, the 32-bit loader that start.exe, wine64's child, starts
  // in the same process group.
  pid_t WindowsProcess(pid_t started) const {
    if (!GetParam().is32Bit) return started;
    for (int i = 0; i < 100; ++i) {
      // start.exe names the exe by its path on this machine, the 32-bit
      // loader by its Windows path.
      for (const pid_t pid : ProcessesNaming("\\" + Agent)) {
        if (GroupOf(pid) == started) return pid;
      }
      std::this_thread::sleep_for(100ms);
    }
    return -1;
  }

  // Waits for the log to hold the text; the log as last read.
  static std::string AwaitLog(const std::string& log, const std::string& part,
                              std::chrono::seconds within = 40s) {
    std::string text;
    for (const auto until = Clock::now() + within; Clock::now() < until;
         std::this_thread::sleep_for(250ms)) {
      text = ReadFile(log);
      if (text.find(part) != std::string::npos) break;
    }
    return text;
  }

  // A user's tablica.exe run on COM5, and what it put on the line.
  std::pair<Outcome, std::string> TablicaOnCom5(const PseudoTerminal& pty) {
    const Outcome run = Run(Built("tablica.exe"), {"4", "5", "1", "2"});
    return {run, pty.ReadArrived(200)};
  }

  std::string dir_;
  ShippedBroker broker_;
  std::vector<pid_t> groups_;
  std::vector<pid_t> brokers_;
  bool serviceMade_ = false;
  bool planted_ = false;
};

const std::string Row5Frame = Frame(5, "1", "2");

TEST_P(AgentUnderWine, OnComATableArrivesByteForByteAChangedRowAsOneFrameAndABadTableAsNone) {
  PseudoTerminal pty;
  MapCom5(pty);
  Publish(ThreeRows);
  const std::string log = dir_ + "/agent.log";
  StartAgent(Built(Agent), Options("4"), log);
  EXPECT_EQ(ReadUpTo(pty, 33, 60s), FramesOf(ThreeRowsShown)) << ReadFile(log);
  EXPECT_TRUE(ShowsInFull(AwaitRetained(Status, R"("state":"shown")"), Digest(ThreeRows)));

  const std::string changed = "1;4,10;4,20\n2;3,55;3,60\n3;5,00;5,10\n";
  Publish(changed);
  EXPECT_EQ(ReadUpTo(pty, 11, 20s), Frame(2, "3,55", "3,60")) << ReadFile(log);
  EXPECT_TRUE(ShowsInFull(AwaitRetained(Status, Digest(changed)), Digest(changed)));
  EXPECT_EQ(pty.ReadArrived(1000), "");

  const std::string bad = "1;9,99;9,99\n2;zle;3,60\n";
  Publish(bad);
  const std::string rejected = AwaitRetained(Status, R"("state":"rejected")");
  EXPECT_NE(rejected.find(R"("problems":["tabela: linia 2: pole 2 (kupno): )"), std::string::npos)
      << rejected;
  EXPECT_NE(rejected.find(R"("target":")" + Digest(bad)), std::string::npos) << rejected;
  EXPECT_NE(rejected.find(R"("shown":")" + Digest(changed)), std::string::npos) << rejected;
  EXPECT_EQ(pty.ReadArrived(1500), "");
}

// The emulated driver beside the exe, then the broker killed and started
// again on what it saved: the table published after its return reaches the
// board too.
TEST_P(AgentUnderWine, OverUsbATableIsShownAndConfirmedAndOnePublishedAfterABrokerRestartToo) {
  const testing_support::EmulatedBoard board{dir_};
  const std::string log = dir_ + "/agent.log";
  const fs::path exe = Install(Agent, EmulatedDriver(testing_support::Bitness::Same));
  Publish(ThreeRows);
  StartAgent(exe, Options("USB"), log,
             {"QVD2XX_STATE=" + WindowsPath(board.StateFile()),
              "QVD2XX_LOG=" + WindowsPath(board.DriverLog())});
  EXPECT_TRUE(ShowsInFull(AwaitRetained(Status, R"("state":"shown")"), Digest(ThreeRows)))
      << ReadFile(log);
  EXPECT_TRUE(board.Shows(ThreeRowsShown, 3, ReadFile(log)));
  EXPECT_EQ(board.Frames(), 3);

  kill(broker_.pid, SIGKILL);
  WaitExit(broker_.pid, 5);
  EXPECT_NE(AwaitLog(log, "lost").find("lost"), std::string::npos) << ReadFile(log);
  Restart(broker_);
  const std::string next = "1;4,10;4,20\n2;3,50;3,60\n";
  Publish(next);
  EXPECT_TRUE(ShowsInFull(AwaitRetained(Status, Digest(next), 90s), Digest(next))) << ReadFile(log);
  EXPECT_TRUE(board.Shows({{"4,10", "4,20"}, {"3,50", "3,60"}}, 3, ReadFile(log)));
  EXPECT_EQ(Retained(Online), "1\n");
}

// Ctrl+C reaches a Wine process as SIGINT, which Wine turns into a
// CTRL_C_EVENT for the process's console control handlers.
TEST_P(AgentUnderWine, CtrlCSaysOfflineExitsZeroAndFreesThePort) {
  if (GetParam().is32Bit &&
      testing_support::How32BitWineRuns(built::Wine64) == testing_support::Runs32Bit::UnderQemu) {
    // Measured with a program of a few lines: a handler that wakes a WSAPoll,
    // as the agent's does, under qemu-user the poll never returns, not even
    // at its timeout; under Wine alone (x86_64) it returns at once.
    GTEST_SKIP() << "under qemu-user a SIGINT leaves the 32-bit Wine process's WSAPoll hanging, "
                    "so Ctrl+C cannot be shown for the x86 build on this machine";
  }
  PseudoTerminal pty;
  MapCom5(pty);
  const std::string log = dir_ + "/agent.log";
  const pid_t started = StartAgent(Built(Agent), Options("4"), log);
  ASSERT_EQ(AwaitRetained(Online, "1"), "1\n") << ReadFile(log);
  ASSERT_NE(AwaitRetained(Status, "waiting").find("waiting"), std::string::npos);
  const pid_t windowsProcess = WindowsProcess(started);
  ASSERT_GT(windowsProcess, 0);
  // Wine lets a second process open a COM port that one holds, so the hold
  // shows only as the open line.
  EXPECT_TRUE(Holds(windowsProcess, pty.SlavePath()));
  kill(windowsProcess, SIGINT);
  EXPECT_EQ(WaitExit(started, 30), 0) << ReadFile(log);
  EXPECT_NE(ReadFile(log).find("tablica-agent: stopping on Ctrl+C"), std::string::npos)
      << ReadFile(log);
  EXPECT_EQ(Retained(Online), "0\n");
  const auto [after, arrivedAfter] = TablicaOnCom5(pty);
  EXPECT_EQ(after.exitCode, 0) << after.err;
  EXPECT_EQ(arrivedAfter, Row5Frame);
}

// Wine ends the services of a prefix once its last user process has ended,
// so a cmd waiting on its standard input keeps them running meanwhile.
TEST_P(AgentUnderWine, TheServiceStopSaysOfflineAndFreesThePort) {
  PseudoTerminal pty;
  MapCom5(pty);
  int keeperInput[2];
  ASSERT_EQ(pipe(keeperInput), 0);
  groups_.push_back(StartInGroup(WineInvocation("cmd", {}), dir_ + "/keeper.log", keeperInput[0]));
  close(keeperInput[0]);
  const std::string state = dir_ + "/state";
  fs::create_directory(state);
  std::ofstream(dir_ + "/agent.conf")
      << "broker mqtts://127.0.0.1:" << broker_.shopPort << "\nshop " << Shop
      << "\nrows 3\nport 4\ncafile " << WindowsPath(dir_ + "/ca.crt") << "\ncert "
      << WindowsPath(dir_ + "/" + Shop + ".crt") << "\nkey "
      << WindowsPath(dir_ + "/" + Shop + ".key") << "\nstate-dir " << WindowsPath(state) << "\n";
  Publish(ThreeRows);
  const std::string command =
      WindowsPath(Built(Agent)) + " --service --config " + WindowsPath(dir_ + "/agent.conf");
  // One left by a run that was killed would keep the name.
  Run("sc", {"delete", "tablica-agent"});
  const Outcome made = Run("sc", {"create", "tablica-agent", "binPath=", command});
  ASSERT_EQ(made.exitCode, 0) << made.out << made.err;
  serviceMade_ = true;
  const Outcome started = Run("sc", {"start", "tablica-agent"});
  EXPECT_EQ(started.exitCode, 0) << started.out << started.err;
  EXPECT_EQ(ReadUpTo(pty, 33, 60s), FramesOf(ThreeRowsShown)) << ReadFile(state + "/agent.log");
  EXPECT_EQ(AwaitRetained(Online, "1"), "1\n");

  const Outcome stopped = Run("sc", {"stop", "tablica-agent"});
  EXPECT_EQ(stopped.exitCode, 0) << stopped.out << stopped.err;
  EXPECT_EQ(AwaitRetained(Online, "0"), "0\n") << ReadFile(state + "/agent.log");
  std::string query;
  for (int i = 0; i < 120 && query.find("STOPPED") == std::string::npos; ++i) {
    std::this_thread::sleep_for(250ms);
    query = Run("sc", {"query", "tablica-agent"}).out;
  }
  EXPECT_NE(query.find("STOPPED"), std::string::npos) << query;
  const std::string agentLog = ReadFile(state + "/agent.log");
  for (const char* line :
       {"tablica-agent: connected to mqtts://127.0.0.1:",
        "tablica-agent: stopping on the service's stop\r\n", "tablica-agent: stopped\r\n"}) {
    EXPECT_NE(agentLog.find(line), std::string::npos) << agentLog;
  }
  const auto [after, arrivedAfter] = TablicaOnCom5(pty);
  EXPECT_EQ(after.exitCode, 0) << after.err;
  EXPECT_EQ(arrivedAfter, Row5Frame);

  const Outcome deleted = Run("sc", {"delete", "tablica-agent"});
  EXPECT_EQ(deleted.exitCode, 0) << deleted.out << deleted.err;
  close(keeperInput[1]);
}

// Another CA, from make-certs.sh run elsewhere, and a broker certificate of
// the chain's own CA for another host.
TEST_P(AgentUnderWine, ABrokerOfAnotherCaOrHostIsRefusedWithTheReason) {
  MakeCertificates(dir_ + "/other-ca", {"ca"});
  const std::string there = dir_ + "/there";
  fs::create_directory(there);
  for (const char* file : {"ca.crt", "ca.key"})
    fs::copy_file(dir_ + "/" + file, there + "/" + file);
  MakeCertificates(there, {"broker other.example"});
  const ShippedBroker elsewhere = StartShippedBroker(there, "tls_version tlsv1.2");
  const std::string foreign = dir_ + "/foreign.log";
  const std::string misnamed = dir_ + "/misnamed.log";
  StartAgent(Built(Agent), Options("USB", broker_, dir_ + "/other-ca/ca.crt"), foreign);
  StartAgent(Built(Agent), Options("USB", elsewhere, dir_ + "/ca.crt"), misnamed);
  const std::string foreignLog = AwaitLog(foreign, "next attempt");
  // The shipped broker sends the chain's CA with its certificate.
  EXPECT_NE(foreignLog.find("the broker's certificate is refused: self-signed certificate in "
                            "certificate chain"),
            std::string::npos)
      << foreignLog;
  const std::string misnamedLog = AwaitLog(misnamed, "next attempt");
  EXPECT_NE(misnamedLog.find("host name verification failed"), std::string::npos) << misnamedLog;
  for (const std::string& text : {foreignLog, misnamedLog}) {
    EXPECT_EQ(text.find("connected to"), std::string::npos) << text;
  }
  EXPECT_EQ(Retained(Online), "");
}

TEST_P(AgentUnderWine, ABadOptionEndsWithExit2AndSaysWhy) {
  const std::pair<std::vector<std::string>, std::string> cases[] = {
      {{"--frobnicate"}, "tablica-agent: unknown option '--frobnicate'"},
      // A service logs into its state folder, so it needs one.
      {{"--service", "--shop", Shop, "--broker", "mqtt://127.0.0.1"}, "--state-dir"},
  };
  for (const auto& [arguments, says] : cases) {
    const Outcome run = Run(Built(Agent), arguments);
    EXPECT_EQ(run.exitCode, 2) << arguments[0] << ": " << run.err;
    EXPECT_NE(run.err.find(says), std::string::npos) << arguments[0] << ": " << run.err;
  }
}

// An openssl.cnf that caps TLS at 1.2, against a broker that speaks 1.3
// only, both at OPENSSL_CONF and at the builds' compiled-in OPENSSLDIR: the
// agent reads neither.
TEST_P(AgentUnderWine, APlantedOpensslCnfChangesNothing) {
  const std::string files = dir_ + "/modern";
  fs::create_directory(files);
  for (const char* file : {"ca.crt", "broker.crt", "broker.key"})
    fs::copy_file(dir_ + "/" + file, files + "/" + file);
  const ShippedBroker modern = StartShippedBroker(files, "tls_version tlsv1.3");
  const std::string cnf = dir_ + "/openssl.cnf";
  std::ofstream(cnf) << "openssl_conf = init\n[init]\nssl_conf = ssl\n[ssl]\n"
                        "system_default = tls12\n[tls12]\nMaxProtocol = TLSv1.2\n";
  // The file does what it says to an OpenSSL that reads it.
  const std::string handshake =
      "openssl s_client -connect 127.0.0.1:" + std::to_string(modern.shopPort) + " -CAfile " +
      dir_ + "/ca.crt -cert " + dir_ + "/hq.crt -key " + dir_ + "/hq.key </dev/null";
  EXPECT_EQ(Shell(handshake).exitCode, 0);
  const testing_support::Ran capped = Shell("OPENSSL_CONF=" + cnf + " " + handshake);
  EXPECT_NE(capped.exitCode, 0);
  EXPECT_NE(capped.output.find("protocol version"), std::string::npos) << capped.output;

  fs::create_directories(PlantedConfig.parent_path());
  planted_ = true;
  fs::copy_file(cnf, PlantedConfig);
  const std::string log = dir_ + "/agent.log";
  StartAgent(Built(Agent), Options("USB", modern, dir_ + "/ca.crt"), log,
             {"OPENSSL_CONF=" + WindowsPath(cnf)});
  const std::string connected = AwaitLog(log, "connected to");
  EXPECT_NE(connected.find("tablica-agent: connected to mqtts://127.0.0.1:" +
                           std::to_string(modern.shopPort)),
            std::string::npos)
      << connected;
  EXPECT_EQ(Hq(modern, "mosquitto_sub", "-t " + Online + " -C 1 -W 1").output, "1\n");
}

INSTANTIATE_TEST_SUITE_P(Builds, AgentUnderWine, testing::ValuesIn(testing_support::WindowsBuilds),
                         testing_support::BuildName);

}  // namespace
