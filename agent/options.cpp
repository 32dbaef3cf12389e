#include "agent/options.h"

#include <algorithm>
#include <array>
#include <utility>

#include "app/arguments.h"

namespace agent {
namespace {

using chain::Quoted;
using chain::Settings;

struct Named {
  std::string_view name;
  std::string Options::*field;
};

// The agent's own options, beside the connection's, by the name each has in
// the config file; every one takes a value.
const std::array<Named, 6> Texts{{
    {"shop", &Options::shop},
    {"port", &Options::port},
    {"layout", &Options::layout},
    {"state-dir", &Options::stateDir},
    {"rows", nullptr},
    {"refresh", nullptr},
}};

bool IsOwn(std::string_view name) {
  return std::any_of(Texts.begin(), Texts.end(),
                     [name](const Named& named) { return named.name == name; });
}

bool TakesValue(std::string_view name) { return chain::IsConnectionOption(name) || IsOwn(name); }

// The command line's settings; false with options.error set when bad.
bool ReadCommandLine(const std::vector<std::string>& arguments, Settings& settings,
                     Options& options, Platform platform) {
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
    if (platform.service && word == "--service") {
      if (options.service) {
        options.error = "--service is given twice";
        return false;
      }
      options.service = true;
      continue;
    }
    if (word.size() < 3 || word.compare(0, 2, "--") != 0) {
      options.error = "unexpected argument " + Quoted(word);
      return false;
    }
    const auto equals = word.find('=');
    const std::string name = word.substr(2, equals == std::string::npos ? equals : equals - 2);
    if (name == "password") {
      options.error = std::string(chain::NoPassword);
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

std::string Check(Options& options, chain::Connection& connection, const Settings& settings) {
  for (const Named& named : Texts) {
    const auto found = settings.find(named.name);
    if (found != settings.end() && named.field != nullptr) options.*named.field = found->second;
  }
  if (const auto rows = settings.find("rows"); rows != settings.end()) {
    const auto value = chain::Decimal(rows->second, 1, DefaultRows);
    if (!value) return "--rows must be a number from 1 to 32, not " + Quoted(rows->second);
    options.rows = *value;
  }
  if (const auto refresh = settings.find("refresh"); refresh != settings.end()) {
    const auto value = chain::Decimal(refresh->second, 0, MaxRefreshSeconds);
    if (!value) {
      return "--refresh must be a number of seconds from 0 to " +
             std::to_string(MaxRefreshSeconds) + ", not " + Quoted(refresh->second);
    }
    options.refreshSeconds = *value;
  }
  std::string brokers = chain::BrokersProblem(connection);
  options.connection = connection;
  if (!brokers.empty()) return brokers;
  if (options.shop.empty()) return "--shop is required";
  if (!chain::IsShopId(options.shop)) {
    return "--shop must be 1 to 64 of a-z 0-9 - _, not " + Quoted(options.shop);
  }
  if (app::ParsePort(options.port) < 0) {
    return "--port must be as tablica's first argument (USB, -1 or n), not " + Quoted(options.port);
  }
  std::string login = chain::LoginProblem(connection, options.shop);
  if (!login.empty()) return login;
  if (options.service && options.stateDir.empty()) {
    return "--service needs --state-dir: the folder of the service's log, agent.log, and of its "
           "stamp";
  }
  return {};
}

}  // namespace

std::string DefaultStateDir(const char* stateDirectory) {
  if (stateDirectory == nullptr) return {};
  const std::string_view folders(stateDirectory);
  return std::string(folders.substr(0, folders.find(':')));
}

Options ParseOptions(const std::vector<std::string>& arguments, const chain::ReadFile& read,
                     Platform platform) {
  Options options;
  Settings command;
  if (!ReadCommandLine(arguments, command, options, platform)) return options;
  if (options.help || options.version) return options;
  chain::SettingsReading reading = chain::ReadSettings(std::move(command), IsOwn, read);
  if (!reading.error.empty()) {
    options.error = reading.error;
    return options;
  }
  options.error = Check(options, reading.connection, reading.own);
  return options;
}

}  // namespace agent
