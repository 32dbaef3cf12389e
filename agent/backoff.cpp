#include "agent/backoff.h"

#include <algorithm>

namespace agent {

std::int32_t ReconnectDelayMs(int failures, std::uint32_t random) {
  std::int32_t delay = FirstRetryMs;
  for (int i = 0; i < failures && delay < LastRetryMs; ++i) delay *= 2;
  delay = std::min(delay, LastRetryMs);
  const std::uint32_t spread = static_cast<std::uint32_t>(delay / 4) + 1;
  return delay + static_cast<std::int32_t>(random % spread);
}

int LostEarly(int before, std::int64_t sessionMs) {
  if (sessionMs < EarlyLossMs) return before + 1;
  // Once fighting, the other agent's waits grow past EarlyLossMs too.
  if (Fighting(before) && sessionMs < SettledSessionMs) return before + 1;
  return 0;
}

std::int32_t NextAttemptDelayMs(int failures, int lostEarly, std::uint32_t random) {
  const int fight = Fighting(lostEarly) ? lostEarly - FightLosses + 1 : 0;
  return ReconnectDelayMs(std::max(failures, fight), random);
}

}  // namespace agent
