/*
 * Stores batches of events in SQLite and answers questions about them as JSON text. A batch runs
 * through one transaction: each event is inserted once, the new ones are tallied in memory, and
 * the tallies are added to the per-minute and per-session tables before the commit, so events and
 * counters change together or not at all. The reading functions take the bare connection and no
 * state of the store. Figures reads the counters and session rows, while LastEvents and Span go to
 * the events themselves. Open has to succeed first, since it prepares the statements that both
 * writers reuse.
 */
#include "platform/collector/CollectorStore.h"

#include <openssl/evp.h>
#include <sqlite3.h>

#include <cmath>
#include <map>
#include <set>
#include <tuple>
#include <utility>

#include <nlohmann/json.hpp>

#include "engine/Files.h"
#include "engine/Json.h"

namespace platform::collector {
namespace {

namespace sf = engine::sqlite_file;
using engine::Json;
using engine::ToJsonText;

// Handed to FormatOf together with kCreateTables, so the number and the SQL describe one layout
// and belong together when either changes.
constexpr int kSchemaVersion = 1;
// The product events once each; their counts per minute for every device
// ('' for all devices together); a row per device and session (-1: events
// before the session started); the maker's events once each and their
// counts per minute.
constexpr const char* kCreateTables =
    "CREATE TABLE events (id INTEGER PRIMARY KEY, project TEXT NOT NULL, device_id TEXT NOT NULL,"
    " user_id TEXT NOT NULL, insert_id TEXT, event_type TEXT NOT NULL, time_ms INTEGER NOT NULL,"
    " session_id INTEGER NOT NULL, received_ms INTEGER NOT NULL, body TEXT NOT NULL);"
    "CREATE UNIQUE INDEX events_once ON events (device_id, user_id, insert_id);"
    "CREATE INDEX events_time ON events (time_ms);"
    "CREATE INDEX events_device_time ON events (device_id, time_ms);"
    "CREATE TABLE minutes (device_id TEXT NOT NULL, minute INTEGER NOT NULL, event_type TEXT NOT NULL,"
    " detail TEXT NOT NULL, n INTEGER NOT NULL, amount REAL NOT NULL,"
    " PRIMARY KEY (device_id, minute, event_type, detail)) WITHOUT ROWID;"
    "CREATE TABLE sessions (device_id TEXT NOT NULL, session_id INTEGER NOT NULL, user_id TEXT NOT NULL,"
    " first_ms INTEGER NOT NULL, last_ms INTEGER NOT NULL, playing_days INTEGER,"
    " PRIMARY KEY (device_id, session_id)) WITHOUT ROWID;"
    "CREATE INDEX sessions_last ON sessions (last_ms);"
    "CREATE TABLE maker_events (id INTEGER PRIMARY KEY, event_id TEXT NOT NULL UNIQUE, user_id TEXT NOT NULL,"
    " name TEXT NOT NULL, time_ms INTEGER NOT NULL, received_ms INTEGER NOT NULL, body TEXT NOT NULL);"
    "CREATE INDEX maker_events_time ON maker_events (time_ms);"
    "CREATE TABLE maker_minutes (minute INTEGER NOT NULL, name TEXT NOT NULL, n INTEGER NOT NULL,"
    " PRIMARY KEY (minute, name)) WITHOUT ROWID;";

sf::StoreFormat Format() {
  sf::StoreFormat format = sf::FormatOf(
      {.prefix = "Collector: ", .thing = "the collector's store ", .kind = "a collector's store", .fresh = "store"},
      kSchemaVersion, kCreateTables);
  // SQLite then puts no mutex of its own around the connection, so callers must take turns on it.
  // That includes the reading functions, which are given the same connection through db().
  format.extraOpenFlags = SQLITE_OPEN_NOMUTEX;
  return format;
}

// Rounds down on both sides of zero: 59999 gives 0, -1 gives -1, -60000 gives -1 and -60001 gives
// -2. Plain division rounds towards zero and would put -1 and 1 into the same minute, making that
// minute twice as long as the others.
std::int64_t MinuteOf(std::int64_t ms) { return ms >= 0 ? ms / 60000 : -((-ms + 59999) / 60000); }

}  // namespace

// Hashes the key in one call and writes out the first four bytes, high half of each byte first, so
// a byte of 0xA7 becomes "a7". Rows are stored under this text, so a change to its length or
// letters would split a project's old events from its new ones.
std::string KeyFingerprint(const std::string& apiKey) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  EVP_Digest(apiKey.data(), apiKey.size(), digest, &length, EVP_sha256(), nullptr);
  static constexpr char kHex[] = "0123456789abcdef";
  std::string text;
  for (unsigned int i = 0; i < 4 && i < length; ++i) {
    text += kHex[digest[i] >> 4];
    text += kHex[digest[i] & 15];
  }
  return text;
}

