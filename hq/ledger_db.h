#pragma once
// The ledger's record in SQLite: the tables handed in and seen, whom each
// went to, and what every board showed when. Each change is one transaction.
#include <sqlite3.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace hq {

struct Db {
  sqlite3* handle = nullptr;
  std::string error;  // the last failure, for a message
};

// Opens (and for writing creates) the record; false with db.error set.
bool OpenDb(Db& db, const std::string& path, bool readOnly);
void CloseDb(Db& db);

struct TableRecord {
  std::int64_t id = 0;
  std::string request;  // the requester's id for it; empty for a table seen
  std::string body;     // as handed in, or as seen on the broker
  std::optional<std::uint64_t> serial;
  std::string payload;  // what went to the broker, stamped; empty while held
  std::string digest;   // of payload
  std::string by;       // who handed it in; for a table seen, what is known of its sender
  std::int64_t recordedAt = 0;
  std::optional<std::int64_t> dueAt;
  std::optional<std::int64_t> publishedAt;
  std::optional<std::int64_t> cancelledAt;
  std::string cancelledBy;
  std::string force;
  bool seen = false;  // published around the ledger, seen on the broker
  std::vector<std::string> shops;
};

std::uint64_t LastSerial(Db& db);

// Records a table handed in; with a serial it is stamped and published now,
// otherwise held until dueAt. The id, or 0 on failure.
std::int64_t RecordTable(Db& db, const TableRecord& table);
// A held table stamped as it goes out; false when it was cancelled meanwhile.
bool StampHeld(Db& db, std::int64_t id, std::uint64_t serial, const std::string& payload,
               const std::string& digest, std::int64_t publishedAt);
bool CancelHeld(Db& db, std::int64_t id, const std::string& by, std::int64_t at);

std::optional<TableRecord> TableById(Db& db, std::int64_t id);
std::optional<TableRecord> TableByRequest(Db& db, const std::string& request);
// Published tables, their stamps or digests naming them; newest last.
std::vector<TableRecord> TablesFor(Db& db, const std::string& shop);
std::vector<TableRecord> HeldTables(Db& db);
// Tables handed in (none seen) recorded at or after since, newest first.
std::vector<TableRecord> RecentTables(Db& db, std::int64_t since, std::int64_t limit);
// The table a shop should show: the last published to it, by the ledger or
// seen on the broker.
std::optional<TableRecord> LatestFor(Db& db, const std::string& shop);

// One range of what a shop's board showed; to is open while it lasts.
struct Showing {
  std::string shop;
  std::int64_t from = 0;
  std::optional<std::int64_t> to;
  std::string state;  // the agent's, or "offline", or "unknown" while the ledger was down
  std::string shown;  // digest; empty when none or unknown
  std::string target;
  std::optional<std::string> rows;  // JSON of the status's rows; nullopt when unknown
  std::string statusAt;
};

// Closes the shop's open range at from and opens this one, unless it says
// what the open one says.
bool RecordShowing(Db& db, const Showing& showing);
std::vector<Showing> ShowingsOf(Db& db, const std::string& shop);
std::vector<std::string> KnownShops(Db& db);
// Whether the shop's board ever showed that table in full.
bool EverShown(Db& db, const std::string& shop, const std::string& digest);
// Every open range closed at `at` and followed by an unknown one: the
// ledger was not there to see.
bool MarkUnknownSince(Db& db, std::int64_t at);

std::optional<std::int64_t> MetaValue(Db& db, const std::string& key);
bool SetMeta(Db& db, const std::string& key, std::int64_t value);

}  // namespace hq
