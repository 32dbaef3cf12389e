#pragma once
// How long a program of the chain waits before it tries its broker again.
#include <cstdint>

namespace chain {

constexpr std::int32_t FirstRetryMs = 1000;
constexpr std::int32_t LastRetryMs = 60000;

// Doubles from 1 s with each failure in a row up to 60 s, plus up to a
// quarter more taken from random, so a thousand shops that lost the same
// broker do not all come back in the same second.
std::int32_t ReconnectDelayMs(int failures, std::uint32_t random);

}  // namespace chain