// Prepared once in Open and reused for every batch. They belong to the store's connection and
// cannot outlive it.
struct CollectorStore::Statements {
  sf::Statement insertEvent;
  sf::Statement addMinute;
  sf::Statement addSession;
  sf::Statement insertMaker;
  sf::Statement addMakerMinute;
};

// Prepared statements have to be finalized before their connection closes, so they go first. The
// destructor is defined here because Statements is an incomplete type in the header.
CollectorStore::~CollectorStore() { statements_.reset(); }

engine::Result<std::unique_ptr<CollectorStore>> CollectorStore::Open(const std::filesystem::path& dir) {
  // The folder is made on first use, as the game makes its data directory.
  std::error_code ec;
  // With the error code passed in, a failed look does not throw; it answers false, and making the
  // directory then reports what is wrong.
  if (!std::filesystem::exists(dir, ec)) {
    if (const engine::Status made = engine::MakeDirectories(dir); !made) {
      return engine::Failure("cannot make " + dir.string() + ": " + made.Error());
    }
  }
  // Catches a path that exists but names something else, such as a plain file.
  if (!std::filesystem::is_directory(dir, ec)) return engine::Failure(dir.string() + " is not a directory");
  std::unique_ptr<CollectorStore> store(new CollectorStore());
  // Allocated before the database is opened, because the ready callback below fills these
  // statements through a reference.
  store->statements_ = std::make_unique<Statements>();
  Statements& s = *store->statements_;
  const auto ready = [&s](sqlite3* db) {
    // A report or a second collector on the same store holds it only briefly.
    sqlite3_busy_timeout(db, 5000);
    // The first and fourth statements skip a row that breaks a unique index, which the writers
    // notice by the change count. The others add to a row that exists already. For sessions an
    // empty user id keeps the stored one. SQLite's two-argument max() is NULL when either side is
    // NULL, hence the coalesce: stored 3 and new NULL give 3, stored NULL and new 5 give 5, and 3
    // and 5 give 5.
    const std::pair<sf::Statement*, const char*> statements[] = {
        {&s.insertEvent,
         "INSERT OR IGNORE INTO events (project, device_id, user_id, insert_id, event_type, time_ms, session_id,"
         " received_ms, body) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9)"},
        {&s.addMinute,
         "INSERT INTO minutes VALUES (?1, ?2, ?3, ?4, ?5, ?6) ON CONFLICT DO UPDATE"
         " SET n = n + excluded.n, amount = amount + excluded.amount"},
        {&s.addSession,
         "INSERT INTO sessions VALUES (?1, ?2, ?3, ?4, ?5, ?6) ON CONFLICT DO UPDATE"
         " SET user_id = CASE WHEN excluded.user_id = '' THEN user_id ELSE excluded.user_id END,"
         " first_ms = min(first_ms, excluded.first_ms), last_ms = max(last_ms, excluded.last_ms),"
         " playing_days = coalesce(max(playing_days, excluded.playing_days), playing_days, excluded.playing_days)"},
        {&s.insertMaker,
         "INSERT OR IGNORE INTO maker_events (event_id, user_id, name, time_ms, received_ms, body)"
         " VALUES (?1, ?2, ?3, ?4, ?5, ?6)"},
        {&s.addMakerMinute,
         "INSERT INTO maker_minutes VALUES (?1, ?2, ?3) ON CONFLICT DO UPDATE SET n = n + excluded.n"},
    };
    // The first statement that cannot be prepared ends the setup, and its code is what the
    // callback answers.
    for (const auto& [statement, sql] : statements) {
      if (const int rc = statement->Prepare(db, sql, true); rc != SQLITE_OK) return rc;
    }
    return SQLITE_OK;
  };
  const std::filesystem::path file = dir / kStoreFile;
  // OpenOrRecover puts the connection into db_ and is given ready to set it up. On any outcome but
  // Ok the half-made store is dropped here, so a caller gets either a usable store or a message.
  if (sf::OpenOrRecover(file, Format(), store->db_, ready) != sf::OpenOutcome::Ok) {
    return engine::Failure("the collector's store " + file.string() + " cannot be used (see above)");
  }
  return store;
}

