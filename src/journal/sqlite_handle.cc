#include "journal/sqlite_handle.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <stdexcept>

namespace gateway {
namespace {

// The alarm history is for the station's staff, not for everyone on the machine: a new journal
// is made readable by its owner and group only, whatever the umask (outside systemd it is
// commonly 022). SQLite gives its WAL and shared-memory files the database's mode.
constexpr mode_t kJournalMode = 0640;

void CreateWithJournalMode(const std::string& path) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, kJournalMode);
  if (fd < 0) return;  // there already, or SQLite says why it cannot make it
  ::fchmod(fd, kJournalMode);
  ::close(fd);
}

}  // namespace

SqliteHandle::SqliteHandle(const std::string& path, Mode mode) : path_(path) {
  const bool write = mode == Mode::kWrite;
  if (write) {
    const std::filesystem::path folder = std::filesystem::path(path).parent_path();
    std::error_code ignored;
    if (!folder.empty()) std::filesystem::create_directories(folder, ignored);
    CreateWithJournalMode(path);
  }
  const int flags = (write ? SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE : SQLITE_OPEN_READONLY) |
                    SQLITE_OPEN_NOMUTEX;
  if (sqlite3_open_v2(path.c_str(), &db_, flags, nullptr) != SQLITE_OK) {
    const std::string reason = db_ ? sqlite3_errmsg(db_) : "out of memory";
    sqlite3_close(db_);
    db_ = nullptr;
    throw std::runtime_error("journal " + path + ": " + reason);
  }
  // A reader beside the writer waits a moment for a commit instead of failing at once.
  sqlite3_busy_timeout(db_, 5000);
  try {
    int found = 0;
    {
      // Finalized at once: a statement left open would hold a read transaction.
      SqliteStatement version(*this, "PRAGMA user_version");
      const int step = sqlite3_step(version.get());
      if (step != SQLITE_ROW) {
        // A reader of a WAL file makes its shared-memory file beside it when no writer has.
        const bool cannot_share =
            !write && ((step & 0xFF) == SQLITE_CANTOPEN || (step & 0xFF) == SQLITE_READONLY);
        throw std::runtime_error(
            "journal " + path + ": " + Error() +
            (cannot_share ? " (with no gateway writing it, a reader must be able to write in its "
                            "folder: read it as its owner or root)"
                          : ""));
      }
      found = sqlite3_column_int(version.get(), 0);
    }
    if (found > kJournalSchemaVersion) {
      throw std::runtime_error("journal " + path + ": schema " + std::to_string(found) +
                               " is newer than this program's " +
                               std::to_string(kJournalSchemaVersion));
    }
    if (!write) {
      if (found == 0) throw std::runtime_error("journal " + path + ": no journal there");
      return;
    }
    // Readers and the writer do not block each other; a crash loses at most the last commits.
    {
      // A file system that cannot share memory between processes keeps the old mode, in which
      // a reader would block the writer: refuse it rather than hold up the relays' records.
      SqliteStatement mode(*this, "PRAGMA journal_mode=WAL");
      if (sqlite3_step(mode.get()) != SQLITE_ROW) throw std::runtime_error(Failure());
      const auto* chosen = sqlite3_column_text(mode.get(), 0);
      if (chosen == nullptr || std::string(reinterpret_cast<const char*>(chosen)) != "wal") {
        throw std::runtime_error("journal " + path + ": cannot keep it in WAL mode");
      }
    }
    Execute("PRAGMA synchronous=NORMAL");
    // A reader that holds its snapshot long (a pager left open) lets the WAL file grow; once
    // checkpointed it is cut back to this size rather than kept at its largest.
    Execute("PRAGMA journal_size_limit=67108864");
    if (found == 0) {
      Execute(
          "BEGIN;"
          "CREATE TABLE IF NOT EXISTS events ("
          "  id INTEGER PRIMARY KEY,"
          "  time_us INTEGER NOT NULL,"
          "  channel TEXT NOT NULL,"
          "  peer TEXT NOT NULL,"
          "  connection INTEGER NOT NULL,"
          "  received BLOB NOT NULL,"
          "  outcome TEXT NOT NULL,"
          "  account TEXT NOT NULL,"
          "  code TEXT NOT NULL,"
          "  frame BLOB NOT NULL,"
          "  reply BLOB NOT NULL,"
          "  latency_ms REAL,"
          "  detail TEXT NOT NULL);"
          "CREATE INDEX IF NOT EXISTS events_by_time ON events(time_us);"
          "CREATE INDEX IF NOT EXISTS events_by_account ON events(account, time_us);"
          "PRAGMA user_version=" +
          std::to_string(kJournalSchemaVersion) + ";COMMIT;");
    }
  } catch (...) {
    sqlite3_close(db_);
    db_ = nullptr;
    throw;
  }
}

SqliteHandle::~SqliteHandle() { sqlite3_close(db_); }

void SqliteHandle::Execute(const std::string& sql) {
  char* message = nullptr;
  if (sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, &message) != SQLITE_OK) {
    const std::string reason = message ? message : Error();
    sqlite3_free(message);
    throw std::runtime_error("journal " + path_ + ": " + reason);
  }
}

std::string SqliteHandle::Error() const { return sqlite3_errmsg(db_); }

std::string SqliteHandle::Failure() const { return "journal " + path_ + ": " + Error(); }

SqliteStatement::SqliteStatement(SqliteHandle& db, const std::string& sql) {
  if (sqlite3_prepare_v2(db.get(), sql.c_str(), -1, &statement_, nullptr) != SQLITE_OK) {
    throw std::runtime_error(db.Failure());
  }
}

SqliteStatement::~SqliteStatement() { sqlite3_finalize(statement_); }

}  // namespace gateway
