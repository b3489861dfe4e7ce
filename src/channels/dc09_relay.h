// What the gateway does with each DC-09 frame the server finds: the decision (dc09::Decide), the
// answer, the console and the journal. It runs on the server's loop thread and never waits
// there: NULLs, NAKs, DUHs and retransmissions already taken are answered at once; a message
// with events for the console goes to the workers of its class (alarms, other messages), whose
// threads each take the console link for one message at that class's rank, several waiting at
// once in their order among the other waiters: a DC-09 alarm waits behind no routine message
// from either port. The ACK goes back once the console took every event of the message.
//
// Each event reaches the console once: a retransmission (the panel did not get our ACK in
// time) is answered from the memory of what the console took, or waits for the answer to the
// copy still on its way.
#pragma once

#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "channels/console_link.h"
#include "channels/console_worker.h"
#include "channels/dc09_server.h"
#include "channels/last_minute_count.h"
#include "channels/line_exchange.h"
#include "dc09/accounts.h"
#include "dc09/clock.h"
#include "dc09/decision.h"
#include "dc09/pad_source.h"
#include "dc09/retransmissions.h"
#include "frames/receiver_message.h"
#include "journal/journal_sink.h"
#include "supervision/console_health.h"
#include "supervision/heartbeat.h"
#include "supervision/object_table.h"

namespace gateway {

// Who may report, as the accounts file and the settings say.
struct Dc09Accounts {
  std::shared_ptr<const dc09::AccountTable> table = std::make_shared<dc09::AccountTable>();
  dc09::UnlistedAccounts unlisted = dc09::UnlistedAccounts::kAccept;
};

class Dc09Relay {
 public:
  // Sends the answer to a frame (Dc09Server::Answer); empty sends nothing.
  using Answer = std::function<void(const Dc09Peer& peer, std::string reply)>;

  // Everything is borrowed and must outlive the relay. `request_write_failure` hands a failed
  // console write to the main thread; it must not wait for it.
  Dc09Relay(ConsoleLink& console, ObjectTable& objects, const LinkTest& link_test,
            ConsoleHealth& health, JournalSink& journal,
            std::function<void(const std::string& failure)> request_write_failure,
            const dc09::Clock& clock, dc09::PadSource& pad);
  // Stop().
  ~Dc09Relay();
  Dc09Relay(const Dc09Relay&) = delete;
  Dc09Relay& operator=(const Dc09Relay&) = delete;

  // Where answers go; set before the first frame.
  void SetAnswer(Answer answer);
  // The accounts for the frames from now on; from any thread.
  void SetAccounts(Dc09Accounts accounts);

  // One frame from `peer`; on the server's loop thread. Returns at once.
  void OnFrame(const dc09::Frame& frame, const Dc09Peer& peer);

  // Stops the events on their way to the console: each ends unacknowledged (its message gets
  // no answer), the one under way at its next read or write. Returns at once.
  void CancelAll();
  // CancelAll, then waits for the console workers to end.
  void Stop();
  // Waits until no event is queued or on its way.
  void WaitIdle() const;

  // Messages other than NULLs, and NULLs, received in the last minute.
  int MessagesLastMinute() const { return messages_.Total(); }
  int NullsLastMinute() const { return nulls_.Total(); }

 private:
  // One received message whose events are on their way, waiting for their answers.
  struct Copy;
  using CopyPtr = std::shared_ptr<Copy>;

  // The events of `copy` given `indices`, one after the other, on a console worker, within one
  // turn on the console link at the rank of `service`.
  void RelayEvents(const CopyPtr& copy, const std::vector<std::size_t>& indices,
                   ServiceClass service, std::stop_token stop);
  // One event's exchange within `session` (none: the gateway stopped before the turn came),
  // noted in the copy's record; whether the console acknowledged it.
  bool ExchangeEvent(Copy& copy, LinkSession* session, const std::string& line);
  // The console's answer to event `index` of the message remembered as `entry`: settled in the
  // memory and given to every copy that has it on its way or waits for it.
  void EventAnswered(dc09::RetransmissionMemory::EntryId entry, std::size_t index,
                     bool acknowledged);
  // A copy has every answer: its ACK, or no answer, and its record.
  void Finish(Copy& copy);
  // Whether a NULL from this account is worth a record; `supervision` as before it was heard.
  bool NullWorthRecording(const std::string& account, const AccountSupervision& supervision);

  ConsoleLink& console_;
  ObjectTable& objects_;
  const LinkTest& link_test_;
  JournalSink& journal_;
  const dc09::Clock& clock_;
  dc09::PadSource& pad_;
  const LineRelay line_relay_;
  Answer answer_;

  mutable std::mutex mutex_;
  Dc09Accounts accounts_;
  dc09::RetransmissionMemory memory_;
  // The copies each event's answer is due to: the one that sent it and those that wait for it.
  std::map<std::pair<dc09::RetransmissionMemory::EntryId, std::size_t>, std::vector<CopyPtr>>
      waiting_;
  // Copies with events still on their way.
  std::size_t in_flight_ = 0;
  // When each account's NULLs were last recorded (upper-case account).
  std::unordered_map<std::string, std::chrono::steady_clock::time_point> null_recorded_;

  LastMinuteCount messages_;
  LastMinuteCount nulls_;

  // Last: their jobs use everything above. Several threads for each class, so that a burst of
  // one class keeps its place at the console link while each message has its turn.
  ConsoleWorker alarms_{4};
  ConsoleWorker others_{2};
};

}  // namespace gateway
