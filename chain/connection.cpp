#include "chain/connection.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cstring>

#include "os/files.h"
#include "os/input_file.h"

namespace chain {
namespace {

struct Named {
  std::string_view name;
  std::string Connection::*field;
};

// Every connection option but config, by the name it has in the config file.
const std::array<Named, 6> Fields{{
    {"broker", &Connection::broker},
    {"cafile", &Connection::cafile},
    {"cert", &Connection::cert},
    {"key", &Connection::key},
    {"username", &Connection::username},
    {"password-file", &Connection::passwordFile},
}};

std::string Connection::*FieldOf(std::string_view name) {
  for (const Named& named : Fields) {
    if (named.name == name) return named.field;
  }
  return nullptr;
}

std::string_view Trimmed(std::string_view text) {
  const auto first = text.find_first_not_of(" \t\r");
  if (first == std::string_view::npos) return {};
  const auto last = text.find_last_not_of(" \t\r");
  return text.substr(first, last - first + 1);
}

// The config file's settings; false with error set when bad.
bool ReadConfig(const std::string& path, std::string_view text, const OwnOption& own,
                Settings& settings, std::string& error) {
  // As Notepad saves UTF-8.
  if (text.starts_with("\xEF\xBB\xBF")) text.remove_prefix(3);
  int line = 0;
  while (!text.empty()) {
    ++line;
    const auto end = text.find('\n');
    std::string_view content = text.substr(0, end);
    text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
    content = Trimmed(content.substr(0, content.find('#')));
    if (content.empty()) continue;
    const auto blank = content.find_first_of(" \t");
    const std::string name(content.substr(0, blank));
    const std::string value(blank == std::string_view::npos ? std::string_view()
                                                            : Trimmed(content.substr(blank)));
    const std::string where = path + ": line " + std::to_string(line) + ": ";
    // Echoed, a NUL would end the message early or show as nothing at all.
    if (content.find('\0') != std::string_view::npos) {
      error = where + "a NUL byte in " +
              (name.find('\0') == std::string::npos ? "the value of " + Quoted(name)
                                                    : std::string("an option's name")) +
              ": not a text file";
      return false;
    }
    if (name == "password") {
      error = where + std::string(NoPassword);
      return false;
    }
    if (FieldOf(name) == nullptr && !own(name)) {
      error = where;
      error += "unknown option " + Quoted(name);
      return false;
    }
    if (value.empty()) {
      error = where + name + " needs a value";
      return false;
    }
    if (!settings.emplace(name, value).second) {
      error = where + name + " is given twice";
      return false;
    }
  }
  return true;
}

}  // namespace

std::optional<std::int32_t> Decimal(std::string_view text, std::int32_t low, std::int32_t high) {
  std::int32_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (text.empty() || error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  if (value < low || value > high) return std::nullopt;
  return value;
}

BrokerReading ParseBrokerUrl(std::string_view url) {
  BrokerReading reading;
  std::string_view rest;
  if (url.starts_with("mqtt://")) {
    rest = url.substr(7);
    reading.address = {false, {}, PlainMqttPort};
  } else if (url.starts_with("mqtts://")) {
    rest = url.substr(8);
    reading.address = {true, {}, TlsMqttPort};
  } else {
    reading.problem = Quoted(url) + " is neither mqtt://HOST[:PORT] nor mqtts://HOST[:PORT]";
    return reading;
  }
  if (rest.ends_with("/")) rest.remove_suffix(1);
  std::string_view host = rest;
  std::string_view port;
  if (rest.starts_with("[")) {
    const auto close = rest.find(']');
    if (close == std::string_view::npos) {
      reading.problem = "an IPv6 host needs its closing ']'";
      return reading;
    }
    host = rest.substr(1, close - 1);
    const std::string_view after = rest.substr(close + 1);
    if (!after.empty() && !after.starts_with(":")) {
      reading.problem = "only :PORT may follow the host";
      return reading;
    }
    if (!after.empty()) port = after.substr(1);
    if (after == ":") port = ":";
  } else if (const auto colon = rest.find(':'); colon != std::string_view::npos) {
    host = rest.substr(0, colon);
    port = rest.substr(colon + 1);
    if (port.empty()) port = ":";
  }
  if (host.empty()) {
    reading.problem = "the host is missing";
    return reading;
  }
  if (host.find_first_of("/?#@ ") != std::string_view::npos) {
    reading.problem = Quoted(host) + " is not a host: no path, user or query is taken";
    return reading;
  }
  if (!port.empty()) {
    const auto number = Decimal(port, 1, 65535);
    if (!number) {
      reading.problem = "the port must be a number from 1 to 65535";
      return reading;
    }
    reading.address.port = *number;
  }
  reading.address.host = std::string(host);
  return reading;
}

BrokerListReading ParseBrokerList(std::string_view urls) {
  BrokerListReading reading;
  while (true) {
    const auto comma = urls.find(',');
    const BrokerReading one = ParseBrokerUrl(Trimmed(urls.substr(0, comma)));
    if (!one.problem.empty()) {
      reading.problem = one.problem;
      return reading;
    }
    // One TLS setting serves every node the program may reach.
    if (!reading.addresses.empty() && one.address.tls != reading.addresses.front().tls) {
      reading.problem = "the URLs must be all mqtt:// or all mqtts://";
      return reading;
    }
    reading.addresses.push_back(one.address);
    if (comma == std::string_view::npos) return reading;
    urls.remove_prefix(comma + 1);
  }
}

bool IsShopId(std::string_view id) {
  if (id.empty() || id.size() > 64) return false;
  return std::all_of(id.begin(), id.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
  });
}

std::string PasswordFromFile(std::string_view text) {
  std::string_view line = text.substr(0, text.find('\n'));
  if (line.size() < text.size() && line.ends_with('\r')) line.remove_suffix(1);
  return std::string(line);
}

std::string Quoted(std::string_view value) {
  if (value.size() <= EchoedCharacters) return "'" + std::string(value) + "'";
  // Counted in UTF-8 characters, cut before a character, never inside one.
  std::size_t characters = 0;
  std::size_t at = 0;
  for (; at < value.size(); ++at) {
    const bool starts = (static_cast<unsigned char>(value[at]) & 0xC0) != 0x80;
    if (starts && characters++ == EchoedCharacters) break;
  }
  if (at == value.size()) return "'" + std::string(value) + "'";
  return "'" + std::string(value.substr(0, at)) + "'... (" + std::to_string(value.size()) +
         " bytes)";
}

FileText LoadFile(const std::string& path) {
  os::InputRead read = os::ReadRegularFile(path, FileBound);
  switch (read.failure) {
  case os::InputFailure::None:
    return {std::move(read.text), {}};
  case os::InputFailure::System:
    return {{}, os::ErrorText(read.error)};
  case os::InputFailure::NotAFile:
    return {{}, "not a regular file"};
  case os::InputFailure::TooLarge:
    return {{}, "larger than 1 MiB"};
  case os::InputFailure::Interrupted:
    break;
  }
  return {{}, "interrupted"};
}

bool IsConnectionOption(std::string_view name) {
  return name == "config" || FieldOf(name) != nullptr;
}

SettingsReading ReadSettings(Settings command, const OwnOption& own, const ReadFile& read) {
  SettingsReading reading;
  Settings merged;
  if (const auto config = command.find("config"); config != command.end()) {
    const std::string& path = config->second;
    reading.connection.config = path;
    const FileText file = read(path);
    if (!file.error.empty()) {
      reading.error = path + ": cannot read the config file: " + file.error;
      return reading;
    }
    if (!ReadConfig(path, file.text, own, merged, reading.error)) return reading;
    command.erase(config);
  }
  // The command line wins over the file.
  for (auto& [name, value] : command) merged[name] = value;
  for (auto& [name, value] : merged) {
    if (std::string Connection::*field = FieldOf(name)) {
      reading.connection.*field = value;
    } else {
      reading.own.emplace(name, value);
    }
  }
  return reading;
}

std::string BrokersProblem(Connection& connection) {
  if (connection.broker.empty()) return "--broker is required";
  const BrokerListReading brokers = ParseBrokerList(connection.broker);
  if (!brokers.problem.empty()) return "--broker: " + brokers.problem;
  connection.brokers = brokers.addresses;
  connection.address = brokers.addresses.front();
  return {};
}

std::string LoginProblem(const Connection& connection, std::string_view id) {
  if (connection.cert.empty() != connection.key.empty()) return "--cert and --key go together";
  if (connection.username.empty() != connection.passwordFile.empty()) {
    return "--username and --password-file go together";
  }
  if (!connection.cert.empty() && !connection.username.empty()) {
    return "--cert and --username are alternatives: give one of them";
  }
  // The broker grants a shop its topics by the name it logs in with: under
  // another name every publish would be dropped in silence, and the agent of
  // the shop so named would lose its session to this one.
  if (!connection.username.empty() && connection.username != id) {
    return "--username " + Quoted(connection.username) + " is not the shop's id " + Quoted(id) +
           ": a shop logs in under its own id (--shop)";
  }
  if (!connection.address.tls && (!connection.cafile.empty() || !connection.cert.empty())) {
    return "--cafile, --cert and --key need an mqtts:// broker";
  }
  return {};
}

}  // namespace chain
