#pragma once
// tablica-agent's options, from its command line and its config file, as
// plain values. Nothing here opens a file: the caller hands in a reader.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "board/facts.h"

namespace agent {

constexpr int PlainMqttPort = 1883;
constexpr int TlsMqttPort = 8883;

struct BrokerAddress {
  bool tls = false;
  std::string host;  // without the brackets of an IPv6 literal
  int port = 0;
};

struct BrokerReading {
  BrokerAddress address;
  std::string problem;  // non-empty: not a broker address
};

// mqtt://HOST[:PORT] or mqtts://HOST[:PORT], "[...]" around an IPv6 host.
BrokerReading ParseBrokerUrl(std::string_view url);

struct BrokerListReading {
  std::vector<BrokerAddress> addresses;
  std::string problem;  // non-empty: not a list of broker addresses
};

// One URL, or several separated by commas, all mqtt:// or all mqtts://.
BrokerListReading ParseBrokerList(std::string_view urls);

// 1 to 64 of a-z 0-9 - _: it becomes a topic level and a certificate's CN.
bool IsShopId(std::string_view id);

// The password is the file's first line; its line end is not part of it.
std::string PasswordFromFile(std::string_view text);

// A value as a message repeats it, in quotes: cut after 80 characters, so
// that a wrong file named as the config does not fill the log.
constexpr std::size_t EchoedCharacters = 80;
std::string Quoted(std::string_view value);

// A board of every row, unless --rows says it is shorter.
constexpr std::int32_t DefaultRows = board::LastRateRow;
constexpr std::int32_t DefaultRefreshSeconds = 3600;
// So that the refresh in milliseconds still fits a signed 32-bit count.
constexpr std::int32_t MaxRefreshSeconds = 2147483;

struct Options {
  bool help = false;
  bool version = false;
  std::string broker;
  // Every URL of --broker, in its order: the nodes of one broker cluster.
  // address is the first.
  std::vector<BrokerAddress> brokers;
  BrokerAddress address;
  std::string shop;
  std::string port = "USB";
  std::string cafile;  // empty: the system's store
  std::string cert;
  std::string key;
  std::string username;
  std::string passwordFile;
  std::int32_t rows = DefaultRows;
  std::int32_t refreshSeconds = DefaultRefreshSeconds;  // 0: never
  std::string layout;
  std::string config;
  std::string error;  // non-empty: the options are bad
};

struct FileText {
  std::string text;
  std::string error;  // non-empty: unreadable, and why
};
using ReadFile = std::function<FileText(const std::string& path)>;

// The command line after the program name, over the config file when one is
// named. "--name value" or "--name=value" on the command line, "name value"
// a line in the file, "#" starting a comment there.
Options ParseOptions(const std::vector<std::string>& arguments, const ReadFile& read);

}  // namespace agent