namespace {

// Runs body (which answers SQLITE_OK or the rc of the call that failed) in a
// transaction that commits before it answers; rolls back on failure.
template <typename Body>
engine::Status InTransaction(sqlite3* db, Body body) {
  // IMMEDIATE takes the write lock at once, so waiting for another writer happens here, under the
  // busy timeout, and not halfway through a batch. If it fails no transaction is open and there is
  // nothing to roll back.
  int rc = sf::Exec(db, "BEGIN IMMEDIATE");
  if (rc != SQLITE_OK) return engine::Failure(sf::ErrorText(db, rc));
  rc = body();
  if (rc == SQLITE_OK) rc = sf::Exec(db, "COMMIT");
  if (rc != SQLITE_OK) {
    // The message is taken before the rollback, because a further call on the connection replaces
    // SQLite's last error. A COMMIT that fails comes through here as well.
    engine::Failure failed(sf::ErrorText(db, rc));
    sf::Exec(db, "ROLLBACK");
    return failed;
  }
  return {};
}

}  // namespace

// Inserts the events one by one but writes each counter once per batch: 100 new events of one
// device, type, detail and minute cost 100 inserts and two counter updates, one for the device and
// one for all devices.
engine::Result<Stored> CollectorStore::AddProduct(const std::string& project, const std::vector<ProductEvent>& events,
                                                  std::int64_t receivedMs) {
  Statements& s = *statements_;
  sqlite3* db = db_.get();
  Stored stored;
  // Counts of the new events: (device, minute, type, detail) -> (n, amount).
  std::map<std::tuple<std::string, std::int64_t, std::string, std::string>, std::pair<std::int64_t, double>> minutes;
  struct Session {
    std::string userId;
    std::int64_t first, last;
    std::optional<std::int64_t> playingDays;
  };
  std::map<std::pair<std::string, std::int64_t>, Session> sessions;
  const engine::Status written = InTransaction(db, [&] {
    for (const ProductEvent& event : events) {
      // The same time goes into the row, the minute and the session's bounds, so the three agree
      // for an event that came without one.
      const std::int64_t time = event.timeMs.value_or(receivedMs);
      sf::Statement& insert = s.insertEvent;
      insert.BindText(1, project);
      insert.BindText(2, event.deviceId);
      insert.BindText(3, event.userId);
      // An empty insert id leaves the parameter unbound, which SQLite reads as NULL. NULLs do not
      // collide in a unique index, so events without an id are not taken for repeats of each
      // other. This counts on no binding being left over from the event before.
      if (!event.insertId.empty()) insert.BindText(4, event.insertId);
      insert.BindText(5, event.eventType);
      insert.BindInt64(6, time);
      insert.BindInt64(7, event.sessionId);
      insert.BindInt64(8, receivedMs);
      insert.BindText(9, event.text);
      if (const int rc = insert.StepOnce(); rc != SQLITE_DONE) return rc;
      // No changed row means the index already held this device, user and insert id, from an
      // earlier batch or from earlier in this one. Skipping the rest keeps the counters right when
      // a client sends a batch again.
      if (sqlite3_changes(db) == 0) {
        ++stored.repeated;
        continue;
      }
      ++stored.fresh;
      const std::int64_t minute = MinuteOf(time);
      // Events without revenue add 0, so the amount can be summed for every type alike.
      const double amount = event.revenue.value_or(0);
      // Every event counts for all devices ('') and for its own.
      const auto count = [&](const std::string& device) {
        // A key seen for the first time starts with both numbers at zero.
        auto& [n, sum] = minutes[{device, minute, event.eventType, event.detail}];
        ++n;
        sum += amount;
      };
      count(std::string());
      // Without this test an event that names no device would be counted twice under ''. It gets
      // no session row either, as the next line leaves before that.
      if (!event.deviceId.empty()) count(event.deviceId);
      if (event.deviceId.empty()) continue;
      // An existing entry is left as it is and fresh is false; the branch below then merges the
      // event into it. The merge follows the same rules as the SQL of addSession, so the outcome
      // does not depend on how events are split into batches.
      auto [it, fresh] = sessions.try_emplace({event.deviceId, event.sessionId},
                                              Session{event.userId, time, time, event.playingDays});
      if (!fresh) {
        Session& session = it->second;
        if (!event.userId.empty()) session.userId = event.userId;
        session.first = std::min(session.first, time);
        session.last = std::max(session.last, time);
        // Keeps the largest value seen. When there is none yet, the event's value is compared with
        // itself and so becomes the first.
        if (event.playingDays) session.playingDays = std::max(session.playingDays.value_or(*event.playingDays), *event.playingDays);
      }
    }
    // The map's order is the order of the table's primary key, so the rows are visited in key
    // order.
    for (const auto& [key, counts] : minutes) {
      const auto& [device, minute, type, detail] = key;
      sf::Statement& add = s.addMinute;
      add.BindText(1, device);
      add.BindInt64(2, minute);
      add.BindText(3, type);
      add.BindText(4, detail);
      add.BindInt64(5, counts.first);
      sqlite3_bind_double(add.get(), 6, counts.second);
      if (const int rc = add.StepOnce(); rc != SQLITE_DONE) return rc;
    }
    for (const auto& [key, session] : sessions) {
      sf::Statement& add = s.addSession;
      add.BindText(1, key.first);
      add.BindInt64(2, key.second);
      add.BindText(3, session.userId);
      add.BindInt64(4, session.first);
      add.BindInt64(5, session.last);
      // Left unbound when no event of the batch carried a value; the NULL then keeps whatever the
      // session row has.
      if (session.playingDays) add.BindInt64(6, *session.playingDays);
      if (const int rc = add.StepOnce(); rc != SQLITE_DONE) return rc;
    }
    return SQLITE_OK;
  });
  // The counts gathered so far are dropped with the rolled-back batch, so a failure does not
  // report events as stored.
  if (!written) return engine::Failure(written.Error());
  return stored;
}

