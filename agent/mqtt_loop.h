#pragma once
// The agent's one loop: the broker's socket, the timers and the board, with
// no thread of its own.
#include <string>

#include "agent/options.h"
#include "rates/rates_file.h"

namespace agent {

struct Secrets {
  std::string password;  // from --password-file; never logged
};

// Runs until SIGTERM or SIGINT; returns the exit code. layout may be null:
// a table's rows are then numbers. The board is the one --port names, held
// through board::Link.
int RunAgent(const Options& options, const Secrets& secrets, const rates::Layout* layout,
             const std::string& version);

}  // namespace agent
