// tablica-hq serve: the ledger's one loop. Everything it knows lives in one
// struct, the userdata of every libmosquitto callback.
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <map>
#include <nlohmann/json.hpp>
#include <set>

#include "chain/digest.h"
#include "board/facts.h"
#include "chain/table.h"
#include "chain/topics.h"
#include "hq/guard.h"
#include "hq/history.h"
#include "hq/ledger_db.h"
#include "hq/link.h"
#include "hq/serve.h"
#include "chain/stamp.h"
#include "hq/topics.h"

namespace hq {
namespace {

using nlohmann::json;

// How long a start waits for the retained presence, and, when it says a
// ledger is live, for that ledger's next beat.
constexpr Ms PresenceWaitMs = 1500;
constexpr Ms BeatMs = 2000;
constexpr Ms LiveWaitMs = 5000;
// After a subscribe the broker hands over every retained table at once; a
// shop with none by then has lost its table.
constexpr Ms AbsenceWaitMs = 2000;
// At most one re-assertion per shop this often, so that two writers do not
// race each other flat out.
constexpr Ms ReassertGapMs = 1000;
// The summary is what every console reads on its first load: rewritten at
// most this often, and only the parts that say something new.
constexpr Ms SummaryGapMs = 1000;
// Each part of it at most this long, whole shops' entries in each: the
// broker's websockets listener hands a longer message on a few KiB per turn
// of its loop, ~100 ms each, so a thousand shops in one message reach the
// page in seconds, while parts this size come at once (and one message
// would be past the broker's packet bound long before that).
constexpr std::size_t SummaryPartBytes = 3900;
// A shop's entry past this has its status's problems cut: a status near the
// broker's bound would, with the rest of a part, pass it.
constexpr std::size_t SummaryEntryBytes = 3000;
constexpr std::size_t SummaryProblems = 3;
constexpr std::size_t SummaryProblemChars = 200;
// A whole board's currency codes, which the console names a shop's
// currencies by, are kept in a cut entry: 32 rows of a short code each.
constexpr std::size_t SummaryCodesChars = std::size_t{32} * 40;

enum class Phase { Checking, Serving, Refused };

struct ShopSeen {
  std::optional<json> status;
  std::optional<bool> online;  // its presence; unknown before one
};

// nlohmann::json's members may throw as they are moved, as far as the checker
// can tell; the ledger handles no exception anywhere, so one ends it.
// NOLINTNEXTLINE(bugprone-exception-escape)
struct PendingReply {
  std::string user;
  json reply;
  int unacknowledged = 0;
};

struct Ledger {
  Link link;
  Db db;
  const HqOptions* options = nullptr;
  Phase phase = Phase::Checking;
  Ms checkUntil = -1;
  std::string otherBeat;  // the live ledger's last beat, while checking
  std::string otherWho;
  std::string me;  // this ledger's presence
  Ms since = 0;
  Ms nextBeatAt = 0;
  Ms nextDueAt = 0;
  Ms firstDueAt = -1;  // the wall clock's time of the earliest held table, -1 when none
  Ms absenceAt = -1;
  std::set<std::string> ratesSeen;  // this session
  std::map<std::string, ShopSeen> shops;
  std::uint64_t highestSeen = 0;
  std::map<std::string, Ms> reassertedAt;
  // Shops owed a re-assertion once their gap has passed, and the digest of
  // what the broker last handed over for each.
  std::map<std::string, Ms> deferred;
  std::map<std::string, std::string> brokerHolds;
  std::map<int, std::string> messages;  // message id -> request id awaiting its PUBACK
  std::map<std::string, PendingReply> replies;
  bool summaryOwed = false;               // something it reflects may have changed
  Ms summaryAt = -SummaryGapMs;           // when it was last written
  std::vector<std::string> summaryParts;  // what each part last said, "at" left out
  std::size_t summaryPartsSeen = 0;       // parts retained at the broker, an earlier ledger's too
  // Every shop the record names, read once: the query reads the whole record.
  std::optional<std::set<std::string>> recordedShops;
};

std::set<std::string>& RecordedShops(Ledger& ledger) {
  if (!ledger.recordedShops) {
    const std::vector<std::string> shops = KnownShops(ledger.db);
    ledger.recordedShops.emplace(shops.begin(), shops.end());
  }
  return *ledger.recordedShops;
}

Ledger* Of(void* userdata) { return static_cast<Ledger*>(userdata); }

void Say(Ledger& ledger, const std::string& line) { Log(ledger.link, line); }

// Only tests set it: dies on the spot at that point of a publish.
void TestDeath(const char* point) {
  const char* want = std::getenv("TABLICA_HQ_TEST_KILL");
  if (want != nullptr && std::string_view(want) == point) raise(SIGKILL);
}

std::string Presence(const Ledger& ledger, bool live) {
  json presence = {{"live", live}};
  if (live) {
    char host[256] = {};
    gethostname(host, sizeof host - 1);
    presence["host"] = host;
    presence["pid"] = getpid();
    presence["since"] = chain::UtcMs(ledger.since);
    presence["beat"] = chain::UtcMs(WallMs());
  }
  return presence.dump();
}

void Subscribe(Ledger& ledger, const std::string& filter, int qos) {
  const int rc = mosquitto_subscribe(ledger.link.client, nullptr, filter.c_str(), qos);
  Touched(ledger.link);
  if (rc != MOSQ_ERR_SUCCESS)
    Say(ledger, "subscribing to " + filter + " failed: " + mosquitto_strerror(rc));
}

void StartServing(Ledger& ledger) {
  if (ledger.phase != Phase::Serving) {
    ledger.phase = Phase::Serving;
    Say(ledger, "serving");
  }
  Publish(ledger.link, std::string(PresenceTopic), Presence(ledger, true), true, nullptr);
  ledger.nextBeatAt = MonotonicMs() + BeatMs;
  ledger.ratesSeen.clear();
  // Rates first: their retained tables, and the stamps on them, are in
  // before the first request is read. What the shops and the broker say is
  // watched at QoS 0: the session is clean, so after a lost connection the
  // retained messages say it all again, and at QoS 1 the ledger's own
  // acknowledgements of a thousand statuses and of its own tables coming
  // back queue in the broker ahead of the tables it sends. Requests stay at
  // QoS 1, though their senders ask again until answered.
  Subscribe(ledger, "tablica/v1/+/rates", 0);
  Subscribe(ledger, "tablica/v1/+/status", 0);
  Subscribe(ledger, "tablica/v1/+/online", 0);
  Subscribe(ledger, std::string(RequestsFilter), 1);
  ledger.absenceAt = MonotonicMs() + AbsenceWaitMs;
  // A summary left by an earlier ledger is said again from this record, and
  // its parts beyond this one's last are cleared.
  Subscribe(ledger, std::string(SummaryPartsFilter), 0);
  ledger.summaryOwed = true;
  ledger.summaryParts.clear();
}

void Reassert(Ledger& ledger, const std::string& shop, const TableRecord& latest,
              const std::string& why) {
  const Ms now = MonotonicMs();
  const auto last = ledger.reassertedAt.find(shop);
  if (last != ledger.reassertedAt.end() && now - last->second < ReassertGapMs) {
    ledger.deferred[shop] = last->second + ReassertGapMs;
    return;
  }
  ledger.reassertedAt[shop] = now;
  ledger.deferred.erase(shop);
  Say(ledger, "shop " + shop + ": " + why + "; publishing stamp " + std::to_string(*latest.serial) +
                  " again");
  Publish(ledger.link, chain::TopicsOf(shop).rates, latest.payload, true, nullptr);
}

void OnRates(Ledger& ledger, const std::string& shop, const std::string& payload) {
  ledger.ratesSeen.insert(shop);
  ledger.summaryOwed = true;
  const auto stamp = chain::StampOf(payload);
  if (stamp && stamp->serial > ledger.highestSeen) ledger.highestSeen = stamp->serial;
  const std::string digest = payload.empty() ? std::string() : chain::Sha256Hex(payload);
  ledger.brokerHolds[shop] = digest;
  const auto latest = LatestFor(ledger.db, shop);
  if (latest && latest->digest == digest) {
    ledger.deferred.erase(shop);
    return;
  }
  if (stamp && latest && !latest->seen && latest->serial && stamp->serial < *latest->serial) {
    Reassert(ledger, shop, *latest,
             "the broker holds the older stamp " + std::to_string(stamp->serial));
    return;
  }
  // A table published around the ledger: recorded as it is, and left there.
  TableRecord seen;
  seen.body = payload;
  seen.payload = payload;
  seen.digest = digest;
  seen.seen = true;
  seen.by =
      stamp ? "stamp " + std::to_string(stamp->serial) + " by " + stamp->by + " (not this ledger's)"
            : "unknown: published around the ledger, and MQTT 3.1.1 names no sender";
  seen.recordedAt = WallMs();
  seen.publishedAt = seen.recordedAt;
  seen.shops = {shop};
  if (RecordTable(ledger.db, seen) == 0) {
    Say(ledger, "cannot record the table seen for shop " + shop + ": " + ledger.db.error);
    return;
  }
  Say(ledger, "shop " + shop + ": a table " + (payload.empty() ? "removal" : digest) +
                  " published around the ledger, recorded and left in place");
}

void OnStatus(Ledger& ledger, const std::string& shop, const std::string& payload) {
  const json status = json::parse(payload, nullptr, false);
  if (status.is_discarded() || !status.is_object() || !status.contains("state") ||
      !status["state"].is_string()) {
    Say(ledger, "shop " + shop + ": an unreadable status, left out");
    return;
  }
  ledger.shops[shop].status = status;
  ledger.summaryOwed = true;
  Showing showing;
  showing.shop = shop;
  showing.from = WallMs();
  showing.state = status["state"].get<std::string>();
  if (status.contains("shown") && status["shown"].is_string()) showing.shown = status["shown"];
  if (status.contains("target") && status["target"].is_string()) showing.target = status["target"];
  if (status.contains("rows") && status["rows"].is_array()) showing.rows = status["rows"].dump();
  if (status.contains("at") && status["at"].is_string()) showing.statusAt = status["at"];
  if (!RecordShowing(ledger.db, showing))
    Say(ledger, "cannot record shop " + shop + ": " + ledger.db.error);
}

void OnOnline(Ledger& ledger, const std::string& shop, const std::string& payload) {
  ledger.shops[shop].online = payload != "0";
  ledger.summaryOwed = true;
  if (payload != "0") return;  // a live agent's status follows
  Showing showing;
  showing.shop = shop;
  showing.from = WallMs();
  showing.state = "offline";
  if (!RecordShowing(ledger.db, showing))
    Say(ledger, "cannot record shop " + shop + ": " + ledger.db.error);
}

ShopView ViewOf(const Ledger& ledger, const std::string& shop) {
  ShopView view;
  view.shop = shop;
  const auto found = ledger.shops.find(shop);
  if (found == ledger.shops.end() || !found->second.status) return view;
  const json& status = *found->second.status;
  if (!status.contains("rows") || !status["rows"].is_array()) return view;
  view.boardRows = static_cast<std::int32_t>(status["rows"].size());
  for (const json& row : status["rows"]) {
    if (!row.is_object() || !row.contains("row") || !row["row"].is_number_integer()) continue;
    if (!row.contains("buying") || !row["buying"].is_string() || !row.contains("selling") ||
        !row["selling"].is_string())
      continue;
    view.shown[row["row"].get<std::int32_t>()] = {row["buying"], row["selling"]};
  }
  return view;
}

// A status as the summary holds it: its rows counted, not listed, and its
// problems cut where they would make the entry long.
json SummaryStatus(json status) {
  const auto rows = status.find("rows");
  status["board_rows"] =
      rows != status.end() && rows->is_array() ? json(rows->size()) : json(nullptr);
  status.erase("rows");
  if (status.dump(-1, ' ', false, json::error_handler_t::replace).size() > SummaryEntryBytes) {
    json problems = json::array();
    const auto given = status.find("problems");
    if (given != status.end() && given->is_array()) {
      for (const json& problem : *given) {
        if (problems.size() == SummaryProblems) break;
        std::string text = problem.is_string() ? problem.get<std::string>() : problem.dump();
        if (text.size() > SummaryProblemChars) text = text.substr(0, SummaryProblemChars) + "...";
        problems.push_back(text);
      }
    }
    status["problems"] = problems;
    for (auto field = status.begin(); field != status.end();) {
      const std::size_t bound =
          field.key() == "codes" ? SummaryCodesChars : SummaryProblemChars * SummaryProblems;
      const bool long_ =
          field.value().dump(-1, ' ', false, json::error_handler_t::replace).size() > bound;
      field = long_ ? status.erase(field) : std::next(field);
    }
  }
  return status;
}

// Every shop's entry, in the order of their ids.
std::vector<std::pair<std::string, json>> SummaryEntries(Ledger& ledger) {
  std::set<std::string> known;
  for (const auto& [shop, seen] : ledger.shops) known.insert(shop);
  for (const std::string& shop : RecordedShops(ledger)) known.insert(shop);
  std::vector<std::pair<std::string, json>> entries;
  entries.reserve(known.size());
  for (const std::string& shop : known) {
    json entry = {{"latest", nullptr}, {"online", nullptr}, {"status", nullptr}};
    if (const auto latest = LatestFor(ledger.db, shop); latest && latest->publishedAt) {
      entry["latest"] = {{"table", latest->id},
                         {"stamp", latest->serial ? json(*latest->serial) : json(nullptr)},
                         {"digest", latest->digest},
                         {"published_at", chain::UtcMs(*latest->publishedAt)},
                         {"by", latest->by}};
    }
    const auto seen = ledger.shops.find(shop);
    if (seen != ledger.shops.end()) {
      if (seen->second.online) entry["online"] = *seen->second.online;
      if (seen->second.status) entry["status"] = SummaryStatus(*seen->second.status);
    }
    entries.emplace_back(shop, std::move(entry));
  }
  return entries;
}

// The entries packed, in order, into parts of at most SummaryPartBytes
// written at AT (a single entry longer than that is a part of its own).
std::vector<json> SummaryParts(const std::vector<std::pair<std::string, json>>& entries,
                               const std::string& at) {
  const std::size_t frame = json{{"at", at}, {"shops", json::object()}}.dump().size();
  std::vector<json> parts;
  std::size_t length = 0;
  for (const auto& [shop, entry] : entries) {
    // "shop":entry and the comma before the next
    const std::size_t size = json(shop).dump().size() + 2 +
                             entry.dump(-1, ' ', false, json::error_handler_t::replace).size();
    if (parts.empty() || (length + size > SummaryPartBytes && !parts.back().empty())) {
      parts.push_back(json::object());
      length = frame;
    }
    parts.back()[shop] = entry;
    length += size;
  }
  return parts;
}

// Rewritten once what it reflects has changed and its gap has passed: each
// part whose content differs, then the parts beyond the last one cleared.
void PublishSummary(Ledger& ledger, Ms now) {
  if (!ledger.summaryOwed || now - ledger.summaryAt < SummaryGapMs) return;
  ledger.summaryOwed = false;
  const std::string at = chain::UtcMs(WallMs());
  const std::vector<json> parts = SummaryParts(SummaryEntries(ledger), at);
  std::vector<std::string> said;
  said.reserve(parts.size());
  bool wrote = false;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    said.push_back(parts[i].dump(-1, ' ', false, json::error_handler_t::replace));
    if (i < ledger.summaryParts.size() && ledger.summaryParts[i] == said.back()) continue;
    const json part = {{"at", at}, {"shops", parts[i]}};
    if (!Publish(ledger.link, SummaryPartTopic(i),
                 part.dump(-1, ' ', false, json::error_handler_t::replace), true, nullptr)) {
      ledger.summaryOwed = true;
      return;
    }
    wrote = true;
  }
  const std::size_t before = std::max(ledger.summaryParts.size(), ledger.summaryPartsSeen);
  for (std::size_t i = parts.size(); i < before; ++i) {
    if (!Publish(ledger.link, SummaryPartTopic(i), "", true, nullptr)) {
      ledger.summaryOwed = true;
      return;
    }
  }
  ledger.summaryPartsSeen = 0;
  if (wrote || before > parts.size()) ledger.summaryAt = now;
  ledger.summaryParts = std::move(said);
}

void Reply(Ledger& ledger, const std::string& user, const json& reply) {
  Publish(ledger.link, ReplyTopic(user), reply.dump(-1, ' ', false, json::error_handler_t::replace),
          false, nullptr);
}

json Recorded(const TableRecord& table) {
  json reply = {{"ok", true}, {"table", table.id}, {"shops", table.shops}};
  if (table.serial) {
    reply["stamp"] = *table.serial;
    reply["digest"] = table.digest;
  }
  if (table.dueAt && !table.publishedAt) reply["held_until"] = chain::UtcMs(*table.dueAt);
  if (table.cancelledAt) reply["cancelled"] = chain::UtcMs(*table.cancelledAt);
  return reply;
}

// Stamps and sends a recorded table to its shops; a reply, when one is
// owed, waits for every shop's PUBACK.
void SendOut(Ledger& ledger, const TableRecord& table, const std::string& user,
             const std::string& request) {
  ledger.summaryOwed = true;
  PendingReply pending{user, Recorded(table), 0};
  pending.reply["id"] = request;
  for (const std::string& shop : table.shops) {
    int mid = 0;
    if (Publish(ledger.link, chain::TopicsOf(shop).rates, table.payload, true, &mid)) {
      ++pending.unacknowledged;
      if (!request.empty()) ledger.messages[mid] = request;
    }
  }
  Say(ledger, "stamp " + std::to_string(*table.serial) + " by " + table.by + " published to " +
                  std::to_string(table.shops.size()) + " shops");
  if (request.empty()) return;
  if (pending.unacknowledged == 0) {
    Reply(ledger, user, pending.reply);
    return;
  }
  ledger.replies[request] = pending;
}

std::optional<TableRecord> StampNow(Ledger& ledger, TableRecord table) {
  const Ms now = WallMs();
  chain::Stamp stamp;
  stamp.serial = chain::NextSerial(LastSerial(ledger.db), now, ledger.highestSeen);
  stamp.atMs = now;
  stamp.by = table.by;
  table.serial = stamp.serial;
  table.payload = chain::Stamped(table.body, stamp);
  table.digest = chain::Sha256Hex(table.payload);
  table.publishedAt = now;
  return table;
}

json JsonOf(const Refusal& refusal) {
  json out = {{"kind", refusal.kind}, {"text", refusal.text}};
  if (!refusal.shop.empty()) out["shop"] = refusal.shop;
  if (refusal.row) out["row"] = *refusal.row;
  if (!refusal.field.empty()) out["field"] = refusal.field;
  if (!refusal.from.empty()) out["from"] = refusal.from;
  if (!refusal.to.empty()) out["to"] = refusal.to;
  if (refusal.percent) out["percent"] = std::round(*refusal.percent * 10) / 10;
  if (refusal.limit) out["limit"] = std::round(*refusal.limit * 10) / 10;
  if (refusal.boardRows) out["board_rows"] = *refusal.boardRows;
  return out;
}

Refusal Plain(const std::string& kind, const std::string& text) {
  Refusal refusal;
  refusal.kind = kind;
  refusal.text = text;
  return refusal;
}

// A refused reply: the lines as the command line prints them, and their
// parts for a page to word.
json RefusedReply(const std::string& id, const std::vector<Refusal>& refusals) {
  json reply = {
      {"id", id}, {"ok", false}, {"problems", json::array()}, {"refusals", json::array()}};
  for (const Refusal& refusal : refusals) {
    reply["problems"].push_back(refusal.text);
    reply["refusals"].push_back(JsonOf(refusal));
  }
  return reply;
}

json Problem(const std::string& id, const std::string& line) {
  return {{"id", id}, {"ok", false}, {"problems", json::array({line})}};
}

std::optional<std::int64_t> IntegerOf(const json& request, const char* key, bool& bad) {
  if (!request.contains(key)) return std::nullopt;
  if (!request[key].is_number_integer()) {
    bad = true;
    return std::nullopt;
  }
  return request[key].get<std::int64_t>();
}

// The shop a query names, or empty when it names none that can be one.
std::string ShopNamed(const json& request) {
  if (!request.contains("shop") || !request["shop"].is_string()) return {};
  const std::string shop = request["shop"];
  return chain::IsShopId(shop) && shop != "hq" ? shop : std::string();
}

json TimeOrNull(const std::optional<std::int64_t>& ms) {
  return ms ? json(chain::UtcMs(*ms)) : json(nullptr);
}

json HistoryReply(Ledger& ledger, const std::string& id, const json& request) {
  constexpr std::size_t Newest = 500;
  const std::string shop = ShopNamed(request);
  if (shop.empty())
    return Problem(id, "history: not a shop id: " + request.value("shop", json()).dump());
  bool bad = false;
  const auto at = IntegerOf(request, "at", bad);
  const auto since = IntegerOf(request, "since", bad);
  if (bad) return Problem(id, "history: at and since are milliseconds since 1970");
  std::vector<json> lines = HistoryLines(ledger.db, shop, at, since);
  const bool more = lines.size() > Newest;
  if (more) lines.erase(lines.begin(), lines.end() - Newest);
  return {{"id", id}, {"ok", true}, {"shop", shop}, {"entries", lines}, {"more", more}};
}

// What became of a table at one shop: shown in full there once, or passed
// over by a later one, or else what the shop says of it now.
std::string ResultAt(Ledger& ledger, const TableRecord& table, const std::string& shop) {
  if (!table.publishedAt) return "waiting";
  if (EverShown(ledger.db, shop, table.digest)) return "shown";
  const auto latest = LatestFor(ledger.db, shop);
  if (latest && latest->id != table.id) return "superseded";
  const auto seen = ledger.shops.find(shop);
  if (seen == ledger.shops.end()) return "waiting";
  if (seen->second.online && !*seen->second.online) return "offline";
  if (seen->second.status) {
    const json& status = *seen->second.status;
    if (status.value("target", json()) == table.digest && status.value("state", "") == "rejected")
      return "rejected";
  }
  return "waiting";
}

json SendsReply(Ledger& ledger, const std::string& id, const json& request) {
  constexpr std::int64_t MostSends = 1000;
  bool bad = false;
  const auto since = IntegerOf(request, "since", bad);
  const auto limit = IntegerOf(request, "limit", bad);
  if (bad || (limit && (*limit < 1 || *limit > MostSends)))
    return Problem(id, "sends: since is milliseconds since 1970, limit 1 to " +
                           std::to_string(MostSends));
  json sends = json::array();
  for (const TableRecord& table : RecentTables(ledger.db, since.value_or(0), limit.value_or(100))) {
    json results = json::object();
    if (!table.cancelledAt) {
      for (const std::string& shop : table.shops) results[shop] = ResultAt(ledger, table, shop);
    }
    sends.push_back({{"table", table.id},
                     {"by", table.by},
                     {"recorded_at", chain::UtcMs(table.recordedAt)},
                     {"due_at", TimeOrNull(table.dueAt)},
                     {"published_at", TimeOrNull(table.publishedAt)},
                     {"cancelled_at", TimeOrNull(table.cancelledAt)},
                     {"force", table.force.empty() ? json(nullptr) : json(table.force)},
                     {"stamp", table.serial ? json(*table.serial) : json(nullptr)},
                     {"digest", table.digest.empty() ? json(nullptr) : json(table.digest)},
                     {"shops", table.shops},
                     {"results", results}});
  }
  return {{"id", id}, {"ok", true}, {"sends", sends}};
}

json PendingReplyOf(Ledger& ledger, const std::string& id) {
  json pending = json::array();
  for (const TableRecord& table : HeldTables(ledger.db))
    pending.push_back({{"table", table.id},
                       {"due_at", TimeOrNull(table.dueAt)},
                       {"by", table.by},
                       {"shops", table.shops}});
  return {{"id", id}, {"ok", true}, {"pending", pending}};
}

json CancelReply(Ledger& ledger, const std::string& user, const std::string& id,
                 const json& request) {
  bool bad = false;
  const auto table = IntegerOf(request, "table", bad);
  if (bad || !table) return Problem(id, "cancel: no table id");
  const Ms now = WallMs();
  if (CancelHeld(ledger.db, *table, user, now)) {
    Say(ledger, "table " + std::to_string(*table) + " cancelled by " + user);
    ledger.summaryOwed = true;
    return {{"id", id}, {"ok", true}, {"table", *table}, {"cancelled", chain::UtcMs(now)}};
  }
  const std::string name = "table " + std::to_string(*table);
  const auto known = TableById(ledger.db, *table);
  if (!known) return Problem(id, "no " + name);
  if (known->cancelledAt)
    return Problem(id, name + " was cancelled at " + chain::UtcMs(*known->cancelledAt) + " by " +
                           known->cancelledBy);
  if (known->publishedAt)
    return Problem(id, name + " was published at " + chain::UtcMs(*known->publishedAt));
  return Problem(id, name + " is not held: " + ledger.db.error);
}

json TableReply(Ledger& ledger, const std::string& id, const json& request) {
  const std::string shop = ShopNamed(request);
  if (shop.empty())
    return Problem(id, "table: not a shop id: " + request.value("shop", json()).dump());
  json reply = {{"id", id},         {"ok", true},        {"shop", shop},   {"table", nullptr},
                {"stamp", nullptr}, {"digest", nullptr}, {"body", nullptr}};
  if (const auto latest = LatestFor(ledger.db, shop)) {
    reply["table"] = latest->id;
    if (latest->serial) reply["stamp"] = *latest->serial;
    reply["digest"] = latest->digest;
    reply["body"] = std::string(chain::Unstamped(latest->body));
  }
  return reply;
}

void OnQuery(Ledger& ledger, const std::string& user, const std::string& id,
             const std::string& kind, const json& request) {
  json reply;
  if (kind == "history") {
    reply = HistoryReply(ledger, id, request);
  } else if (kind == "sends") {
    reply = SendsReply(ledger, id, request);
  } else if (kind == "pending") {
    reply = PendingReplyOf(ledger, id);
  } else if (kind == "cancel") {
    reply = CancelReply(ledger, user, id, request);
  } else if (kind == "table") {
    reply = TableReply(ledger, id, request);
  } else {
    reply = Problem(id, "not a kind of request: " + kind);
  }
  Reply(ledger, user, reply);
}

void OnRequest(Ledger& ledger, const std::string& user, const std::string& payload) {
  const auto newline = payload.find('\n');
  const json request = json::parse(payload.substr(0, newline), nullptr, false);
  if (request.is_discarded() || !request.is_object() || !request.contains("id") ||
      !request["id"].is_string()) {
    Say(ledger, "an unreadable request from " + user + ", left out");
    return;
  }
  const std::string id = request["id"];
  const std::string kind = request.contains("kind")
                               ? (request["kind"].is_string() ? request["kind"].get<std::string>()
                                                              : request["kind"].dump())
                               : "publish";
  if (kind != "publish") {
    OnQuery(ledger, user, id, kind, request);
    return;
  }
  if (newline == std::string::npos) {
    Reply(ledger, user, RefusedReply(id, {Plain("rules", "no table after the request's line")}));
    return;
  }
  // The same request again (its sender lost the answer): the record answers.
  if (const auto known = TableByRequest(ledger.db, id)) {
    json again = Recorded(*known);
    again["id"] = id;
    if (known->publishedAt && ledger.replies.count(id) == 0) {
      for (const std::string& shop : known->shops) {
        const auto latest = LatestFor(ledger.db, shop);
        if (latest && latest->id == known->id && ledger.ratesSeen.count(shop) == 0)
          Publish(ledger.link, chain::TopicsOf(shop).rates, known->payload, true, nullptr);
      }
    }
    if (ledger.replies.count(id) == 0) Reply(ledger, user, again);
    return;
  }
  const std::string table = payload.substr(newline + 1);
  std::vector<Refusal> problems;
  if (table.size() > chain::MaxPayloadBytes)
    problems.push_back(Plain("rules", chain::PayloadSizeProblem(table.size())));
  std::vector<std::string> shops;
  if (request.value("all", false)) {
    std::set<std::string> known;
    for (const auto& [shop, seen] : ledger.shops) known.insert(shop);
    for (const std::string& shop : RecordedShops(ledger)) known.insert(shop);
    shops.assign(known.begin(), known.end());
    if (shops.empty()) problems.push_back(Plain("shop", "--all: the ledger knows no shop yet"));
  } else if (request.contains("shops") && request["shops"].is_array()) {
    for (const json& shop : request["shops"]) {
      if (shop.is_string() && chain::IsShopId(shop.get<std::string>()) && shop != "hq") {
        shops.push_back(shop);
      } else {
        problems.push_back(Plain("shop", "not a shop id: " + shop.dump()));
      }
    }
  }
  if (shops.empty() && problems.empty()) problems.push_back(Plain("shop", "no shop named"));
  const std::string force = request.contains("force") && request["force"].is_string()
                                ? request["force"].get<std::string>()
                                : "";
  double maxMove = ledger.options->maxMove;
  if (request.contains("max_move") && request["max_move"].is_number())
    maxMove = request["max_move"];
  if (problems.empty()) {
    const std::string_view body = chain::Unstamped(table);
    const chain::CheckedTable checked = chain::CheckTable(body, nullptr, board::LastRateRow);
    if (!checked.Good()) {
      // The agents would refuse it too: no --force sends it.
      for (const std::string& line : chain::ProblemLines(checked))
        problems.push_back(Plain("rules", line));
    } else {
      std::vector<ShopView> views;
      views.reserve(shops.size());
      for (const std::string& shop : shops) views.push_back(ViewOf(ledger, shop));
      problems = GuardRefusals(checked, views, maxMove);
      if (!problems.empty() && !force.empty()) {
        Say(ledger, "request " + id + " from " + user + " forced past " +
                        std::to_string(problems.size()) + " problems: " + force);
        problems.clear();
      }
    }
  }
  if (!problems.empty()) {
    Say(ledger, "request " + id + " from " + user + " refused: " + std::to_string(problems.size()) +
                    " problems");
    Reply(ledger, user, RefusedReply(id, problems));
    return;
  }
  TableRecord record;
  record.request = id;
  record.body = std::string(chain::Unstamped(table));
  record.by = user;
  record.recordedAt = WallMs();
  record.force = force;
  record.shops = shops;
  if (request.contains("at") && request["at"].is_number_integer() &&
      request["at"].get<std::int64_t>() > record.recordedAt) {
    record.dueAt = request["at"].get<std::int64_t>();
  } else {
    record = *StampNow(ledger, record);
  }
  TestDeath("before-commit");
  record.id = RecordTable(ledger.db, record);
  if (record.id == 0) {
    Say(ledger, "request " + id + ": cannot record: " + ledger.db.error);
    Reply(ledger, user,
          RefusedReply(id, {Plain("record", "the ledger cannot record it: " + ledger.db.error)}));
    return;
  }
  RecordedShops(ledger).insert(record.shops.begin(), record.shops.end());
  TestDeath("after-commit");
  if (record.dueAt) {
    Say(ledger, "table " + std::to_string(record.id) + " from " + user + " held until " +
                    chain::UtcMs(*record.dueAt));
    if (ledger.firstDueAt < 0 || *record.dueAt < ledger.firstDueAt)
      ledger.firstDueAt = *record.dueAt;
    json held = Recorded(record);
    held["id"] = id;
    Reply(ledger, user, held);
    return;
  }
  SendOut(ledger, record, user, id);
}

void PublishDue(Ledger& ledger) {
  const Ms now = WallMs();
  ledger.firstDueAt = -1;
  for (const TableRecord& held : HeldTables(ledger.db)) {
    if (held.dueAt && *held.dueAt > now &&
        (ledger.firstDueAt < 0 || *held.dueAt < ledger.firstDueAt))
      ledger.firstDueAt = *held.dueAt;
    if (!held.dueAt || *held.dueAt > now) continue;
    const auto stamped = StampNow(ledger, held);
    if (!StampHeld(ledger.db, held.id, *stamped->serial, stamped->payload, stamped->digest,
                   *stamped->publishedAt)) {
      Say(ledger, "held table " + std::to_string(held.id) + " not published: " + ledger.db.error);
      continue;
    }
    SendOut(ledger, *stamped, "", "");
  }
}

// Shops whose latest table the broker did not hand over on subscribe: it
// lost it (a restart without its save, say), and gets it again.
void CheckAbsent(Ledger& ledger) {
  std::set<std::string> shops;
  for (const std::string& shop : RecordedShops(ledger)) shops.insert(shop);
  for (const std::string& shop : shops) {
    if (ledger.ratesSeen.count(shop) != 0) continue;
    const auto latest = LatestFor(ledger.db, shop);
    if (!latest || latest->seen || !latest->serial) continue;
    Reassert(ledger, shop, *latest, "the broker holds no table");
  }
}

void OnPresence(Ledger& ledger, const std::string& payload) {
  if (ledger.phase != Phase::Checking) return;
  const json presence = json::parse(payload, nullptr, false);
  if (presence.is_discarded() || !presence.is_object() || !presence.value("live", false)) return;
  const std::string beat = presence.value("beat", "");
  const std::string who = "on " + presence.value("host", "?") + " (pid " +
                          std::to_string(presence.value("pid", 0)) + ") since " +
                          presence.value("since", "?");
  if (ledger.otherBeat.empty()) {
    // Live as the broker last heard; a ledger that died with the broker
    // beats no more, so its next beat decides.
    ledger.otherBeat = beat;
    ledger.otherWho = who;
    ledger.checkUntil = MonotonicMs() + LiveWaitMs;
    return;
  }
  if (beat != ledger.otherBeat) {
    Say(ledger, "another ledger is live " + who + ": refusing to serve (stop it first)");
    ledger.phase = Phase::Refused;
  }
}

void OnConnect(mosquitto*, void* userdata, int rc) {
  Ledger& ledger = *Of(userdata);
  if (rc != 0) {
    Say(ledger, std::string("the broker refused the connection: ") + mosquitto_connack_string(rc));
    return;
  }
  LinkUp(ledger.link);
  Subscribe(ledger, std::string(PresenceTopic), 1);
  if (ledger.phase == Phase::Serving) {
    StartServing(ledger);
  } else {
    ledger.checkUntil = MonotonicMs() + PresenceWaitMs;
  }
}

void OnDisconnect(mosquitto*, void* userdata, int rc) {
  Ledger& ledger = *Of(userdata);
  LinkDown(ledger.link, rc);
  ledger.absenceAt = -1;
}

void OnPublish(mosquitto*, void* userdata, int mid) {
  Ledger& ledger = *Of(userdata);
  const auto message = ledger.messages.find(mid);
  if (message == ledger.messages.end()) return;
  const std::string request = message->second;
  ledger.messages.erase(message);
  const auto pending = ledger.replies.find(request);
  if (pending == ledger.replies.end() || --pending->second.unacknowledged > 0) return;
  Reply(ledger, pending->second.user, pending->second.reply);
  ledger.replies.erase(pending);
}

void OnMessage(mosquitto*, void* userdata, const mosquitto_message* message) {
  Ledger& ledger = *Of(userdata);
  if (message->topic == nullptr) return;
  const std::string topic = message->topic;
  const std::string payload(static_cast<const char*>(message->payload),
                            static_cast<std::size_t>(std::max(message->payloadlen, 0)));
  if (topic == PresenceTopic) {
    OnPresence(ledger, payload);
    return;
  }
  if (ledger.phase != Phase::Serving) return;
  if (const auto part = SummaryPartOf(topic)) {
    if (!payload.empty()) ledger.summaryPartsSeen = std::max(ledger.summaryPartsSeen, *part + 1);
    return;
  }
  if (topic.starts_with(RequestsRoot)) {
    const std::string user = topic.substr(RequestsRoot.size());
    if (!user.empty() && user.find('/') == std::string::npos) OnRequest(ledger, user, payload);
    return;
  }
  if (const std::string shop = ShopOf(topic, "rates"); !shop.empty()) {
    OnRates(ledger, shop, payload);
  } else if (const std::string shop = ShopOf(topic, "status"); !shop.empty()) {
    OnStatus(ledger, shop, payload);
  } else if (const std::string shop = ShopOf(topic, "online"); !shop.empty()) {
    OnOnline(ledger, shop, payload);
  }
}

void Stop(Ledger& ledger, int signals) {
  if (ledger.link.state == LinkState::Connected && ledger.phase == Phase::Serving) {
    int mid = 0;
    Publish(ledger.link, std::string(PresenceTopic), Presence(ledger, false), true, &mid);
    ledger.messages[mid] = "";
    const Ms deadline = MonotonicMs() + 2000;
    while (ledger.link.state == LinkState::Connected && ledger.messages.count(mid) != 0 &&
           MonotonicMs() < deadline) {
      (void)ServeOnce(ledger.link, signals, 100);
    }
  }
  ledger.link.state = LinkState::Stopped;
  mosquitto_disconnect(ledger.link.client);
  (void)mosquitto_loop_write(ledger.link.client, 1);
}

}  // namespace