// Works as AddProduct does, with less to keep: an event is known by its event id alone, and the
// only counter is per minute and name, with no device and no session.
engine::Result<Stored> CollectorStore::AddMaker(const std::vector<MakerEvent>& events, std::int64_t receivedMs) {
  Statements& s = *statements_;
  sqlite3* db = db_.get();
  Stored stored;
  std::map<std::pair<std::int64_t, std::string>, std::int64_t> minutes;
  const engine::Status written = InTransaction(db, [&] {
    for (const MakerEvent& event : events) {
      const std::int64_t time = event.timeMs.value_or(receivedMs);
      sf::Statement& insert = s.insertMaker;
      insert.BindText(1, event.eventId);
      insert.BindText(2, event.userId);
      insert.BindText(3, event.name);
      insert.BindInt64(4, time);
      insert.BindInt64(5, receivedMs);
      insert.BindText(6, event.text);
      if (const int rc = insert.StepOnce(); rc != SQLITE_DONE) return rc;
      // A repeated event id changes no row and must not reach the counter.
      if (sqlite3_changes(db) == 0) {
        ++stored.repeated;
        continue;
      }
      ++stored.fresh;
      ++minutes[{MinuteOf(time), event.name}];
    }
    for (const auto& [key, n] : minutes) {
      sf::Statement& add = s.addMakerMinute;
      add.BindInt64(1, key.first);
      add.BindText(2, key.second);
      add.BindInt64(3, n);
      if (const int rc = add.StepOnce(); rc != SQLITE_DONE) return rc;
    }
    return SQLITE_OK;
  });
  if (!written) return engine::Failure(written.Error());
  return stored;
}

