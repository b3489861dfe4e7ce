// The memory that delivers each event once: a message whose account, sequence and data
// (decrypted, without pad and timestamp) equal one received in the last 10 minutes is a
// retransmission (the panel did not get our ACK in time), and its events do not go to the
// console again unless the console did not take them the first time.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <list>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace gateway::dc09 {

class RetransmissionMemory {
 public:
  using Time = std::chrono::steady_clock::time_point;
  using EntryId = std::uint64_t;

  // How long a message is remembered after it was last received.
  static constexpr std::chrono::minutes kKeepFor{10};
  // A bound on the memory whatever the rate: a message takes some 200 bytes, so 100,000 of
  // them (over 150 event messages a second for 10 minutes) stay near 20 MB. Beyond it the
  // longest unheard is forgotten first.
  static constexpr std::size_t kDefaultCapacity = 100'000;

  // What to do with one event of a received message.
  enum class Step {
    kSend,  // new, or the console did not acknowledge it before: relay it, then Settle it
    kWait,  // the first copy is still on its way: this copy gets that copy's answer
    kDone,  // the console acknowledged it before: nothing to relay
  };

  struct Plan {
    EntryId entry = 0;
    bool retransmission = false;
    std::vector<Step> steps;  // one a event, in the message's order
  };

  explicit RetransmissionMemory(std::size_t capacity = kDefaultCapacity);

  // Remembers a message with `event_count` events received at `now`, or finds its earlier copy
  // (accounts compared without regard to case) and refreshes it. Events that get kSend are
  // on their way from now on; the message is acknowledged once every step is kDone or its
  // event was acknowledged.
  Plan Receive(std::string_view account, std::string_view seq, std::string_view data,
               std::size_t event_count, Time now);

  // The console's answer to event `index` of `entry`; the caller hands it to the copies that
  // wait. False when the entry was forgotten meanwhile (the answer still stands for them).
  bool Settle(EntryId entry, std::size_t index, bool acknowledged);

  // Messages remembered.
  std::size_t size() const { return entries_.size(); }

 private:
  enum class EventState { kInFlight, kAcknowledged, kNotAcknowledged };
  struct Entry {
    EntryId id;
    std::string key;
    Time last_received;
    std::vector<EventState> events;
  };
  using Entries = std::list<Entry>;  // the least recently received first

  void Forget(Time now);
  void Erase(Entries::iterator entry);

  std::size_t capacity_;
  EntryId next_id_ = 1;
  Entries entries_;
  std::unordered_map<std::string, Entries::iterator> by_key_;
  std::unordered_map<EntryId, Entries::iterator> by_id_;
};

}  // namespace gateway::dc09
