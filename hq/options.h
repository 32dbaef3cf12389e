#pragma once
// tablica-hq's command lines as values. The connection options and their
// config file are the chain's, read by its rules as the agent's are.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "chain/connection.h"

namespace hq {

enum class Command { None, Serve, Publish, History, Pending, Cancel };

struct HqOptions {
  Command command = Command::None;
  bool help = false;
  std::string db;
  chain::Connection connection;  // Serve and Publish
  std::vector<std::string> shops;
  bool all = false;
  std::optional<std::int64_t> at;     // ms
  std::optional<std::int64_t> since;  // ms
  std::optional<std::int32_t> waitSeconds;
  std::string force;
  std::string file;
  double maxMove = 0.10;
  bool json = false;
  std::int64_t id = 0;
  std::string error;  // non-empty: bad options
};

HqOptions ParseHqOptions(const std::vector<std::string>& arguments, const chain::ReadFile& read);

}  // namespace hq