namespace {

// A query with its parameters bound, read row by row.
class Query {
 public:
  // An error in preparing is remembered, and the binding calls and Next then do nothing. Callers
  // can therefore chain their calls without checks and ask Failed once, after the loop.
  Query(sqlite3* db, const char* sql) : db_(db) {
    rc_ = statement_.Prepare(db, sql);
    if (rc_ != SQLITE_OK) why_ = sf::ErrorText(db, rc_);
  }
  Query& Text(int index, const std::string& text) {
    if (rc_ == SQLITE_OK) statement_.BindText(index, text);
    return *this;
  }
  Query& Int(int index, std::int64_t value) {
    if (rc_ == SQLITE_OK) statement_.BindInt64(index, value);
    return *this;
  }
  bool Next() {
    // Once the rows have run out this answers false without stepping again, since another step
    // would start the statement over.
    if (rc_ != SQLITE_OK && rc_ != SQLITE_ROW) return false;
    rc_ = statement_.Step();
    if (rc_ == SQLITE_ROW) return true;
    if (rc_ != SQLITE_DONE) why_ = sf::ErrorText(db_, rc_);
    return false;
  }
  // Next answers false both at the end and on an error, so this has to be asked after each loop;
  // otherwise a read that broke off would pass for a complete one.
  bool Failed() const { return rc_ != SQLITE_OK && rc_ != SQLITE_DONE && rc_ != SQLITE_ROW; }
  // Why the query failed.
  engine::Failure<> Failure() const { return engine::Failure(why_); }
  // With one argument Int reads a column, counted from 0; with two it binds a parameter, counted
  // from 1. The column readers are valid only after Next has answered true.
  std::int64_t Int(int column) const { return sqlite3_column_int64(statement_.get(), column); }
  double Real(int column) const { return sqlite3_column_double(statement_.get(), column); }
  std::string Str(int column) const { return statement_.ColumnText(column); }
  // Ask this before reading a column that may be empty, as SQLite reads NULL as the number 0.
  bool Null(int column) const { return sqlite3_column_type(statement_.get(), column) == SQLITE_NULL; }

 private:
  sqlite3* db_;
  std::string why_;
  sf::Statement statement_;
  int rc_ = SQLITE_OK;
};

// Looks for the prefix at position 0 only: "af_rewarded" matches, "coins" and an empty text do
// not.
bool IsImpression(const std::string& product) { return product.rfind("af_", 0) == 0; }

}  // namespace

