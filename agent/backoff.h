#pragma once
// How long the agent waits before its next attempt to reach the broker: the
// chain's back-off, and the agent's own rule for two agents of one shop.
#include <cstdint>

#include "chain/backoff.h"

namespace agent {

// A broker takes a session over when another client connects with the same
// id: a second agent for the shop, or the shop's certificate used in two
// places. Each then loses its session within a second or so of its connect,
// for ever, at once, and only the broker's log says why. A session the
// broker ends this soon after its connect counts as lost early.
constexpr std::int64_t EarlyLossMs = 5000;
// This many lost early in a row: a fight, said once, and each further
// attempt waits as after as many failures more.
constexpr int FightLosses = 3;
// A session that lasts this long ends a fight: longer than any wait of the
// other agent's back-off, so the fight's own waits, past EarlyLossMs as they
// grow, do not end it.
constexpr std::int64_t SettledSessionMs = 2 * chain::LastRetryMs;

// The sessions lost early in a row, after one more lost after sessionMs.
int LostEarly(int before, std::int64_t sessionMs);

inline bool Fighting(int lostEarly) { return lostEarly >= FightLosses; }

// The wait before the next attempt: the longer of the failures' back-off
// and the fight's.
std::int32_t NextAttemptDelayMs(int failures, int lostEarly, std::uint32_t random);

}  // namespace agent
