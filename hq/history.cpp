// history, pending and cancel: the record read (and for cancel, changed)
// straight from the database beside a running ledger.
#include <cstdio>
#include <cstdlib>
#include <nlohmann/json.hpp>

#include "hq/history.h"
#include "hq/ledger_db.h"
#include "hq/serve.h"
#include "chain/stamp.h"

namespace hq {
namespace {

using nlohmann::json;

void Error(const std::string& command, const std::string& line) {
  std::fprintf(stderr, "tablica-hq %s: %s\n", command.c_str(), line.c_str());
}

json OrNull(const std::string& text) { return text.empty() ? json(nullptr) : json(text); }

// The rows as the ledger knows them: null for the whole when unknown, null
// for each row the agent itself did not know.
json RowsOf(const Showing& showing) {
  if (!showing.rows) return nullptr;
  const json rows = json::parse(*showing.rows, nullptr, false);
  return rows.is_discarded() ? json(nullptr) : rows;
}

json LineOf(const Showing& showing, const std::vector<TableRecord>& tables) {
  json line = {{"shop", showing.shop},
               {"from", chain::UtcMs(showing.from)},
               {"to", showing.to ? json(chain::UtcMs(*showing.to)) : json(nullptr)},
               {"state", showing.state},
               {"shown", OrNull(showing.shown)},
               {"rows", RowsOf(showing)},
               {"stamp", nullptr},
               {"digest", OrNull(showing.shown)},
               {"published_by", nullptr},
               {"published_at", nullptr}};
  if (showing.shown.empty()) return line;
  // The last table of that digest published before the moment shown.
  const TableRecord* found = nullptr;
  for (const TableRecord& table : tables) {
    if (table.digest == showing.shown && table.publishedAt &&
        *table.publishedAt <= (showing.to ? *showing.to : INT64_MAX))
      found = &table;
  }
  if (found == nullptr) return line;
  if (found->serial) line["stamp"] = *found->serial;
  line["published_by"] = found->by;
  line["published_at"] = chain::UtcMs(*found->publishedAt);
  if (!found->force.empty()) line["forced"] = found->force;
  return line;
}

std::string RowsText(const json& rows) {
  if (rows.is_null()) return "  rows: unknown\n";
  std::string text;
  for (const json& row : rows) {
    const auto rate = [&row](const char* key) {
      return row.contains(key) && row[key].is_string() ? row[key].get<std::string>()
                                                       : std::string("?");
    };
    const std::string number = row.contains("row") ? row["row"].dump() : "?";
    const bool unknown = !row.contains("buying") || row["buying"].is_null();
    text += "  row " + number + ": " +
            (unknown ? "unknown" : rate("buying") + " / " + rate("selling")) + "\n";
  }
  return text;
}

void Print(const json& line, bool asJson) {
  if (asJson) {
    std::printf("%s\n", line.dump(-1, ' ', false, json::error_handler_t::replace).c_str());
    return;
  }
  const std::string to = line["to"].is_null() ? "now" : line["to"].get<std::string>();
  std::string text =
      line["from"].get<std::string>() + " to " + to + ": " + line["state"].get<std::string>();
  if (line["state"] == "offline") text += " (what the board shows is not known)";
  if (line["state"] == "unknown") text += " (the ledger was not running)";
  text += "\n";
  if (!line["shown"].is_null()) {
    text += "  table " + line["shown"].get<std::string>();
    if (!line["stamp"].is_null()) text += ", stamp " + line["stamp"].dump();
    if (!line["published_by"].is_null())
      text += ", published by " + line["published_by"].get<std::string>() + " at " +
              line["published_at"].get<std::string>();
    text += "\n";
  }
  text += RowsText(line["rows"]);
  std::fputs(text.c_str(), stdout);
}

}  // namespace

std::vector<json> HistoryLines(Db& db, const std::string& shop, std::optional<std::int64_t> at,
                               std::optional<std::int64_t> since) {
  const std::vector<Showing> showings = ShowingsOf(db, shop);
  const std::vector<TableRecord> tables = TablesFor(db, shop);
  std::vector<json> lines;
  if (at) {
    for (const Showing& showing : showings) {
      if (showing.from <= *at && (!showing.to || *at < *showing.to))
        return {LineOf(showing, tables)};
    }
    // Before the first record: a moment the ledger cannot know.
    Showing unknown;
    unknown.shop = shop;
    unknown.from = *at;
    unknown.to =
        showings.empty() ? std::nullopt : std::optional<std::int64_t>(showings.front().from);
    unknown.state = "unknown";
    return {LineOf(unknown, tables)};
  }
  for (const Showing& showing : showings) {
    if (since && showing.to && *showing.to <= *since) continue;
    lines.push_back(LineOf(showing, tables));
  }
  return lines;
}

int History(const HqOptions& options) {
  Db db;
  if (!OpenDb(db, options.db, true)) {
    Error("history", options.db + ": " + db.error);
    return 2;
  }
  const std::vector<json> lines =
      HistoryLines(db, options.shops.front(), options.at, options.since);
  CloseDb(db);
  for (const json& line : lines) Print(line, options.json);
  return 0;
}

int Pending(const HqOptions& options) {
  Db db;
  if (!OpenDb(db, options.db, true)) {
    Error("pending", options.db + ": " + db.error);
    return 2;
  }
  for (const TableRecord& table : HeldTables(db)) {
    std::string shops;
    for (const std::string& shop : table.shops) shops += (shops.empty() ? "" : ",") + shop;
    std::printf("%lld\t%s\t%s\t%s\n", static_cast<long long>(table.id),
                table.dueAt ? chain::UtcMs(*table.dueAt).c_str() : "?", table.by.c_str(),
                shops.c_str());
  }
  CloseDb(db);
  return 0;
}

int Cancel(const HqOptions& options) {
  Db db;
  if (!OpenDb(db, options.db, false)) {
    Error("cancel", options.db + ": " + db.error);
    return 2;
  }
  const char* user = std::getenv("USER");
  const std::string by = std::string("local user ") + (user != nullptr ? user : "?");
  const bool cancelled = CancelHeld(db, options.id, by, [] {
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    return static_cast<std::int64_t>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
  }());
  const std::string error = db.error;
  CloseDb(db);
  if (!cancelled) {
    Error("cancel", error);
    return 1;
  }
  std::printf("table %lld cancelled\n", static_cast<long long>(options.id));
  return 0;
}

}  // namespace hq