// Counters are kept by whole minutes, so the range is widened to the minutes it touches: 90000 to
// 150000 reads minutes 1 and 2, which is 60000 to 179999. Sessions are compared by the exact
// milliseconds. A failure in any of the three reads ends the whole answer, so partial figures are
// not returned.
engine::Result<std::string> Figures(sqlite3* db, const Range& range) {
  const std::int64_t fromMinute = MinuteOf(range.fromMs);
  const std::int64_t toMinute = MinuteOf(range.toMs);
  Json figures{{"from", range.fromMs}, {"to", range.toMs}, {"device", range.device}};
  std::int64_t events = 0;
  Json byType = Json::object();
  Json perMinute = Json::array();
  Json levels = Json::object();
  Json revenueByProduct = Json::object();
  Json revenuePerMinute = Json::object();
  double revenue = 0;
  std::int64_t interstitials = 0, rewarded = 0, purchases = 0;
  {
    // An empty device needs no case of its own, because the rows under '' already hold the sums
    // for all devices.
    Query rows(db,
               "SELECT minute, event_type, detail, n, amount FROM minutes"
               " WHERE device_id = ?1 AND minute BETWEEN ?2 AND ?3 ORDER BY minute");
    rows.Text(1, range.device).Int(2, fromMinute).Int(3, toMinute);
    // Joins rows that differ only in detail: "GameOver" with detail "3" twice and detail "5" once
    // in one minute become a single entry of 3.
    std::map<std::pair<std::int64_t, std::string>, std::int64_t> typeMinutes;
    while (rows.Next()) {
      const std::int64_t minute = rows.Int(0);
      const std::string type = rows.Str(1);
      const std::string detail = rows.Str(2);
      const std::int64_t n = rows.Int(3);
      events += n;
      byType[type] = byType.value(type, 0) + n;
      typeMinutes[{minute, type}] += n;
      if (type == "GameOver" && !detail.empty()) levels[detail] = levels.value(detail, 0) + n;
      // Amounts are stored for every type but summed only for this one.
      if (type == "revenue_amount") {
        const double amount = rows.Real(4);
        revenue += amount;
        const std::string product = detail.empty() ? "(none)" : detail;
        revenueByProduct[product] = revenueByProduct.value(product, 0.0) + amount;
        const std::string key = std::to_string(minute);
        revenuePerMinute[key] = revenuePerMinute.value(key, 0.0) + amount;
        if (detail == "af_interstitial") interstitials += n;
        if (detail == "af_rewarded") rewarded += n;
        // Whatever lacks the impression prefix counts as a purchase, an empty detail included.
        if (!IsImpression(detail)) purchases += n;
      }
    }
    if (rows.Failed()) return rows.Failure();
    // Multiplying turns a minute back into the millisecond it starts at, so minute 2 is sent as
    // 120000.
    for (const auto& [key, n] : typeMinutes) perMinute.push_back(Json{key.first * 60000, key.second, n});
  }
  std::int64_t sessions = 0, devices = 0, users = 0;
  Json playingDays = Json::object();
  {
    // Takes each session whose span overlaps the range, even if none of its events lies inside:
    // one from 100 to 900 counts for a range of 300 to 500.
    Query rows(db,
               "SELECT device_id, session_id, user_id, playing_days FROM sessions"
               " WHERE last_ms >= ?1 AND first_ms <= ?2 AND (?3 = '' OR device_id = ?3)");
    rows.Int(1, range.fromMs).Int(2, range.toMs).Text(3, range.device);
    std::set<std::string> deviceIds, userIds;
    while (rows.Next()) {
      deviceIds.insert(rows.Str(0));
      if (const std::string user = rows.Str(2); !user.empty()) userIds.insert(user);
      // The row for events before a session started still adds its device and user above, but is
      // not a session and must not lower the per-session averages.
      if (rows.Int(1) < 0) continue;
      ++sessions;
      // Sessions that never told their playing days are left out, so these counts can add up to
      // less than the number of sessions.
      if (!rows.Null(3)) {
        const std::string days = std::to_string(rows.Int(3));
        playingDays[days] = playingDays.value(days, 0) + 1;
      }
    }
    if (rows.Failed()) return rows.Failure();
    devices = static_cast<std::int64_t>(deviceIds.size());
    users = static_cast<std::int64_t>(userIds.size());
  }
  Json makerByName = Json::object();
  std::int64_t makerEvents = 0;
  {
    // The maker's counters hold no device, so these figures are the same whichever device the
    // range names.
    Query rows(db, "SELECT name, sum(n) FROM maker_minutes WHERE minute BETWEEN ?1 AND ?2 GROUP BY name ORDER BY name");
    rows.Int(1, fromMinute).Int(2, toMinute);
    while (rows.Next()) {
      makerByName[rows.Str(0)] = rows.Int(1);
      makerEvents += rows.Int(1);
    }
    if (rows.Failed()) return rows.Failure();
  }
  // A range without sessions gives 0 in place of a division by zero.
  const auto perSession = [sessions](std::int64_t n) {
    return sessions > 0 ? static_cast<double>(n) / static_cast<double>(sessions) : 0.0;
  };
  // Read before byType is moved into figures. The game-over count further down comes after the
  // move and so reads from figures.
  const std::int64_t runs = byType.value("StartSession", 0);
  Json revenueMinutes = Json::array();
  // The keys were written by std::to_string from minutes, so reading them back as numbers cannot
  // fail.
  for (const auto& [minute, amount] : revenuePerMinute.items()) revenueMinutes.push_back(Json{std::stoll(minute) * 60000, amount});
  figures["events"] = events;
  figures["devices"] = devices;
  figures["users"] = users;
  figures["sessions"] = sessions;
  figures["by_event_type"] = std::move(byType);
  figures["per_minute"] = std::move(perMinute);
  figures["runs_started"] = runs;
  figures["game_overs"] = figures["by_event_type"].value("GameOver", 0);
  figures["game_over_levels"] = std::move(levels);
  figures["runs_per_session"] = perSession(runs);
  figures["playing_days"] = std::move(playingDays);
  figures["interstitials"] = interstitials;
  figures["rewarded"] = rewarded;
  figures["interstitials_per_session"] = perSession(interstitials);
  figures["rewarded_per_session"] = perSession(rewarded);
  figures["revenue"] = revenue;
  figures["revenue_per_minute"] = std::move(revenueMinutes);
  figures["revenue_by_product"] = std::move(revenueByProduct);
  figures["purchases"] = purchases;
  figures["maker_events"] = makerEvents;
  figures["maker_by_name"] = std::move(makerByName);
  return ToJsonText(figures);
}

