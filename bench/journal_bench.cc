// The journal's figures: what a relay pays to hand over a record, how many records a second the
// SQLite file and the writer thread keep, and how fast zorvan-journal's questions are answered
// over ten million records (about 90 days of a busy station). The journals are made in the
// system's temporary folder and removed at the end; the large one takes about 2 GB meanwhile.
//
//   journal_bench [--records N]   N records for the query figures (default 10000000)
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "bench_support.h"
#include "fixtures/temp_dir.h"
#include "journal/journal_reader.h"
#include "journal/journal_writer.h"
#include "journal/sqlite_journal_store.h"
#include "large_journal.h"

namespace gateway::bench {
namespace {

using namespace std::chrono_literals;

constexpr double kWriterTarget = 20000;  // records a second
constexpr double kQueryTargetMs = 50;

const char* Verdict(bool met) { return met ? "met" : "MISSED"; }

double MillisecondsSince(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// The time a relay spends in Record, and what the writer keeps of an offered load.
void WriterFigures(const std::filesystem::path& folder) {
  SqliteJournalStore store((folder / "writer.sqlite").string());

  // The store alone: batches as the writer hands them over.
  constexpr int kBatch = 20000;
  constexpr int kBatches = 25;
  const std::int64_t start_us = WallClockMicros();
  std::vector<EventRecord> batch;
  const auto store_start = Clock::now();
  for (int b = 0; b < kBatches; ++b) {
    batch.clear();
    for (int i = 0; i < kBatch; ++i) {
      const int n = b * kBatch + i;
      batch.push_back(Relayed(start_us + n, n % kJournalAccounts + 1, n));
    }
    store.Write(batch);
  }
  const double store_rate = kBatch * kBatches / (MillisecondsSince(store_start) / 1000);

  // The writer thread under an offered load far above the console's rate: every 10 ms a burst
  // of records from this thread, as relays hand them over, for 5 s.
  JournalWriterOptions options;
  JournalWriter writer(store, options);
  constexpr double kOffered = 100000;  // records a second
  constexpr auto kSpan = 5s;
  constexpr auto kTick = 10ms;
  const int per_tick = static_cast<int>(kOffered * std::chrono::duration<double>(kTick).count());
  std::vector<double> record_us;
  record_us.reserve(static_cast<std::size_t>(kOffered * 5));
  const auto load_start = Clock::now();
  int offered = 0;
  for (auto tick = load_start; tick < load_start + kSpan; tick += kTick) {
    std::this_thread::sleep_until(tick);
    for (int i = 0; i < per_tick; ++i, ++offered) {
      EventRecord record = Relayed(WallClockMicros(), offered % kJournalAccounts + 1, offered);
      const auto before = Clock::now();
      writer.Record(std::move(record));
      record_us.push_back(std::chrono::duration<double, std::micro>(Clock::now() - before).count());
    }
  }
  const bool flushed = writer.Flush(60s);
  const double load_seconds = MillisecondsSince(load_start) / 1000;
  const double kept = (offered - static_cast<double>(writer.Lost())) / load_seconds;

  std::printf("store: %d records in batches of %d: %.0f records/s\n", kBatch * kBatches, kBatch,
              store_rate);
  std::printf(
      "writer: %d records offered at %.0f/s for %.0f s: %llu lost, all written %.2f s after the "
      "first (%s): %.0f records/s kept\n",
      offered, kOffered, std::chrono::duration<double>(kSpan).count(),
      static_cast<unsigned long long>(writer.Lost()), load_seconds,
      flushed ? "flushed" : "NOT FLUSHED", kept);
  const auto slower_than = [&](double us) {
    return std::count_if(record_us.begin(), record_us.end(),
                         [&](double each) { return each > us; });
  };
  std::printf(
      "relay's hand-over (Record): median %.2f us, p99 %.2f us, p99.99 %.2f us, max %.2f us; "
      "%td over 100 us, %td over 1 ms\n",
      Quantile(record_us, 0.5), Quantile(record_us, 0.99), Quantile(record_us, 0.9999),
      Quantile(record_us, 1.0), slower_than(100), slower_than(1000));
  std::printf("target: writer >= %.0f records/s: %.0f records/s %s\n", kWriterTarget, kept,
              Verdict(kept >= kWriterTarget && writer.Lost() == 0));
}

// Times `query` `times` times; its median and slowest in ms, and the rows of the last.
struct QueryTimes {
  double median_ms = 0;
  double max_ms = 0;
  std::size_t rows = 0;
};

QueryTimes TimeQueries(JournalReader& reader, const std::vector<JournalFilter>& filters) {
  std::vector<double> times;
  QueryTimes result;
  for (const JournalFilter& filter : filters) {
    const auto start = Clock::now();
    result.rows = reader.Query(filter).size();
    times.push_back(MillisecondsSince(start));
  }
  result.median_ms = Quantile(times, 0.5);
  result.max_ms = Quantile(times, 1.0);
  return result;
}

void QueryFigures(const std::filesystem::path& folder, std::int64_t count) {
  const std::string path = (folder / "large.sqlite").string();
  const std::int64_t now_us = WallClockMicros();
  MakeLargeJournal(path, count, now_us);

  JournalReader reader(path);
  std::mt19937_64 random(7);
  std::uniform_int_distribution<int> account(1, kJournalAccounts);
  std::vector<JournalFilter> by_account(25);
  for (JournalFilter& filter : by_account) filter.account = AccountText(account(random));
  const QueryTimes all = TimeQueries(reader, by_account);
  std::vector<JournalFilter> by_account_week(25);
  for (JournalFilter& filter : by_account_week) {
    filter.account = AccountText(account(random));
    filter.since_us = now_us - 7 * kDayUs;
  }
  const QueryTimes week = TimeQueries(reader, by_account_week);
  JournalFilter tail;
  tail.last = 20;
  const QueryTimes last = TimeQueries(reader, std::vector<JournalFilter>(25, tail));
  JournalFilter hour;
  hour.since_us = now_us - 3600LL * 1000000;
  const QueryTimes window = TimeQueries(reader, std::vector<JournalFilter>(5, hour));

  std::printf("%-44s %10s %10s %8s\n", "query", "median_ms", "max_ms", "rows");
  std::printf("%-44s %10.2f %10.2f %8zu\n", "one account, all 90 days (25 accounts)", all.median_ms,
              all.max_ms, all.rows);
  std::printf("%-44s %10.2f %10.2f %8zu\n", "one account, the last 7 days (25 accounts)",
              week.median_ms, week.max_ms, week.rows);
  std::printf("%-44s %10.2f %10.2f %8zu\n", "the last 20 records (tail)", last.median_ms,
              last.max_ms, last.rows);
  std::printf("%-44s %10.2f %10.2f %8zu\n", "every record of the last hour", window.median_ms,
              window.max_ms, window.rows);
  std::printf("target: query by account over %lld records < %.0f ms: slowest %.2f ms %s\n",
              static_cast<long long>(count), kQueryTargetMs, all.max_ms,
              Verdict(all.max_ms < kQueryTargetMs));
}

int Main(int argc, char** argv) {
  std::int64_t records = 10'000'000;
  for (int i = 1; i + 1 < argc; ++i) {
    if (std::string(argv[i]) == "--records") records = std::atoll(argv[i + 1]);
  }
  if (records <= 0) throw std::runtime_error("--records wants a count above 0");
  TempDir folder;
  WriterFigures(folder.path());
  QueryFigures(folder.path(), records);
  return 0;
}

}  // namespace
}  // namespace gateway::bench

int main(int argc, char** argv) {
  try {
    return gateway::bench::Main(argc, argv);
  } catch (const std::exception& failure) {
    std::fprintf(stderr, "journal_bench: %s\n", failure.what());
    return 1;
  }
}
