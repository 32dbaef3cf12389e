#pragma once
// How a program of the chain reaches its broker, read from its command line
// and its config file as plain values: tablica-agent and tablica-hq take
// the same connection options by the same rules. Only LoadFile opens a
// file; the rest is handed a reader.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace chain {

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

// The whole text as a decimal from low to high; nothing else around it.
std::optional<std::int32_t> Decimal(std::string_view text, std::int32_t low, std::int32_t high);

// The rule that keeps a password out of ps and shell history, said where
// someone would try.
constexpr std::string_view NoPassword =
    "a password is never taken as an option: put it in a file and use --password-file";

struct Connection {
  std::string broker;
  // Every URL of --broker, in its order: the nodes of one broker cluster.
  // address is the first.
  std::vector<BrokerAddress> brokers;
  BrokerAddress address;
  std::string cafile;  // empty: the system's store
  std::string cert;
  std::string key;
  std::string username;
  std::string passwordFile;
  std::string config;
};

struct FileText {
  std::string text;
  std::string error;  // non-empty: unreadable, and why
};
using ReadFile = std::function<FileText(const std::string& path)>;

// No file a program of the chain reads at its start is ever near this size.
// Each is read whole, once, before anything is opened: a device named by
// mistake could be endless (/dev/zero would fill memory) and a FIFO would
// block the start for ever.
constexpr std::size_t FileBound = std::size_t{1} << 20;
// A regular file of at most FileBound, or why not.
FileText LoadFile(const std::string& path);

// Settings by the name they have in the config file, without the dashes.
using Settings = std::map<std::string, std::string, std::less<>>;
// Whether a name is one of the program's own options that take a value.
using OwnOption = std::function<bool(std::string_view name)>;

// broker, cafile, cert, key, username, password-file and config.
bool IsConnectionOption(std::string_view name);

struct SettingsReading {
  Connection connection;  // as given, not yet checked
  Settings own;           // the program's own, for it to check
  std::string error;      // non-empty: the config file is bad
};

// The command line's settings, config among them, over the config file when
// it names one: a line "name value" there, "#" starting a comment. The file
// may hold the connection's options and those own takes; the connection's
// are taken out, the rest left to the program.
SettingsReading ReadSettings(Settings command, const OwnOption& own, const ReadFile& read);

// --broker given and read into brokers and address; empty when good.
std::string BrokersProblem(Connection& connection);

// The login's options together and fit for the broker's scheme, and a user
// name that is id, the name the broker grants the program its topics by;
// empty when good.
std::string LoginProblem(const Connection& connection, std::string_view id);

}  // namespace chain
