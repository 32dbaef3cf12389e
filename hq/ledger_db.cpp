#include "hq/ledger_db.h"

#include <sstream>

namespace hq {
namespace {

constexpr const char* Schema = R"(
CREATE TABLE IF NOT EXISTS tables(
  id INTEGER PRIMARY KEY,
  request TEXT UNIQUE,
  body BLOB NOT NULL,
  serial INTEGER UNIQUE,
  payload BLOB,
  digest TEXT,
  published_by TEXT NOT NULL,
  recorded_at INTEGER NOT NULL,
  due_at INTEGER,
  published_at INTEGER,
  cancelled_at INTEGER,
  cancelled_by TEXT,
  force TEXT,
  seen INTEGER NOT NULL DEFAULT 0);
CREATE TABLE IF NOT EXISTS targets(
  table_id INTEGER NOT NULL REFERENCES tables(id),
  shop TEXT NOT NULL,
  PRIMARY KEY(table_id, shop));
CREATE TABLE IF NOT EXISTS showings(
  id INTEGER PRIMARY KEY,
  shop TEXT NOT NULL,
  from_ms INTEGER NOT NULL,
  to_ms INTEGER,
  state TEXT NOT NULL,
  shown TEXT,
  target TEXT,
  rows TEXT,
  status_at TEXT);
CREATE INDEX IF NOT EXISTS showings_shop ON showings(shop, from_ms);
CREATE TABLE IF NOT EXISTS meta(key TEXT PRIMARY KEY, value INTEGER NOT NULL);
)";

// One statement, finalized however it leaves scope.
struct Statement {
  sqlite3_stmt* handle = nullptr;
  Statement(Db& db, const char* sql) {
    if (sqlite3_prepare_v2(db.handle, sql, -1, &handle, nullptr) != SQLITE_OK) {
      db.error = sqlite3_errmsg(db.handle);
      handle = nullptr;
    }
  }
  ~Statement() { sqlite3_finalize(handle); }
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;
  void Text(int at, const std::string& text) {
    sqlite3_bind_text(handle, at, text.data(), static_cast<int>(text.size()), SQLITE_TRANSIENT);
  }
  void Blob(int at, const std::string& bytes) {
    sqlite3_bind_blob(handle, at, bytes.data(), static_cast<int>(bytes.size()), SQLITE_TRANSIENT);
  }
  void Int(int at, std::int64_t value) { sqlite3_bind_int64(handle, at, value); }
  void Maybe(int at, const std::optional<std::int64_t>& value) {
    if (value) {
      Int(at, *value);
    } else {
      sqlite3_bind_null(handle, at);
    }
  }
  void TextOrNull(int at, const std::string& text) {
    if (text.empty()) {
      sqlite3_bind_null(handle, at);
    } else {
      Text(at, text);
    }
  }
  // SQLITE_ROW, SQLITE_DONE or an error.
  int Step(Db& db) {
    if (handle == nullptr) return SQLITE_ERROR;
    const int rc = sqlite3_step(handle);
    if (rc != SQLITE_ROW && rc != SQLITE_DONE) db.error = sqlite3_errmsg(db.handle);
    return rc;
  }
  bool Null(int column) const { return sqlite3_column_type(handle, column) == SQLITE_NULL; }
  std::int64_t Column(int column) const { return sqlite3_column_int64(handle, column); }
  std::optional<std::int64_t> MaybeColumn(int column) const {
    if (Null(column)) return std::nullopt;
    return Column(column);
  }
  std::string Bytes(int column) const {
    const void* data = sqlite3_column_blob(handle, column);
    const int size = sqlite3_column_bytes(handle, column);
    return data == nullptr ? std::string() : std::string(static_cast<const char*>(data), size);
  }
};

bool Exec(Db& db, const char* sql) {
  char* message = nullptr;
  if (sqlite3_exec(db.handle, sql, nullptr, nullptr, &message) == SQLITE_OK) return true;
  db.error = message != nullptr ? message : sqlite3_errmsg(db.handle);
  sqlite3_free(message);
  return false;
}

bool Begin(Db& db) { return Exec(db, "BEGIN IMMEDIATE"); }
bool Commit(Db& db) { return Exec(db, "COMMIT"); }
bool Fail(Db& db) {
  const std::string error = db.error;
  Exec(db, "ROLLBACK");
  db.error = error;
  return false;
}

constexpr const char* TableColumns =
    "id, request, body, serial, payload, digest, published_by, recorded_at, due_at, "
    "published_at, cancelled_at, cancelled_by, force, seen";

TableRecord ReadTable(Db& db, const Statement& row) {
  TableRecord table;
  table.id = row.Column(0);
  table.request = row.Bytes(1);
  table.body = row.Bytes(2);
  if (!row.Null(3)) table.serial = static_cast<std::uint64_t>(row.Column(3));
  table.payload = row.Bytes(4);
  table.digest = row.Bytes(5);
  table.by = row.Bytes(6);
  table.recordedAt = row.Column(7);
  table.dueAt = row.MaybeColumn(8);
  table.publishedAt = row.MaybeColumn(9);
  table.cancelledAt = row.MaybeColumn(10);
  table.cancelledBy = row.Bytes(11);
  table.force = row.Bytes(12);
  table.seen = row.Column(13) != 0;
  Statement shops(db, "SELECT shop FROM targets WHERE table_id = ? ORDER BY shop");
  shops.Int(1, table.id);
  while (shops.Step(db) == SQLITE_ROW) table.shops.push_back(shops.Bytes(0));
  return table;
}

std::vector<TableRecord> ReadTables(Db& db, Statement& query) {
  std::vector<TableRecord> tables;
  while (query.Step(db) == SQLITE_ROW) tables.push_back(ReadTable(db, query));
  return tables;
}

std::optional<TableRecord> First(Db& db, Statement& query) {
  if (query.Step(db) != SQLITE_ROW) return std::nullopt;
  return ReadTable(db, query);
}

}  // namespace

