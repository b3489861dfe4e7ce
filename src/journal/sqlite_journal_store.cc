/*
 * Keeps journal records in the SQLite file through one write-mode handle and one insert that is
 * prepared in the constructor and reused for every record. Write inserts a batch inside one
 * transaction and rolls back and rethrows on any failure, so a batch is stored whole or not at
 * all. Prune deletes records by time.
 */
#include "journal/sqlite_journal_store.h"

#include <stdexcept>

namespace gateway {
namespace {

void BindText(sqlite3_stmt* statement, int index, std::string_view text) {
  // SQLITE_TRANSIENT makes SQLite copy the bytes, so the view need only live through this call;
  // passing the length keeps any NUL bytes inside the text.
  sqlite3_bind_text(statement, index, text.data(), static_cast<int>(text.size()), SQLITE_TRANSIENT);
}

void BindBytes(sqlite3_stmt* statement, int index, const Bytes& bytes) {
  // A zero-length blob, not NULL, for no bytes.
  sqlite3_bind_blob(statement, index, bytes.empty() ? "" : static_cast<const void*>(bytes.data()),
                    static_cast<int>(bytes.size()), SQLITE_TRANSIENT);
}

}  // namespace

SqliteJournalStore::SqliteJournalStore(const std::string& path)
    : db_(path, SqliteHandle::Mode::kWrite),
      insert_(std::make_unique<SqliteStatement>(
          db_,
          "INSERT INTO events (time_us, channel, peer, connection, received, outcome, account, "
          "code, frame, reply, latency_ms, detail) VALUES (?,?,?,?,?,?,?,?,?,?,?,?)")) {}

SqliteJournalStore::~SqliteJournalStore() = default;

void SqliteJournalStore::Write(const std::vector<EventRecord>& records) {
  db_.Execute("BEGIN");
  try {
    sqlite3_stmt* insert = insert_->get();
    for (const EventRecord& record : records) {
      // The statement was already stepped for the previous record or batch, so it must be reset
      // before it can be bound and run again.
      sqlite3_reset(insert);
      sqlite3_bind_int64(insert, 1, record.time_us);
      BindText(insert, 2, ChannelName(record.channel));
      BindText(insert, 3, record.peer);
      sqlite3_bind_int64(insert, 4, record.connection);
      BindBytes(insert, 5, record.received);
      BindText(insert, 6, OutcomeName(record.outcome));
      BindText(insert, 7, record.account);
      BindText(insert, 8, record.code);
      BindBytes(insert, 9, record.frame);
      BindBytes(insert, 10, record.reply);
      if (record.latency_ms) {
        sqlite3_bind_double(insert, 11, *record.latency_ms);
      } else {
        sqlite3_bind_null(insert, 11);
      }
      BindText(insert, 12, record.detail);
      if (sqlite3_step(insert) != SQLITE_DONE) throw std::runtime_error(db_.Failure());
    }
    db_.Execute("COMMIT");
  } catch (...) {
    // Run directly rather than through Execute, so that a failing rollback cannot throw over the
    // exception being rethrown.
    sqlite3_exec(db_.get(), "ROLLBACK", nullptr, nullptr, nullptr);
    throw;
  }
}

std::int64_t SqliteJournalStore::Prune(std::int64_t time_us) {
  SqliteStatement prune(db_, "DELETE FROM events WHERE time_us < ?");
  sqlite3_bind_int64(prune.get(), 1, time_us);
  if (sqlite3_step(prune.get()) != SQLITE_DONE) throw std::runtime_error(db_.Failure());
  return sqlite3_changes64(db_.get());
}

}  // namespace gateway
