// Where the relays, the supervision, the link tests and the core hand their records. A sink
// never makes its caller wait for the disk.
#pragma once

#include "journal/event_record.h"

namespace gateway {

class JournalSink {
 public:
  virtual ~JournalSink() = default;
  // Takes one record; returns at once. Safe from any thread.
  virtual void Record(EventRecord record) = 0;
};

// Keeps nothing: the gateway without a journal.
class NoJournal : public JournalSink {
 public:
  void Record(EventRecord) override {}
};

}  // namespace gateway
