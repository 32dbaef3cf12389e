#pragma once
// The agent's one loop: the broker's socket, the timers and the board, with
// no thread of its own.
#include <string>

#include "agent/board_side.h"
#include "agent/options.h"
#include "rates/rates_file.h"

namespace agent {

struct Secrets {
  std::string password;  // from --password-file; never logged
};

// Runs until SIGTERM or SIGINT; returns the exit code. layout may be null:
// a table's rows are then numbers.
int RunAgent(const Options& options, const Secrets& secrets, const BoardSide& board,
             const rates::Layout* layout, const std::string& version);

}  // namespace agent
