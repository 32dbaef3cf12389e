#include "tests/support/agent_run.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdint>
#include <cstdlib>
#include <thread>

#include "board/display/board_state.h"
#include "board/frame.h"
#include "emulator/state_file.h"
#include "tests/support/files.h"

namespace testing_support {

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

bool Accepts(int port, const std::string& host) {
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  inet_pton(AF_INET, host.c_str(), &address.sin_addr);
  address.sin_port = htons(static_cast<std::uint16_t>(port));
  const bool connected = connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  close(fd);
  return connected;
}

LoopbackListener ListenOnLoopback(int backlog) {
  LoopbackListener listener;
  listener.socket = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  if (bind(listener.socket, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      listen(listener.socket, backlog) != 0 ||
      getsockname(listener.socket, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    close(listener.socket);
    return {};
  }
  listener.port = ntohs(address.sin_port);
  return listener;
}

pid_t StartProcess(const std::vector<std::string>& arguments, const std::string& log,
                   const Environment& environment) {
  const pid_t pid = fork();
  if (pid == 0) {
    for (const auto& [name, value] : environment) setenv(name.c_str(), value.c_str(), 1);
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

int WaitExit(pid_t pid, int seconds) {
  for (int i = 0; i < seconds * 20; ++i) {
    int status = 0;
    if (waitpid(pid, &status, WNOHANG) == pid) {
      return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return -1;
}

Environment EmulatedBoard::AgentEnvironment(const std::string& emulatorDir) const {
  return {{"LD_LIBRARY_PATH", emulatorDir},
          {"QVD2XX_STATE", StateFile()},
          {"QVD2XX_LOG", DriverLog()},
          {"QVD2XX_SCRIPT_FILE", ScriptFile()}};
}

int EmulatedBoard::Frames() const {
  const std::string log = ReadFile(DriverLog());
  int frames = 0;
  for (std::size_t at = log.find("FT_Write "); at != std::string::npos;
       at = log.find("FT_Write ", at + 1)) {
    if (log.find(" -> 0 written=11", at) < log.find('\n', at)) ++frames;
  }
  return frames;
}

testing::AssertionResult
EmulatedBoard::Shows(const std::vector<std::pair<std::string, std::string>>& rows, int rowCount,
                     const std::string& context) const {
  board::display::BoardState expected;
  for (int i = 0; i < rowCount; ++i) {
    const auto index = static_cast<std::size_t>(i);
    const auto rates = index < rows.size() ? rows[index] : std::pair<std::string, std::string>{};
    const board::BoardFrame frame = board::RatesFrame(i + 1, rates.first, rates.second);
    board::display::ApplyFrame(expected, frame.data());
  }
  board::display::BoardState shown;
  for (int i = 0; i < 40; ++i) {
    shown = emulator::LoadBoardState(StateFile());
    if (shown.cells == expected.cells) return testing::AssertionSuccess();
    std::this_thread::sleep_for(std::chrono::milliseconds(250));
  }
  return testing::AssertionFailure() << "the board shows\n"
                                     << board::display::DrawBoard(shown) << "not\n"
                                     << board::display::DrawBoard(expected) << context;
}

bool EmulatedBoard::ShowsAnyRowOf(
    const std::vector<std::pair<std::string, std::string>>& rows) const {
  const board::display::BoardState shown = emulator::LoadBoardState(StateFile());
  for (std::size_t i = 0; i < rows.size(); ++i) {
    board::display::BoardState expected;
    const int row = static_cast<int>(i) + 1;
    board::display::ApplyFrame(expected,
                               board::RatesFrame(row, rows[i].first, rows[i].second).data());
    if (shown.cells[i] == expected.cells[i]) return true;
  }
  return false;
}

}  // namespace testing_support
