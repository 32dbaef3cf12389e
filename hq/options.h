#pragma once
// tablica-hq's command lines as values. The connection options and their
// config file are the agent's own, read by its rules.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "agent/options.h"

namespace hq {

enum class Command { None, Serve, Publish, History, Pending, Cancel };

struct HqOptions {
  Command command = Command::None;
  bool help = false;
  std::string db;
  agent::Options connection;  // Serve and Publish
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

HqOptions ParseHqOptions(const std::vector<std::string>& arguments, const agent::ReadFile& read);

}  // namespace hq
