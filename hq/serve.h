#pragma once
#include <string>

#include "hq/options.h"

namespace hq {

// The ledger until SIGTERM or SIGINT: 0, or 1 when it cannot serve (its
// database, or another ledger live).
int Serve(const HqOptions& options, const std::string& password);

// Hands a table to the ledger: 0 recorded and published (or held), 1
// refused, 2 bad file, 3 not confirmed within --wait, 4 no answer.
int PublishThroughLedger(const HqOptions& options, const std::string& password);

// history, pending, cancel: on the database alone.
int History(const HqOptions& options);
int Pending(const HqOptions& options);
int Cancel(const HqOptions& options);

}  // namespace hq