int Serve(const HqOptions& options, const std::string& password) {
  static Ledger ledger;
  ledger.options = &options;
  ledger.link.options = &options.connection;
  ledger.link.password = password;
  ledger.link.program = "tablica-hq serve";
  if (!OpenDb(ledger.db, options.db, false)) {
    Say(ledger, options.db + ": cannot open the ledger: " + ledger.db.error);
    return 1;
  }
  // What the boards showed while no ledger watched is not known.
  const auto alive = MetaValue(ledger.db, "alive_ms");
  MarkUnknownSince(ledger.db, alive ? *alive : WallMs());
  ledger.since = WallMs();
  const int signals = StopSignals();
  const std::string id = "tablica-hq-ledger-" + std::to_string(getpid());
  if (signals < 0 ||
      !SetUpLink(ledger.link, id, &ledger, std::string(PresenceTopic), Presence(ledger, false)))
    return 1;
  mosquitto_connect_callback_set(ledger.link.client, OnConnect);
  mosquitto_disconnect_callback_set(ledger.link.client, OnDisconnect);
  mosquitto_publish_callback_set(ledger.link.client, OnPublish);
  mosquitto_message_callback_set(ledger.link.client, OnMessage);
  Say(ledger, "ledger " + options.db + ", broker " + BrokerName(ledger.link));
  TryConnect(ledger.link);
  bool stopping = false;
  while (!stopping) {
    const Ms now = MonotonicMs();
    if (ledger.phase == Phase::Refused) {
      ledger.link.state = LinkState::Stopped;
      mosquitto_disconnect(ledger.link.client);
      (void)mosquitto_loop_write(ledger.link.client, 1);
      CloseDb(ledger.db);
      return 1;
    }
    if (ledger.phase == Phase::Checking && ledger.checkUntil >= 0 && now >= ledger.checkUntil &&
        ledger.link.state == LinkState::Connected) {
      if (!ledger.otherBeat.empty())
        Say(ledger, "the ledger said live " + ledger.otherWho + " beats no more: taking over");
      StartServing(ledger);
    }
    if (ledger.phase == Phase::Serving && ledger.link.state == LinkState::Connected) {
      if (now >= ledger.nextBeatAt) {
        Publish(ledger.link, std::string(PresenceTopic), Presence(ledger, true), true, nullptr);
        SetMeta(ledger.db, "alive_ms", WallMs());
        ledger.nextBeatAt = now + BeatMs;
      }
      if (ledger.absenceAt >= 0 && now >= ledger.absenceAt) {
        ledger.absenceAt = -1;
        CheckAbsent(ledger);
      }
      for (auto next = ledger.deferred.begin(); next != ledger.deferred.end();) {
        const std::string shop = next->first;
        const bool due = now >= next->second;
        ++next;
        if (!due) continue;
        const auto latest = LatestFor(ledger.db, shop);
        if (latest && !latest->seen && ledger.brokerHolds[shop] != latest->digest) {
          Reassert(ledger, shop, *latest, "the broker still holds an older table");
        } else {
          ledger.deferred.erase(shop);
        }
      }
      // Held tables are reread every second (a cancel is seen there), and
      // the earliest goes out at its time, not up to a second after it.
      if (now >= ledger.nextDueAt || (ledger.firstDueAt >= 0 && WallMs() >= ledger.firstDueAt)) {
        PublishDue(ledger);
        ledger.nextDueAt = now + 1000;
      }
      PublishSummary(ledger, now);
    }
    Ms wait = 200;
    if (ledger.phase == Phase::Serving && ledger.link.state == LinkState::Connected &&
        ledger.firstDueAt >= 0)
      wait = std::clamp<Ms>(ledger.firstDueAt - WallMs(), 0, wait);
    stopping = ServeOnce(ledger.link, signals, wait);
  }
  Say(ledger, "stopping");
  Stop(ledger, signals);
  SetMeta(ledger.db, "alive_ms", WallMs());
  CloseDb(ledger.db);
  return 0;
}

}  // namespace hq
