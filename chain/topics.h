#pragma once
// The three topics of one shop under the chain's first protocol version.
#include <string>
#include <string_view>

namespace chain {

struct Topics {
  std::string rates;   // headquarters writes, the agent reads
  std::string status;  // the agent writes
  std::string online;  // the agent writes, and its last will
};

Topics TopicsOf(std::string_view shop);

}  // namespace chain
