/*
 * Keeps received messages in a list ordered by last receipt, each one indexed by its text key and
 * by a numeric ID. Receive first drops entries unheard for kKeepFor. It then either refreshes a
 * matching entry by moving it to the back, or appends a new entry and trims to capacity. Settle
 * records the console's answer by ID. Erase removes an entry from all three containers at once,
 * which keeps them in step.
 */
#include "dc09/retransmissions.h"

#include "dc09/hex.h"

namespace gateway::dc09 {

// A zero capacity becomes 1, so the message just received is always kept.
RetransmissionMemory::RetransmissionMemory(std::size_t capacity)
    : capacity_(capacity == 0 ? 1 : capacity) {}

void RetransmissionMemory::Erase(Entries::iterator entry) {
  by_key_.erase(entry->key);
  by_id_.erase(entry->id);
  entries_.erase(entry);
}

void RetransmissionMemory::Forget(Time now) {
  // The front is the longest unheard entry, so stopping at the first fresh one leaves no stale
  // entry behind.
  while (!entries_.empty() && now - entries_.front().last_received >= kKeepFor) {
    Erase(entries_.begin());
  }
}

RetransmissionMemory::Plan RetransmissionMemory::Receive(std::string_view account,
                                                         std::string_view seq,
                                                         std::string_view data,
                                                         std::size_t event_count, Time now) {
  Forget(now);
  // The separator cannot occur in an account or a sequence, so keys cannot run together.
  std::string key = UpperCase(account);
  key.append("\n").append(seq).append("\n").append(data);

  Plan plan;
  const auto found = by_key_.find(key);
  // The same key with a different event count does not count as a copy: the old entry is erased
  // and a new one takes its place.
  if (found != by_key_.end() && found->second->events.size() == event_count) {
    const Entries::iterator entry = found->second;
    entry->last_received = now;
    // splice moves the node without invalidating the iterators stored in both maps.
    entries_.splice(entries_.end(), entries_, entry);
    plan.entry = entry->id;
    plan.retransmission = true;
    for (EventState& state : entry->events) {
      switch (state) {
        case EventState::kAcknowledged:
          plan.steps.push_back(Step::kDone);
          break;
        case EventState::kInFlight:
          plan.steps.push_back(Step::kWait);
          break;
        case EventState::kNotAcknowledged:
          // Marking it in flight again makes any further copy wait for this new attempt.
          state = EventState::kInFlight;
          plan.steps.push_back(Step::kSend);
          break;
      }
    }
    return plan;
  }
  if (found != by_key_.end()) Erase(found->second);

  entries_.push_back(
      Entry{next_id_++, key, now, std::vector<EventState>(event_count, EventState::kInFlight)});
  const Entries::iterator entry = std::prev(entries_.end());
  by_key_.emplace(std::move(key), entry);
  by_id_.emplace(entry->id, entry);
  while (entries_.size() > capacity_) Erase(entries_.begin());
  plan.entry = entry->id;
  plan.steps.assign(event_count, Step::kSend);
  return plan;
}

bool RetransmissionMemory::Settle(EntryId entry, std::size_t index, bool acknowledged) {
  const auto found = by_id_.find(entry);
  if (found == by_id_.end() || index >= found->second->events.size()) return false;
  found->second->events[index] =
      acknowledged ? EventState::kAcknowledged : EventState::kNotAcknowledged;
  return true;
}

}  // namespace gateway::dc09
