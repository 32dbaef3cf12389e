#include "agent/options.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <map>

#include "app/arguments.h"

namespace agent {
namespace {

struct Named {
  std::string_view name;
  std::string Options::*field;
};

// Every option that takes a value, by the name it has in the config file.
const std::array<Named, 12> Texts{{
    {"broker", &Options::broker},
    {"shop", &Options::shop},
    {"port", &Options::port},
    {"cafile", &Options::cafile},
    {"cert", &Options::cert},
    {"key", &Options::key},
    {"username", &Options::username},
    {"password-file", &Options::passwordFile},
    {"layout", &Options::layout},
    {"state-dir", &Options::stateDir},
    {"rows", nullptr},
    {"refresh", nullptr},
}};

bool TakesValue(std::string_view name) {
  return name == "config" || std::any_of(Texts.begin(), Texts.end(),
                                         [name](const Named& named) { return named.name == name; });
}

// The rule that keeps a password out of ps and shell history, said where
// someone would try.
constexpr std::string_view NoPassword =
    "a password is never taken as an option: put it in a file and use --password-file";

using Settings = std::map<std::string, std::string, std::less<>>;

std::string_view Trimmed(std::string_view text) {
  const auto first = text.find_first_not_of(" \t\r");
  if (first == std::string_view::npos) return {};
  const auto last = text.find_last_not_of(" \t\r");
  return text.substr(first, last - first + 1);
}

// The command line's settings; false with options.error set when bad.
bool ReadCommandLine(const std::vector<std::string>& arguments, Settings& settings,
                     Options& options) {
  for (std::size_t i = 0; i < arguments.size(); ++i) {
    const std::string& word = arguments[i];
    if (word == "-h" || word == "--help") {
      options.help = true;
      continue;
    }
    if (word == "--version") {
      options.version = true;
      continue;
    }
    if (word.size() < 3 || word.compare(0, 2, "--") != 0) {
      options.error = "unexpected argument " + Quoted(word);
      return false;
    }
    const auto equals = word.find('=');
    const std::string name = word.substr(2, equals == std::string::npos ? equals : equals - 2);
    if (name == "password") {
      options.error = std::string(NoPassword);
      return false;
    }
    if (!TakesValue(name)) {
      options.error = "unknown option " + Quoted("--" + name);
      return false;
    }
    std::string value;
    if (equals != std::string::npos) {
      value = word.substr(equals + 1);
    } else if (i + 1 < arguments.size()) {
      value = arguments[++i];
    } else {
      options.error = "--" + name + " needs a value";
      return false;
    }
    if (!settings.emplace(name, value).second) {
      options.error = "--" + name + " is given twice";
      return false;
    }
  }
  return true;
}

// The config file's settings; false with options.error set when bad.
bool ReadConfig(const std::string& path, std::string_view text, Settings& settings,
                Options& options) {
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
      options.error = where + "a NUL byte in " +
                      (name.find('\0') == std::string::npos ? "the value of " + Quoted(name)
                                                            : std::string("an option's name")) +
                      ": not a text file";
      return false;
    }
    if (name == "password") {
      options.error = where + std::string(NoPassword);
      return false;
    }
    if (name == "config" || !TakesValue(name)) {
      options.error = where;
      options.error += "unknown option " + Quoted(name);
      return false;
    }
    if (value.empty()) {
      options.error = where + name + " needs a value";
      return false;
    }
    if (!settings.emplace(name, value).second) {
      options.error = where + name + " is given twice";
      return false;
    }
  }
  return true;
}

std::optional<std::int32_t> Decimal(std::string_view text, std::int32_t low, std::int32_t high) {
  std::int32_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (text.empty() || error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  if (value < low || value > high) return std::nullopt;
  return value;
}

std::string Check(Options& options, const Settings& settings) {
  for (const Named& named : Texts) {
    const auto found = settings.find(named.name);
    if (found != settings.end() && named.field != nullptr) options.*named.field = found->second;
  }
  if (const auto rows = settings.find("rows"); rows != settings.end()) {
    const auto value = Decimal(rows->second, 1, DefaultRows);
    if (!value) return "--rows must be a number from 1 to 32, not " + Quoted(rows->second);
    options.rows = *value;
  }
  if (const auto refresh = settings.find("refresh"); refresh != settings.end()) {
    const auto value = Decimal(refresh->second, 0, MaxRefreshSeconds);
    if (!value) {
      return "--refresh must be a number of seconds from 0 to " +
             std::to_string(MaxRefreshSeconds) + ", not " + Quoted(refresh->second);
    }
    options.refreshSeconds = *value;
  }
  if (options.broker.empty()) return "--broker is required";
  const BrokerListReading brokers = ParseBrokerList(options.broker);
  if (!brokers.problem.empty()) return "--broker: " + brokers.problem;
  options.brokers = brokers.addresses;
  options.address = brokers.addresses.front();
  if (options.shop.empty()) return "--shop is required";
  if (!IsShopId(options.shop)) {
    return "--shop must be 1 to 64 of a-z 0-9 - _, not " + Quoted(options.shop);
  }
  if (app::ParsePort(options.port) < 0) {
    return "--port must be as tablica's first argument (USB, -1 or n), not " + Quoted(options.port);
  }
  if (options.cert.empty() != options.key.empty()) return "--cert and --key go together";
  if (options.username.empty() != options.passwordFile.empty()) {
    return "--username and --password-file go together";
  }
  if (!options.cert.empty() && !options.username.empty()) {
    return "--cert and --username are alternatives: give one of them";
  }
  // The broker grants a shop its topics by the name it logs in with: under
  // another name every publish would be dropped in silence, and the agent of
  // the shop so named would lose its session to this one.
  if (!options.username.empty() && options.username != options.shop) {
    return "--username " + Quoted(options.username) + " is not the shop's id " +
           Quoted(options.shop) + ": a shop logs in under its own id (--shop)";
  }
  if (!options.address.tls && (!options.cafile.empty() || !options.cert.empty())) {
    return "--cafile, --cert and --key need an mqtts:// broker";
  }
  return {};
}

}  // namespace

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
    // One TLS setting serves every node the agent may reach.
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

std::string DefaultStateDir(const char* stateDirectory) {
  if (stateDirectory == nullptr) return {};
  const std::string_view folders(stateDirectory);
  return std::string(folders.substr(0, folders.find(':')));
}

Options ParseOptions(const std::vector<std::string>& arguments, const ReadFile& read) {
  Options options;
  Settings command;
  if (!ReadCommandLine(arguments, command, options)) return options;
  if (options.help || options.version) return options;
  Settings merged;
  if (const auto config = command.find("config"); config != command.end()) {
    options.config = config->second;
    const FileText file = read(options.config);
    if (!file.error.empty()) {
      options.error = options.config + ": cannot read the config file: " + file.error;
      return options;
    }
    if (!ReadConfig(options.config, file.text, merged, options)) return options;
    command.erase(config);
  }
  // The command line wins over the file.
  for (auto& [name, value] : command) merged[name] = value;
  options.error = Check(options, merged);
  return options;
}

}  // namespace agent
