#pragma once
// tablica-agent's options, from its command line and its config file, as
// plain values: the chain's connection options and the agent's own. Nothing
// here opens a file: the caller hands in a reader.
#include <cstdint>
#include <string>
#include <vector>

#include "board/facts.h"
#include "chain/connection.h"

namespace agent {

// A board of every row, unless --rows says it is shorter.
constexpr std::int32_t DefaultRows = board::LastRateRow;
constexpr std::int32_t DefaultRefreshSeconds = 3600;
// So that the refresh in milliseconds still fits a signed 32-bit count.
constexpr std::int32_t MaxRefreshSeconds = 2147483;

struct Options {
  bool help = false;
  bool version = false;
  // The broker, and how to log in to it, by the chain's own rules.
  chain::Connection connection;
  std::string shop;
  std::string port = "USB";
  std::int32_t rows = DefaultRows;
  std::int32_t refreshSeconds = DefaultRefreshSeconds;  // 0: never
  std::string layout;
  // Where the newest stamp shown is kept across restarts; empty: nowhere.
  std::string stateDir;
  bool service = false;  // run by Windows' service control manager
  std::string error;     // non-empty: the options are bad
};

// What the build's platform adds: --service on Windows, a switch of the
// command line alone (the service's own), which needs --state-dir for the
// service's log.
struct Platform {
  bool service = false;
};

// The command line after the program name, over the config file when one is
// named. "--name value" or "--name=value" on the command line, "name value"
// a line in the file, "#" starting a comment there.
Options ParseOptions(const std::vector<std::string>& arguments, const chain::ReadFile& read,
                     Platform platform = {});

// The default of --state-dir: the first folder of systemd's STATE_DIRECTORY
// (a colon-separated list; null when unset), else none.
std::string DefaultStateDir(const char* stateDirectory);

}  // namespace agent
