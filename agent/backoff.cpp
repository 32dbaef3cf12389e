#include "agent/backoff.h"

#include <algorithm>

namespace agent {

int LostEarly(int before, std::int64_t sessionMs) {
  if (sessionMs < EarlyLossMs) return before + 1;
  // Once fighting, the other agent's waits grow past EarlyLossMs too.
  if (Fighting(before) && sessionMs < SettledSessionMs) return before + 1;
  return 0;
}

std::int32_t NextAttemptDelayMs(int failures, int lostEarly, std::uint32_t random) {
  const int fight = Fighting(lostEarly) ? lostEarly - FightLosses + 1 : 0;
  return chain::ReconnectDelayMs(std::max(failures, fight), random);
}

}  // namespace agent