engine::Result<std::string> LastEvents(sqlite3* db, const Range& range, int limit) {
  // Two texts, so that each can follow an index in time order: events_device_time for one device,
  // events_time for all. The parameter numbers are the same in both. Events with equal times come
  // with the later stored one first. SQLite takes a negative limit as no limit, so bounding it is
  // left to the caller.
  Query rows(db,
             range.device.empty()
                 ? "SELECT time_ms, event_type, device_id, user_id, body FROM events"
                   " WHERE time_ms BETWEEN ?1 AND ?2 ORDER BY time_ms DESC, id DESC LIMIT ?4"
                 : "SELECT time_ms, event_type, device_id, user_id, body FROM events"
                   " WHERE device_id = ?3 AND time_ms BETWEEN ?1 AND ?2 ORDER BY time_ms DESC, id DESC LIMIT ?4");
  rows.Int(1, range.fromMs).Int(2, range.toMs).Int(4, limit);
  // Only the text for one device uses the third parameter.
  if (!range.device.empty()) rows.Text(3, range.device);
  Json list = Json::array();
  while (rows.Next()) {
    // A stored text that cannot be read back (a store another program wrote)
    // shows as null.
    Json event = engine::ParseJson<Json>(rows.Str(4));
    if (event.is_discarded()) event = nullptr;
    list.push_back(Json{{"time", rows.Int(0)},
                        {"event_type", rows.Str(1)},
                        {"device_id", rows.Str(2)},
                        {"user_id", rows.Str(3)},
                        {"event", std::move(event)}});
  }
  if (rows.Failed()) return rows.Failure();
  return ToJsonText(list);
}

// Reads the session rows, not the events, so a device appears once with the latest time over all
// its sessions, and events that named no device do not show.
engine::Result<std::string> Devices(sqlite3* db) {
  Query rows(db, "SELECT device_id, max(last_ms) AS last FROM sessions GROUP BY device_id ORDER BY last DESC");
  Json list = Json::array();
  while (rows.Next()) list.push_back(Json{{"device_id", rows.Str(0)}, {"last", rows.Int(1)}});
  if (rows.Failed()) return rows.Failure();
  return ToJsonText(list);
}

// Joins the bounds of both event tables: product events from 100 to 500 and maker's events from 50
// to 300 give 50 to 500.
engine::Result<std::string> Span(sqlite3* db) {
  Json span{{"first", nullptr}, {"last", nullptr}};
  for (const char* sql : {// One min() or max() a select, so that each is one step of its index.
        "SELECT (SELECT min(time_ms) FROM events), (SELECT max(time_ms) FROM events)",
        "SELECT (SELECT min(time_ms) FROM maker_events), (SELECT max(time_ms) FROM maker_events)"}) {
    Query rows(db, sql);
    // The select gives one row even for an empty table, with both columns NULL, so testing the
    // first is enough and the other table's bounds stand.
    if (rows.Next() && !rows.Null(0)) {
      if (span["first"].is_null() || rows.Int(0) < span["first"].get<std::int64_t>()) span["first"] = rows.Int(0);
      if (span["last"].is_null() || rows.Int(1) > span["last"].get<std::int64_t>()) span["last"] = rows.Int(1);
    }
    if (rows.Failed()) return rows.Failure();
  }
  return ToJsonText(span);
}

}  // namespace platform::collector
