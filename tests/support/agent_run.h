#pragma once
// Running tablica-agent, its broker and its emulated USB board as real
// processes: the pieces every test of the agent against a broker shares.
#include <gtest/gtest.h>
#include <sys/types.h>

#include <string>
#include <utility>
#include <vector>

namespace testing_support {

// A loopback TCP port that was free a moment ago.
int FreePort();

// Whether something accepts a TCP connection on that port of that address.
bool Accepts(int port, const std::string& host = "127.0.0.1");

// A socket listening on a free loopback port, for a test that plays a
// broker's part badly; -1 as its socket when it could not be made.
struct LoopbackListener {
  int socket = -1;
  int port = 0;
};
LoopbackListener ListenOnLoopback(int backlog);

using Environment = std::vector<std::pair<std::string, std::string>>;

// Starts the program with these arguments, its standard error into the log
// and its standard output discarded.
pid_t StartProcess(const std::vector<std::string>& arguments, const std::string& log,
                   const Environment& environment = {});

// The exit code, or 128 + the signal; -1 when it did not end in time.
int WaitExit(pid_t pid, int seconds);

// One shop's emulated board: the files the emulated driver keeps in a folder.
struct EmulatedBoard {
  std::string folder;

  std::string StateFile() const { return folder + "/board.state"; }
  std::string DriverLog() const { return folder + "/driver.log"; }
  // While this file holds "unplugged", the emulated driver finds no board.
  std::string ScriptFile() const { return folder + "/unplugged"; }

  // What an agent needs in its environment to drive this board.
  Environment AgentEnvironment(const std::string& emulatorDir) const;
  // The whole frames the board took, as the driver logged them.
  int Frames() const;
  // Waits up to 10 s for the board to show these rates in rows 1 to rowCount;
  // on failure, says what it shows and adds the context.
  testing::AssertionResult Shows(const std::vector<std::pair<std::string, std::string>>& rows,
                                 int rowCount, const std::string& context) const;
  // Whether the board shows any one of these rows now (rows[0] is row 1),
  // read once from its state file.
  bool ShowsAnyRowOf(const std::vector<std::pair<std::string, std::string>>& rows) const;
};

}  // namespace testing_support
