#include "hq/options.h"

#include <algorithm>
#include <charconv>
#include <set>
#include <string_view>
#include <utility>

#include "hq/guard.h"
#include "hq/when.h"

namespace hq {
namespace {

std::optional<std::int64_t> Whole(const std::string& text, std::int64_t low, std::int64_t high) {
  std::int64_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (text.empty() || error != std::errc() || end != text.data() + text.size()) return {};
  if (value < low || value > high) return {};
  return value;
}

// The connection's settings over their config file, which holds them alone.
// The broker grants topics by the user name: a name that could be a shop's
// id is the tools' own, any other is refused as the agent refuses a name
// not its shop's, with the ledger's id for the shop's.
std::string Connection(chain::Settings settings, const chain::ReadFile& read,
                       chain::Connection& connection) {
  const auto none = [](std::string_view) { return false; };
  chain::SettingsReading reading = chain::ReadSettings(std::move(settings), none, read);
  connection = reading.connection;
  if (!reading.error.empty()) return reading.error;
  if (std::string problem = chain::BrokersProblem(connection); !problem.empty()) return problem;
  const std::string& user = connection.username;
  return chain::LoginProblem(connection, chain::IsShopId(user) ? std::string_view(user) : "hq");
}

}  // namespace

HqOptions ParseHqOptions(const std::vector<std::string>& arguments, const chain::ReadFile& read) {
  HqOptions options;
  if (arguments.empty()) {
    options.error = "a command is needed: serve, publish, history, pending or cancel";
    return options;
  }
  const std::string& name = arguments.front();
  if (name == "-h" || name == "--help") {
    options.help = true;
    return options;
  }
  if (name == "serve") options.command = Command::Serve;
  if (name == "publish") options.command = Command::Publish;
  if (name == "history") options.command = Command::History;
  if (name == "pending") options.command = Command::Pending;
  if (name == "cancel") options.command = Command::Cancel;
  if (options.command == Command::None) {
    options.error =
        "unknown command " + chain::Quoted(name) + ": serve, publish, history, pending or cancel";
    return options;
  }
  const bool connects = options.command == Command::Serve || options.command == Command::Publish;
  std::set<std::string, std::less<>> takes;
  std::set<std::string, std::less<>> flags = {"help"};
  switch (options.command) {
  case Command::Serve:
    takes = {"db", "max-move"};
    break;
  case Command::Publish:
    takes = {"shop", "at", "wait", "force", "max-move"};
    flags.insert("all");
    break;
  case Command::History:
    takes = {"db", "shop", "at", "since"};
    flags.insert("json");
    break;
  case Command::Pending:
  case Command::Cancel:
    takes = {"db"};
    break;
  case Command::None:
    break;
  }
  chain::Settings connection;
  std::string givenTwice;  // a connection option's, said with the connection's problems
  std::vector<std::string> positional;
  std::set<std::string> given;
  for (std::size_t i = 1; i < arguments.size(); ++i) {
    const std::string& word = arguments[i];
    if (word == "-h") {
      options.help = true;
      continue;
    }
    if (word.size() < 3 || word.compare(0, 2, "--") != 0) {
      positional.push_back(word);
      continue;
    }
    const auto equals = word.find('=');
    const std::string option = word.substr(2, equals == std::string::npos ? equals : equals - 2);
    if (flags.contains(option)) {
      if (equals != std::string::npos) {
        options.error = "--" + option + " takes no value";
        return options;
      }
      if (option == "help") options.help = true;
      if (option == "all") options.all = true;
      if (option == "json") options.json = true;
      continue;
    }
    const bool forConnection = connects && chain::IsConnectionOption(option);
    if (!forConnection && !takes.contains(option)) {
      options.error = "unknown option " + chain::Quoted("--" + option);
      options.error += " for ";
      options.error += name;
      return options;
    }
    std::string value;
    if (equals != std::string::npos) {
      value = word.substr(equals + 1);
    } else if (i + 1 < arguments.size()) {
      value = arguments[++i];
    } else {
      options.error = "--" + option + " needs a value";
      return options;
    }
    if (forConnection) {
      if (!connection.emplace(option, value).second && givenTwice.empty())
        givenTwice = "--" + option + " is given twice";
      continue;
    }
    if (option != "shop" && !given.insert(option).second) {
      options.error = "--" + option + " is given twice";
      return options;
    }
    if (option == "db") options.db = value;
    if (option == "force") {
      if (value.empty()) {
        options.error = "--force needs a reason";
        return options;
      }
      options.force = value;
    }
    if (option == "shop") {
      if (!chain::IsShopId(value)) {
        options.error = "--shop must be 1 to 64 of a-z 0-9 - _, not " + chain::Quoted(value);
        return options;
      }
      if (std::find(options.shops.begin(), options.shops.end(), value) == options.shops.end())
        options.shops.push_back(value);
    }
    if (option == "at" || option == "since") {
      const TimeReading time = ParseTime(value);
      if (!time.problem.empty()) {
        options.error = "--" + option + ": " + time.problem;
        return options;
      }
      (option == "at" ? options.at : options.since) = time.ms;
    }
    if (option == "wait") {
      const auto seconds = Whole(value, 0, 86400);
      if (!seconds) {
        options.error =
            "--wait must be a number of seconds from 0 to 86400, not " + chain::Quoted(value);
        return options;
      }
      options.waitSeconds = static_cast<std::int32_t>(*seconds);
    }
    if (option == "max-move") {
      const auto percent = Whole(value, 0, 1000);
      if (!percent) {
        options.error =
            "--max-move must be a whole percentage from 0 to 1000, not " + chain::Quoted(value);
        return options;
      }
      options.maxMove = static_cast<double>(*percent) / 100;
    }
  }
  if (options.help) return options;
  if (connects) {
    const std::string problem = givenTwice.empty()
                                    ? Connection(std::move(connection), read, options.connection)
                                    : givenTwice;
    if (!problem.empty()) {
      options.error = problem;
      return options;
    }
  }
  if (options.command != Command::Publish && options.db.empty()) {
    options.error = "--db FILE is required";
    return options;
  }
  switch (options.command) {
  case Command::Publish:
    if (options.all == !options.shops.empty()) {
      options.error = "name the shops with --shop ID (as often as needed) or give --all";
      return options;
    }
    if (positional.size() != 1) {
      options.error = "publish takes one rates FILE";
      return options;
    }
    options.file = positional.front();
    return options;
  case Command::History:
    if (options.shops.size() != 1) {
      options.error = "history needs one --shop ID";
      return options;
    }
    if (options.at && options.since) {
      options.error = "--at and --since are alternatives";
      return options;
    }
    break;
  case Command::Cancel: {
    const auto id = positional.size() == 1 ? Whole(positional.front(), 1, INT64_MAX) : std::nullopt;
    if (!id) {
      options.error = "cancel takes the ID of one held table (as pending lists it)";
      return options;
    }
    options.id = *id;
    return options;
  }
  default:
    break;
  }
  if (!positional.empty())
    options.error = "unexpected argument " + chain::Quoted(positional.front());
  return options;
}

}  // namespace hq