bool OpenDb(Db& db, const std::string& path, bool readOnly) {
  const int flags = readOnly ? SQLITE_OPEN_READONLY : SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE;
  if (sqlite3_open_v2(path.c_str(), &db.handle, flags, nullptr) != SQLITE_OK) {
    db.error = db.handle != nullptr ? sqlite3_errmsg(db.handle) : "out of memory";
    CloseDb(db);
    return false;
  }
  // A cancel or a reader beside serve waits its turn rather than failing.
  sqlite3_busy_timeout(db.handle, 5000);
  if (readOnly) {
    // The schema is the writer's; a file without it is no ledger.
    Statement check(db, "SELECT count(*) FROM sqlite_master WHERE name = 'showings'");
    if (check.Step(db) != SQLITE_ROW || check.Column(0) == 0) {
      if (db.error.empty()) db.error = "not a tablica-hq ledger";
      CloseDb(db);
      return false;
    }
    return true;
  }
  // Each commit is on the disk before the table it records goes out.
  if (!Exec(db, "PRAGMA journal_mode=WAL; PRAGMA synchronous=FULL; PRAGMA foreign_keys=ON;") ||
      !Exec(db, Schema)) {
    CloseDb(db);
    return false;
  }
  return true;
}

void CloseDb(Db& db) {
  if (db.handle != nullptr) sqlite3_close(db.handle);
  db.handle = nullptr;
}

std::uint64_t LastSerial(Db& db) {
  Statement query(db, "SELECT max(serial) FROM tables WHERE seen = 0");
  if (query.Step(db) != SQLITE_ROW || query.Null(0)) return 0;
  return static_cast<std::uint64_t>(query.Column(0));
}

std::int64_t RecordTable(Db& db, const TableRecord& table) {
  if (!Begin(db)) return 0;
  {
    Statement insert(db, "INSERT INTO tables(request, body, serial, payload, digest, published_by, "
                         "recorded_at, due_at, published_at, force, seen) "
                         "VALUES(?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)");
    insert.TextOrNull(1, table.request);
    insert.Blob(2, table.body);
    insert.Maybe(3, table.serial
                        ? std::optional<std::int64_t>(static_cast<std::int64_t>(*table.serial))
                        : std::nullopt);
    if (table.payload.empty() && !table.serial) {
      sqlite3_bind_null(insert.handle, 4);
    } else {
      insert.Blob(4, table.payload);
    }
    insert.TextOrNull(5, table.digest);
    insert.Text(6, table.by);
    insert.Int(7, table.recordedAt);
    insert.Maybe(8, table.dueAt);
    insert.Maybe(9, table.publishedAt);
    insert.TextOrNull(10, table.force);
    insert.Int(11, table.seen ? 1 : 0);
    if (insert.Step(db) != SQLITE_DONE) {
      Fail(db);
      return 0;
    }
  }
  const std::int64_t id = sqlite3_last_insert_rowid(db.handle);
  for (const std::string& shop : table.shops) {
    Statement target(db, "INSERT INTO targets(table_id, shop) VALUES(?, ?)");
    target.Int(1, id);
    target.Text(2, shop);
    if (target.Step(db) != SQLITE_DONE) {
      Fail(db);
      return 0;
    }
  }
  if (Commit(db)) return id;
  Fail(db);
  return 0;
}

