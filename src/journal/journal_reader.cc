/*
 * Reads journal rows through one SQL query built from whichever filter fields are set, and turns
 * each row back into a record. ForEach builds the WHERE clause and binds only the parameters it
 * added, then steps the rows and hands each one to the callback. Query collects what ForEach gives
 * into a vector. LastId reports the newest id.
 */
#include "journal/journal_reader.h"

#include <stdexcept>

namespace gateway {
namespace {

// The length comes from sqlite3_column_bytes, so text with embedded NULs is kept whole; a NULL
// column gives an empty string.
std::string Text(sqlite3_stmt* statement, int column) {
  const auto* text = sqlite3_column_text(statement, column);
  return text ? std::string(reinterpret_cast<const char*>(text),
                            static_cast<std::size_t>(sqlite3_column_bytes(statement, column)))
              : std::string();
}

Bytes Blob(sqlite3_stmt* statement, int column) {
  const auto* data = static_cast<const std::uint8_t*>(sqlite3_column_blob(statement, column));
  const int size = sqlite3_column_bytes(statement, column);
  // A NULL or zero-length blob gives no pointer, and so an empty Bytes.
  return data ? Bytes(data, data + size) : Bytes();
}

}  // namespace

JournalReader::JournalReader(const std::string& path) : db_(path, SqliteHandle::Mode::kRead) {}

void JournalReader::ForEach(const JournalFilter& filter,
                            const std::function<void(const StoredRecord&)>& each) {
  // "WHERE 1" lets every condition below be appended with " AND" whether or not one came before
  // it.
  std::string where = " WHERE 1";
  if (filter.account) where += " AND account = :account";
  if (filter.since_us) where += " AND time_us >= :since";
  if (filter.until_us) where += " AND time_us < :until";
  if (filter.outcome) where += " AND outcome = :outcome";
  if (filter.channel) where += " AND channel = :channel";
  if (filter.after_id) where += " AND id > :after";
  if (filter.up_to_id) where += " AND id <= :up_to";
  const std::string columns =
      "SELECT id, time_us, channel, peer, connection, received, outcome, account, code, frame, "
      "reply, latency_ms, detail FROM events";
  // By an account or a time, the rows come from their index and are then put in order: "+id"
  // keeps the planner from walking the whole table in id order to spare that sort.
  const bool indexed = filter.account || filter.since_us || filter.until_us;
  // When after_id is set, the plain "ORDER BY id" is kept.
  const std::string order = indexed && !filter.after_id ? " ORDER BY +id" : " ORDER BY id";
  // The last N: the newest N by id, given out oldest first.
  const std::string sql = filter.last ? "SELECT * FROM (" + columns + where +
                                            " ORDER BY id DESC LIMIT :last) ORDER BY id"
                                      : columns + where + order;
  SqliteStatement query(db_, sql);
  sqlite3_stmt* statement = query.get();
  // Each parameter is bound by name, so the names here must match those added to the WHERE clause.
  // SQLITE_TRANSIENT makes SQLite copy the text before value goes away.
  const auto bind_text = [&](const char* name, const std::string& value) {
    sqlite3_bind_text(statement, sqlite3_bind_parameter_index(statement, name), value.c_str(),
                      static_cast<int>(value.size()), SQLITE_TRANSIENT);
  };
  const auto bind_int = [&](const char* name, std::int64_t value) {
    sqlite3_bind_int64(statement, sqlite3_bind_parameter_index(statement, name), value);
  };
  if (filter.account) bind_text(":account", *filter.account);
  if (filter.since_us) bind_int(":since", *filter.since_us);
  if (filter.until_us) bind_int(":until", *filter.until_us);
  if (filter.outcome) bind_text(":outcome", std::string(OutcomeName(*filter.outcome)));
  if (filter.channel) bind_text(":channel", std::string(ChannelName(*filter.channel)));
  if (filter.after_id) bind_int(":after", *filter.after_id);
  if (filter.up_to_id) bind_int(":up_to", *filter.up_to_id);
  // The bind calls follow the same conditions as the WHERE clause, so each parameter is bound only
  // if its condition was added.
  if (filter.last) bind_int(":last", static_cast<std::int64_t>(*filter.last));

  int step;
  while ((step = sqlite3_step(statement)) == SQLITE_ROW) {
    StoredRecord stored;
    stored.id = sqlite3_column_int64(statement, 0);
    EventRecord& record = stored.record;
    record.time_us = sqlite3_column_int64(statement, 1);
    // Text that names no known channel or outcome falls back to kOperator and to kNotAcknowledged.
    record.channel = ParseChannel(Text(statement, 2)).value_or(Channel::kOperator);
    record.peer = Text(statement, 3);
    record.connection = sqlite3_column_int64(statement, 4);
    record.received = Blob(statement, 5);
    record.outcome = ParseOutcome(Text(statement, 6)).value_or(Outcome::kNotAcknowledged);
    record.account = Text(statement, 7);
    record.code = Text(statement, 8);
    record.frame = Blob(statement, 9);
    record.reply = Blob(statement, 10);
    // A NULL latency leaves latency_ms as the record had it.
    if (sqlite3_column_type(statement, 11) != SQLITE_NULL) {
      record.latency_ms = sqlite3_column_double(statement, 11);
    }
    record.detail = Text(statement, 12);
    each(stored);
  }
  // The loop ends on the first step that is not a row; anything but SQLITE_DONE is an error and
  // throws with SQLite's message.
  if (step != SQLITE_DONE) throw std::runtime_error(db_.Failure());
}

std::vector<StoredRecord> JournalReader::Query(const JournalFilter& filter) {
  std::vector<StoredRecord> records;
  // Each record is copied into the vector, all held at once.
  ForEach(filter, [&](const StoredRecord& stored) { records.push_back(stored); });
  return records;
}

std::int64_t JournalReader::LastId() {
  // coalesce turns max(id) over an empty table, which is NULL, into 0.
  SqliteStatement query(db_, "SELECT coalesce(max(id), 0) FROM events");
  if (sqlite3_step(query.get()) != SQLITE_ROW) throw std::runtime_error(db_.Failure());
  return sqlite3_column_int64(query.get(), 0);
}

}  // namespace gateway
