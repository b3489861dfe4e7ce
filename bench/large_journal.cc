#include "large_journal.h"

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <random>
#include <vector>

#include "bench_support.h"
#include "journal/sqlite_journal_store.h"

namespace gateway::bench {

std::string AccountText(int number) {
  char text[8];
  std::snprintf(text, sizeof text, "%04d", number);
  return text;
}

EventRecord Relayed(std::int64_t time_us, int account, int connection) {
  EventRecord record;
  record.time_us = time_us;
  record.channel = Channel::kNetwork;
  record.peer = "10.20.30.40:" + std::to_string(40000 + connection % 20000);
  record.connection = connection;
  record.account = AccountText(account);
  record.code = account % 7 == 0 ? "R130" : "E130";
  record.received = BytesOf("5010 18" + record.account + record.code + "01005\x14");
  record.outcome = Outcome::kAcknowledged;
  record.frame = {0x1E, 0x06, 0x02, 0x00, 0x00, 0x01, 0x50, 0x14, 0x2D};
  record.reply = {0x06, 0x06, 0x06, 0x06};
  record.latency_ms = 42.0 + connection % 10;
  return record;
}

void MakeLargeJournal(const std::string& path, std::int64_t count, std::int64_t now_us) {
  const std::int64_t span_us = 90 * kDayUs;
  SqliteJournalStore store(path);
  std::mt19937_64 random(90);
  std::uniform_int_distribution<int> account(1, kJournalAccounts);
  const auto start = Clock::now();
  std::vector<EventRecord> batch;
  for (std::int64_t n = 0; n < count;) {
    batch.clear();
    for (int i = 0; i < 100000 && n < count; ++i, ++n) {
      batch.push_back(
          Relayed(now_us - span_us + span_us / count * n, account(random), static_cast<int>(n)));
    }
    store.Write(batch);
  }
  std::printf("large journal: %lld records over 90 days, %d accounts, made in %.0f s, %.2f GB\n",
              static_cast<long long>(count), kJournalAccounts,
              std::chrono::duration<double>(Clock::now() - start).count(),
              static_cast<double>(std::filesystem::file_size(path)) / 1e9);
}

}  // namespace gateway::bench
