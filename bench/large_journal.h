// A journal as a busy station keeps it, for the benchmarks that read one: relayed alarms from
// 10,000 accounts, ten million records being about 90 days.
#pragma once

#include <cstdint>
#include <string>

#include "journal/event_record.h"

namespace gateway::bench {

inline constexpr int kJournalAccounts = 10000;
inline constexpr std::int64_t kDayUs = 24LL * 3600 * 1000000;

// "0042": the account of a number, four digits at least.
std::string AccountText(int number);

// An alarm relayed and acknowledged, as the network relay records it.
EventRecord Relayed(std::int64_t time_us, int account, int connection);

// Makes the journal at `path` with `count` relayed alarms spread evenly over the 90 days before
// `now_us`, each from an account drawn at random from 1 to kJournalAccounts (always the same
// draw), and prints how long that took and the file's size.
void MakeLargeJournal(const std::string& path, std::int64_t count, std::int64_t now_us);

}  // namespace gateway::bench
