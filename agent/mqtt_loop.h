#pragma once
// The agent's one loop: the broker's socket, the timers and the board, with
// no thread of its own.
#include <string>

#include "agent/board_side.h"
#include "agent/options.h"
#include "agent/sync.h"

namespace agent {

struct Secrets {
  std::string password;  // from --password-file; never logged
};

// Runs until SIGTERM or SIGINT; returns the exit code.
int RunAgent(const Options& options, const Secrets& secrets, const BoardSide& board,
             const TableReader& read, const std::string& version);

}  // namespace agent
