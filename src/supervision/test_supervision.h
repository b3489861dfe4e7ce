// The one-second supervision tick behind TimerSaveHistory: the status line and, while connected,
// the minute counting of every object and the fault and restore reports that fall due. The tick
// only decides: the reports are exchanged on the console worker, one after another, and what the
// console made of each comes back to the main thread.
#pragma once

#include <cstddef>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "frames/console_frame.h"
#include "supervision/console_exchange.h"
#include "supervision/object_table.h"

namespace gateway {

// "COM1, 0.0.0.0, 5551, соединений: 3" (UTF-8): the status line shown under the window.
std::string StatusLineText(std::string_view port_name, std::string_view address,
                           std::string_view tcp_port, int connection_count);

// What the front end reads for each tick.
struct SupervisionTickInput {
  bool connected = false;    // the gateway is connected (ButtonConnect disabled)
  int connection_count = 0;  // live network connections
  std::string port_name;     // text of cbPort
  std::string address;       // text of AdvMaskEdit_IP_ADR
  std::string tcp_port;      // text of AdvEdit_PortServer
};

// A fault or restore report that a tick found due for a record.
struct DueReport {
  std::size_t index = 0;  // the record's place in the table
  std::string object;     // the record's account
  bool fault = false;     // a fault report; else a restore report
  ConsoleFrame frame;
};

// One fault or restore report and what the console made of it.
struct ReportExchange {
  std::string object;
  bool fault = false;
  // The frame went out (whole or in part). A report whose record was no longer due when its turn
  // came, or that was stopped before its turn, sent nothing.
  bool sent = false;
  Bytes frame;                  // as sent
  Bytes reply;                  // the console's reply, as the wait for it ended
  bool console_failed = false;  // the write failed or the console had gone
  bool write_failed = false;    // a write failed: the console write failure handling follows
  bool interrupted = false;     // the gateway closed the port or stopped the report meanwhile
  std::string failure;          // what failed, with its cause
  double took_ms = 0;           // from the frame's first byte to the end of the wait
};

// The decisions run on the main thread; Exchange runs on the console worker. The table is
// shared with the relays, which reset its counters.
class TestSupervision {
 public:
  explicit TestSupervision(ObjectTable& table);

  struct Tick {
    std::string status_line;
    // The reports to queue, in the table's order.
    std::vector<DueReport> due;
  };

  // One tick of TimerSaveHistory. Never waits: it counts (while connected) and tells which
  // records are due for a report. A record whose report is queued or running is not due again
  // until Applied.
  Tick RunTick(const SupervisionTickInput& input);

  // On the console worker: sends the report's frame and waits for its reply, unless the record
  // is no longer due when the report's turn comes (its object was heard meanwhile) or `stop`
  // came first. Throws nothing.
  static ReportExchange Exchange(ConsoleExchange& console, ObjectTable& table,
                                 const DueReport& report, std::stop_token stop);

  // On the main thread: an acknowledged report changes the record's fault state, and the record
  // may fall due again.
  void Apply(const DueReport& report, const ReportExchange& exchange);

  // 0 to 59: the connected ticks since the counters last moved.
  int SecondCounter() const { return second_counter_; }

 private:
  ObjectTable& table_;
  int second_counter_ = 0;
  // Records whose report is queued or running, by index.
  std::vector<bool> pending_;
};

}  // namespace gateway
