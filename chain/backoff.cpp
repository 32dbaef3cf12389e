#include "chain/backoff.h"

#include <algorithm>

namespace chain {

std::int32_t ReconnectDelayMs(int failures, std::uint32_t random) {
  std::int32_t delay = FirstRetryMs;
  for (int i = 0; i < failures && delay < LastRetryMs; ++i) delay *= 2;
  delay = std::min(delay, LastRetryMs);
  const std::uint32_t spread = static_cast<std::uint32_t>(delay / 4) + 1;
  return delay + static_cast<std::int32_t>(random % spread);
}

}  // namespace chain