bool StampHeld(Db& db, std::int64_t id, std::uint64_t serial, const std::string& payload,
               const std::string& digest, std::int64_t publishedAt) {
  if (!Begin(db)) return false;
  Statement update(db, "UPDATE tables SET serial = ?, payload = ?, digest = ?, published_at = ? "
                       "WHERE id = ? AND published_at IS NULL AND cancelled_at IS NULL");
  update.Int(1, static_cast<std::int64_t>(serial));
  update.Blob(2, payload);
  update.Text(3, digest);
  update.Int(4, publishedAt);
  update.Int(5, id);
  if (update.Step(db) != SQLITE_DONE) return Fail(db);
  if (sqlite3_changes(db.handle) != 1) return Fail(db);
  return Commit(db) || Fail(db);
}

bool CancelHeld(Db& db, std::int64_t id, const std::string& by, std::int64_t at) {
  Statement update(db,
                   "UPDATE tables SET cancelled_at = ?, cancelled_by = ? "
                   "WHERE id = ? AND published_at IS NULL AND cancelled_at IS NULL AND seen = 0");
  update.Int(1, at);
  update.Text(2, by);
  update.Int(3, id);
  if (update.Step(db) != SQLITE_DONE) return false;
  if (sqlite3_changes(db.handle) == 1) return true;
  db.error = "no table " + std::to_string(id) + " is held";
  return false;
}

std::optional<TableRecord> TableById(Db& db, std::int64_t id) {
  Statement query(db,
                  (std::string("SELECT ") + TableColumns + " FROM tables WHERE id = ?").c_str());
  query.Int(1, id);
  return First(db, query);
}

std::optional<TableRecord> TableByRequest(Db& db, const std::string& request) {
  Statement query(
      db, (std::string("SELECT ") + TableColumns + " FROM tables WHERE request = ?").c_str());
  query.Text(1, request);
  return First(db, query);
}

std::vector<TableRecord> TablesFor(Db& db, const std::string& shop) {
  Statement query(db, (std::string("SELECT ") + TableColumns +
                       " FROM tables JOIN targets ON table_id = id WHERE shop = ? AND "
                       "published_at IS NOT NULL ORDER BY published_at, id")
                          .c_str());
  query.Text(1, shop);
  return ReadTables(db, query);
}

std::vector<TableRecord> HeldTables(Db& db) {
  Statement query(db, (std::string("SELECT ") + TableColumns +
                       " FROM tables WHERE published_at IS NULL AND cancelled_at IS NULL AND "
                       "seen = 0 ORDER BY due_at, id")
                          .c_str());
  return ReadTables(db, query);
}

std::vector<TableRecord> RecentTables(Db& db, std::int64_t since, std::int64_t limit) {
  Statement query(db, (std::string("SELECT ") + TableColumns +
                       " FROM tables WHERE seen = 0 AND recorded_at >= ? "
                       "ORDER BY recorded_at DESC, id DESC LIMIT ?")
                          .c_str());
  query.Int(1, since);
  query.Int(2, limit);
  return ReadTables(db, query);
}

std::optional<TableRecord> LatestFor(Db& db, const std::string& shop) {
  Statement query(db, (std::string("SELECT ") + TableColumns +
                       " FROM tables JOIN targets ON table_id = id WHERE shop = ? AND "
                       "published_at IS NOT NULL ORDER BY published_at DESC, id DESC LIMIT 1")
                          .c_str());
  query.Text(1, shop);
  return First(db, query);
}

