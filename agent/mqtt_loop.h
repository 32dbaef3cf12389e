#pragma once
// The agent's one loop: the broker's socket, the timers and the board, with
// no thread of its own.
#include <string>

#include "agent/options.h"
#include "agent/sync.h"

namespace agent {

struct Secrets {
  std::string password;  // from --password-file; never logged
};

// Runs until SIGTERM or SIGINT; returns the exit code.
// The board is the one --port names, held through board::Link.
int RunAgent(const Options& options, const Secrets& secrets, const TableReader& read,
             const std::string& version);

}  // namespace agent
