// A record that goes to the journal when its work ends, however it ends: the work fills in
// what it learns and sets the outcome that holds should the next step fail.
#pragma once

#include <chrono>
#include <utility>

#include "journal/journal_sink.h"

namespace gateway {

class PendingRecord {
 public:
  // Dated now, on the wall clock; its latency counts from now.
  PendingRecord(JournalSink& sink, Channel channel) : sink_(sink) {
    record_.time_us = WallClockMicros();
    record_.channel = channel;
  }
  ~PendingRecord() { Finish(); }
  PendingRecord(const PendingRecord&) = delete;
  PendingRecord& operator=(const PendingRecord&) = delete;

  EventRecord& operator*() { return record_; }
  EventRecord* operator->() { return &record_; }

  // Hands the record to the journal now, with the time since its start as the latency; later
  // calls do nothing.
  void Finish() {
    if (finished_) return;
    finished_ = true;
    record_.latency_ms =
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start_)
            .count();
    sink_.Record(std::move(record_));
  }

 private:
  JournalSink& sink_;
  EventRecord record_;
  const std::chrono::steady_clock::time_point start_ = std::chrono::steady_clock::now();
  bool finished_ = false;
};

}  // namespace gateway