bool RecordShowing(Db& db, const Showing& showing) {
  if (!Begin(db)) return false;
  {
    Statement open(db,
                   "SELECT state, shown, target, rows FROM showings WHERE shop = ? AND to_ms IS "
                   "NULL ORDER BY id DESC LIMIT 1");
    open.Text(1, showing.shop);
    if (open.Step(db) == SQLITE_ROW && open.Bytes(0) == showing.state &&
        open.Bytes(1) == showing.shown && open.Bytes(2) == showing.target &&
        open.Null(3) == !showing.rows && (!showing.rows || open.Bytes(3) == *showing.rows)) {
      Exec(db, "ROLLBACK");
      return true;
    }
  }
  Statement close(db, "UPDATE showings SET to_ms = ? WHERE shop = ? AND to_ms IS NULL");
  close.Int(1, showing.from);
  close.Text(2, showing.shop);
  if (close.Step(db) != SQLITE_DONE) return Fail(db);
  Statement insert(db, "INSERT INTO showings(shop, from_ms, state, shown, target, rows, status_at) "
                       "VALUES(?, ?, ?, ?, ?, ?, ?)");
  insert.Text(1, showing.shop);
  insert.Int(2, showing.from);
  insert.Text(3, showing.state);
  insert.TextOrNull(4, showing.shown);
  insert.TextOrNull(5, showing.target);
  if (showing.rows) {
    insert.Text(6, *showing.rows);
  } else {
    sqlite3_bind_null(insert.handle, 6);
  }
  insert.TextOrNull(7, showing.statusAt);
  if (insert.Step(db) != SQLITE_DONE) return Fail(db);
  return Commit(db) || Fail(db);
}

std::vector<Showing> ShowingsOf(Db& db, const std::string& shop) {
  Statement query(db, "SELECT shop, from_ms, to_ms, state, shown, target, rows, status_at FROM "
                      "showings WHERE shop = ? ORDER BY from_ms, id");
  query.Text(1, shop);
  std::vector<Showing> showings;
  while (query.Step(db) == SQLITE_ROW) {
    Showing showing;
    showing.shop = query.Bytes(0);
    showing.from = query.Column(1);
    showing.to = query.MaybeColumn(2);
    showing.state = query.Bytes(3);
    showing.shown = query.Bytes(4);
    showing.target = query.Bytes(5);
    if (!query.Null(6)) showing.rows = query.Bytes(6);
    showing.statusAt = query.Bytes(7);
    showings.push_back(showing);
  }
  return showings;
}

std::vector<std::string> KnownShops(Db& db) {
  Statement query(db, "SELECT shop FROM showings UNION SELECT shop FROM targets ORDER BY 1");
  std::vector<std::string> shops;
  while (query.Step(db) == SQLITE_ROW) shops.push_back(query.Bytes(0));
  return shops;
}

bool EverShown(Db& db, const std::string& shop, const std::string& digest) {
  Statement query(db, "SELECT 1 FROM showings WHERE shop = ? AND shown = ? LIMIT 1");
  query.Text(1, shop);
  query.Text(2, digest);
  return query.Step(db) == SQLITE_ROW;
}

bool MarkUnknownSince(Db& db, std::int64_t at) {
  Statement open(db,
                 "SELECT DISTINCT shop FROM showings WHERE to_ms IS NULL AND state != 'unknown'");
  std::vector<std::string> shops;
  while (open.Step(db) == SQLITE_ROW) shops.push_back(open.Bytes(0));
  for (const std::string& shop : shops) {
    Showing unknown;
    unknown.shop = shop;
    unknown.from = at;
    unknown.state = "unknown";
    if (!RecordShowing(db, unknown)) return false;
  }
  return true;
}

std::optional<std::int64_t> MetaValue(Db& db, const std::string& key) {
  Statement query(db, "SELECT value FROM meta WHERE key = ?");
  query.Text(1, key);
  if (query.Step(db) != SQLITE_ROW) return std::nullopt;
  return query.Column(0);
}

bool SetMeta(Db& db, const std::string& key, std::int64_t value) {
  Statement upsert(db, "INSERT INTO meta(key, value) VALUES(?, ?) ON CONFLICT(key) DO UPDATE SET "
                       "value = excluded.value");
  upsert.Text(1, key);
  upsert.Int(2, value);
  return upsert.Step(db) == SQLITE_DONE;
}

}  // namespace hq
