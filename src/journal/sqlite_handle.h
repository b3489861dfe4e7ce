// An open SQLite database of the journal and its schema: one table of records with indexes on
// time and account, its version in `PRAGMA user_version`.
#pragma once

#include <sqlite3.h>

#include <string>

namespace gateway {

inline constexpr int kJournalSchemaVersion = 1;

class SqliteHandle {
 public:
  enum class Mode { kWrite, kRead };
  // Opens the file at `path`: to write, making its folder and the schema when missing, in WAL
  // mode; to read, as it is, beside a writer. Throws std::runtime_error naming the path and the
  // reason, also for a schema newer than this program knows.
  SqliteHandle(const std::string& path, Mode mode);
  ~SqliteHandle();
  SqliteHandle(const SqliteHandle&) = delete;
  SqliteHandle& operator=(const SqliteHandle&) = delete;

  sqlite3* get() const { return db_; }
  // Runs statements that return nothing; throws std::runtime_error with SQLite's message.
  void Execute(const std::string& sql);
  // The reason of the last failure.
  std::string Error() const;
  // The same, for a message of its own: "journal <path>: <reason>".
  std::string Failure() const;

 private:
  std::string path_;
  sqlite3* db_ = nullptr;
};

// A prepared statement, finalized when destroyed.
class SqliteStatement {
 public:
  SqliteStatement(SqliteHandle& db, const std::string& sql);
  ~SqliteStatement();
  SqliteStatement(const SqliteStatement&) = delete;
  SqliteStatement& operator=(const SqliteStatement&) = delete;
  sqlite3_stmt* get() const { return statement_; }

 private:
  sqlite3_stmt* statement_ = nullptr;
};

}  // namespace gateway
