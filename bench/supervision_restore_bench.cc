// How long a start takes to take the supervision of its objects from the journal: 10,000 listed
// objects over a journal of ten million records (about 90 days of a busy station), with faults
// that stand and faults long since restored among them. Timed with the file in the page cache
// (a restart) and with it dropped from the cache (a reboot), beside the target of one second.
// The journal is made in the system's temporary folder and removed at the end; it takes about
// 2 GB meanwhile.
//
//   supervision_restore_bench [--records N] [--recent M]
//     N records (default 10000000); with --recent, every object is also heard M times in the
//     last hour, as when its communicator reports every 60/M minutes
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>
#include <string>
#include <vector>

#include "bench_support.h"
#include "fixtures/temp_dir.h"
#include "gateway/supervision_restore.h"
#include "journal/sqlite_journal_store.h"
#include "journal/supervision_history.h"
#include "large_journal.h"

namespace gateway::bench {
namespace {

constexpr double kTargetMs = 1000;
constexpr int kObjects = 10000;
constexpr std::int64_t kMinuteUs = 60LL * 1000000;

const char* Verdict(bool met) { return met ? "met" : "MISSED"; }

EventRecord Report(std::int64_t time_us, int account, bool fault) {
  EventRecord record;
  record.time_us = time_us;
  record.channel = Channel::kSupervision;
  record.account = AccountText(account);
  record.frame = {
      0x1E, 0x05, 0x02, 0x00, 0x00, 0x01, static_cast<std::uint8_t>(fault ? 0x61 : 0x60), 0x00};
  record.reply = {0x06, 0x06, 0x06, 0x06};
  record.outcome = Outcome::kAcknowledged;
  record.latency_ms = 12.0;
  record.detail = fault ? kFaultReportDetail : kRestoreReportDetail;
  return record;
}

// One account in twenty has a fault that stands (taken ten minutes ago, after its last message or
// with a message since, its restore then due), one in twenty a fault restored a month ago.
// Returns the standing faults of the listed objects.
int AddReports(const std::string& path, std::int64_t now_us) {
  SqliteJournalStore store(path);
  std::vector<EventRecord> reports;
  int standing = 0;
  for (int account = 1; account <= kJournalAccounts; ++account) {
    if (account % 20 == 0) {
      reports.push_back(Report(now_us - 10 * kMinuteUs, account, true));
      if (account < kObjects) ++standing;
    } else if (account % 20 == 1) {
      reports.push_back(Report(now_us - 30 * kDayUs, account, true));
      reports.push_back(Report(now_us - 30 * kDayUs + 60 * kMinuteUs, account, false));
    }
  }
  store.Write(reports);
  return standing;
}

// Every listed object heard `per_object` times in the hour before `now_us`, evenly.
void AddRecentMessages(const std::string& path, std::int64_t now_us, int per_object) {
  SqliteJournalStore store(path);
  std::vector<EventRecord> batch;
  const std::int64_t step_us = 60 * kMinuteUs / per_object;
  for (int round = 0; round < per_object; ++round) {
    batch.clear();
    for (int account = 0; account < kObjects; ++account) {
      const std::int64_t at = now_us - 60 * kMinuteUs + round * step_us + account * 10;
      batch.push_back(Relayed(at, account, account));
    }
    store.Write(batch);
  }
}

// The object list of a station with objects 0000 to 9999, limit 3 h.
std::string ObjectList() {
  std::string text;
  for (int number = 0; number < kObjects; ++number) {
    text += ":" + AccountText(number) + " object     0B4\r\n";
  }
  return text;
}

// Drops the journal's pages from the page cache, as after a reboot.
void DropFromCache(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) throw std::runtime_error("cannot open " + path);
  ::fdatasync(fd);
  ::posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);
  ::close(fd);
}

struct Timed {
  double ms = 0;
  SupervisionRestore restore;
  int in_fault = 0;
};

Timed TimeRestore(const std::string& path, const std::string& list, std::int64_t now_us) {
  ObjectTable table;
  table.Load(list);
  Timed timed;
  const auto start = Clock::now();
  timed.restore = RestoreSupervisionFromJournal(table, path, now_us);
  timed.ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
  for (std::size_t i = 0; i < table.RecordCount(); ++i) {
    if (table.Record(i).fault_reported) ++timed.in_fault;
  }
  return timed;
}

int Main(int argc, char** argv) {
  std::int64_t records = 10'000'000;
  int recent = 0;
  for (int i = 1; i + 1 < argc; ++i) {
    if (std::string(argv[i]) == "--records") records = std::atoll(argv[i + 1]);
    if (std::string(argv[i]) == "--recent") recent = std::atoi(argv[i + 1]);
  }
  if (records <= 0) throw std::runtime_error("--records wants a count above 0");
  if (recent < 0) throw std::runtime_error("--recent wants a count of 0 or more");
  TempDir folder;
  const std::string path = (folder / "large.sqlite").string();
  const std::int64_t now_us = WallClockMicros();
  MakeLargeJournal(path, records, now_us);
  if (recent > 0) {
    AddRecentMessages(path, now_us - 11 * kMinuteUs, recent);
    std::printf("and every object heard %d times in the hour before its standing faults\n", recent);
  }
  const int standing = AddReports(path, now_us);
  const std::string list = ObjectList();

  std::printf("query plan:\n%s", SupervisionHistoryPlan(path).c_str());
  DropFromCache(path);
  const Timed cold = TimeRestore(path, list, now_us);
  std::vector<double> warm_ms;
  Timed warm;
  for (int run = 0; run < 5; ++run) {
    warm = TimeRestore(path, list, now_us);
    warm_ms.push_back(warm.ms);
  }
  if (!cold.restore.read || !warm.restore.read) {
    throw std::runtime_error("the journal was not read: " + warm.restore.text);
  }
  std::printf("%s (%d standing faults written)\n", warm.restore.text.c_str(), standing);
  std::printf("%-52s %10s\n", "restore of 10,000 objects", "ms");
  std::printf("%-52s %10.1f\n", "journal out of the page cache (a reboot)", cold.ms);
  std::printf("%-52s %10.1f\n", "journal in the page cache (a restart), median of 5",
              Quantile(warm_ms, 0.5));
  std::printf("%-52s %10.1f\n", "journal in the page cache, slowest of 5", Quantile(warm_ms, 1.0));
  const double slowest = std::max(cold.ms, Quantile(warm_ms, 1.0));
  std::printf(
      "target: restore of %d objects over %lld records < %.0f ms: slowest %.1f ms %s\n", kObjects,
      static_cast<long long>(records), kTargetMs, slowest,
      Verdict(slowest < kTargetMs && cold.in_fault == standing && warm.in_fault == standing));
  return 0;
}

}  // namespace
}  // namespace gateway::bench

int main(int argc, char** argv) {
  try {
    return gateway::bench::Main(argc, argv);
  } catch (const std::exception& failure) {
    std::fprintf(stderr, "supervision_restore_bench: %s\n", failure.what());
    return 1;
  }
}
