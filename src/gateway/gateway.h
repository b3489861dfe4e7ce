// The gateway's core, apart from any window: the console link and its worker, the reserve port,
// the TCP server with its relays, the object table, the test supervision, the link tests and the
// connected state. Both front ends drive it: the operator's window and the unattended service.
// It owns no timers and shows nothing; it reads its settings through GatewaySettings at the
// moment it needs them and tells what an operator must see through GatewayObserver.
//
// Every operation runs on the main thread (the thread that builds the core) and none waits for
// the console: what the console must be asked (a reserve relay, a report, a link test, the test
// frame) is a job of the console worker, whose result comes back through the event dispatcher.
// What the connection threads must hand on (a console failure, a consumed poll request) reaches
// the main thread the same way.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

#include "channels/console_link.h"
#include "channels/console_worker.h"
#include "channels/event_dispatcher.h"
#include "channels/network_relay.h"
#include "channels/poll_request.h"
#include "channels/reserve_relay.h"
#include "channels/serial_port.h"
#include "channels/tcp_server.h"
#include "gateway/dc09_input.h"
#include "gateway/gateway_observer.h"
#include "gateway/gateway_settings.h"
#include "gateway/gateway_status.h"
#include "gateway/supervision_restore.h"
#include "journal/journal_sink.h"
#include "supervision/console_health.h"
#include "supervision/heartbeat.h"
#include "supervision/object_table.h"
#include "supervision/test_supervision.h"

namespace gateway {

class Gateway {
 public:
  // What a console failure says when nothing more is known of it.
  static constexpr char kConsoleFailed[] = "a write to the console failed or its line hung up";

  // Everything is borrowed and must outlive the core. `journal` gets a record of every message,
  // report, link test, test frame and event of the gateway; `device_root` is prepended to port
  // names ("/dev/").
  Gateway(GatewaySettings& settings, GatewayObserver& observer, EventDispatcher& main_thread,
          JournalSink& journal, std::string device_root = "/dev/");
  // Ends the console worker and the server, waiting for their threads.
  ~Gateway();
  Gateway(const Gateway&) = delete;
  Gateway& operator=(const Gateway&) = delete;

  // Reads the object list "Zorvan_Server.txt" of the working folder into the object table; on
  // kLoaded `text` holds its text (UTF-8). Throws std::runtime_error when it cannot be read.
  ObjectListLoad LoadObjectList(std::string& text);
  // After LoadObjectList and before the first tick: each listed object's silence and fault state
  // from the journal at `journal_path` (empty: none is kept); the line to log, once.
  SupervisionRestore RestoreSupervision(const std::string& journal_path);

  // Connect: the console port, the reserve port when it is in use, the server's binding and
  // activation, then the connected state. Throws the failure of the step that failed (the
  // port's PortError, ConversionError for a TCP port that is no number, the server's
  // NetworkError), leaving the gateway not connected and the ports opened so far open.
  void Connect();
  // Disconnect: the warning while connections are live, every connection cut and the server
  // stopped, the console's jobs stopped and the console port closed (which ends the exchange in
  // progress), the reserve port closed when it is in use, the state not connected, and "Сервер
  // отключен!". Cannot fail and waits for nothing. `tell_operator` false leaves out the two texts
  // (a request that no operator made in the window); `why` goes into the journal.
  void Disconnect(bool tell_operator = true, const std::string& why = "asked by the operator");
  // Connected from the end of a Connect to the end of a Disconnect.
  bool Connected() const { return connected_; }
  // What the close of the program does before the settings are written: closes both ports,
  // ends the console's jobs and stops the server, waiting for what was under way to end (at
  // once, the ports being closed), ignoring failures. Nothing is journaled after it.
  void CloseEverything();

  // The console write failure handling: the front end hears of it, the console port closes and
  // Disconnect follows, whether or not the gateway is connected. `failure` (the text and its
  // cause) goes into the journal and the status.
  void HandleConsoleWriteFailure(const std::string& failure = kConsoleFailed);
  // From any thread: has HandleConsoleWriteFailure run on the main thread, without waiting;
  // every failure reported on one opening of the console port is answered by one handling, and
  // none once the port has been closed or opened again since.
  void RequestConsoleWriteFailureHandling(const std::string& failure = kConsoleFailed);
  // A Connect that failed before it began (a front end found a stored port missing): journaled
  // and kept for the status as a failed Connect is.
  void RecordConnectFailure(const std::string& failure);

  // The supervision tick: the status line and, while connected, the objects' counting; the
  // reports that fall due are queued for the console.
  void SupervisionTick();
  // The link-test tick's first step: what becomes of the timer's interval `current_interval_ms`.
  // The front end applies it, then calls RunLinkTest.
  HeartbeatInterval LinkTestInterval(int current_interval_ms);
  // The rest of the link-test tick: while connected, the console port opened if it is closed
  // (a failure to open throws), then, with link tests on, a link test queued for the console
  // unless an exchange is under way or a test is still waiting for its turn.
  void RunLinkTest();
  // The operator's test frame from hexadecimal text, queued for the console; every failure is
  // swallowed.
  void SendTestFrame(const std::string& hex_text);

  // The poll request: armed for `target`, disarmed, or following the poll edit's text.
  void ArmPoll(std::string target);
  void DisarmPoll();
  void SetPollTarget(std::string text);
  // The poll request as the control socket sets it: armed for `target`, or not armed; the front
  // end hears of it (the window's check box and edit follow).
  void SetPollRequest(bool armed, std::string target);
  const PollRequest& Poll() const { return poll_; }

  // How the gateway is now.
  GatewayStatus Status();
  // While connected and the console does not answer: since when ("04:12:07", local time).
  std::optional<std::string> ConsoleSilentSince() const;
  // Reads the DC-09 accounts file again (the one of the last Connect while connected, else the
  // one the settings name); the frames from now on are judged by it. Returns what loaded and
  // the lines skipped. Throws Dc09SettingsError while DC-09 is off or its settings do not read.
  Dc09AccountsLoad ReloadDc09Accounts();

  // Records an event of the front end (its start and stop, a reconnection) in the journal.
  void RecordEvent(Outcome outcome, std::string detail);

  // Whether jobs for the console are queued or running.
  bool ConsoleJobsPending() const { return !worker_.Idle(); }

  ObjectTable& Objects() { return objects_; }
  const LinkTest& LinkTests() const { return link_test_; }
  ConsoleLink& Console() { return console_; }
  SerialPort& ReservePort() { return reserve_port_; }
  TcpServer& Server() { return server_; }

 private:
  // Queues the console failure handling unless one begins first; `only_while_connected` drops
  // it when the gateway is no longer connected by the time it would run.
  void QueueConsoleFailureHandling(bool only_while_connected, std::string failure);
  // A receive event of the reserve port, on the main thread: queued for the console; the port's
  // next event waits for `done`.
  void ReserveReceived(std::function<void()> done);
  // The jobs of the console worker, and what becomes of their results on the main thread.
  void QueueReport(const DueReport& report);
  void QueueLinkTest();
  // Tells the front end of the console's signs that changed since the last tick.
  void TellConsoleHealth(const ConsoleHealth::State& now);
  // The DC-09 configuration the settings give now (none: off); throws Dc09SettingsError.
  std::optional<Dc09Config> Dc09ConfigNow();
  // Journals a read of the DC-09 accounts file and tells the front end.
  void TellDc09Load(const Dc09AccountsLoad& load);
  // The journal's records of a fault or restore report and of a link test (from the worker).
  void RecordReport(const ReportExchange& exchange);
  void RecordLinkTest(const LinkTest::Result& result);

  GatewaySettings& settings_;
  GatewayObserver& observer_;
  EventDispatcher& main_thread_;
  JournalSink& journal_;
  bool connected_ = false;
  // The last failed Connect or console failure with its cause, until a Connect succeeds.
  std::string last_failure_;
  // The opening of the console port whose failure has been handled: reports of the same failure
  // (from the exchange and from the link that saw the line hang up) are answered once.
  std::optional<std::uint64_t> handled_opening_;
  // A link test is queued or running (cleared by the worker as the test ends).
  std::atomic<bool> link_test_pending_{false};
  // When the last link test since the last Connect read its reply (or nothing).
  std::optional<std::chrono::steady_clock::time_point> link_test_at_;
  // Whether the console answers, and what the front end was last told of it.
  ConsoleHealth health_;
  ConsoleHealth::State told_health_;

  ObjectTable objects_;
  PollRequest poll_;
  LinkTest link_test_;
  TestSupervision supervision_;
  ConsoleLink console_;
  SerialPort reserve_port_;
  ReserveRelay reserve_relay_;
  NetworkRelay network_relay_;
  // After everything its connection threads use: they end before it goes.
  TcpServer server_;
  // The DC-09 input, and its configuration at the last Connect (none: off).
  Dc09Input dc09_;
  std::optional<Dc09Config> dc09_config_;
  // Last: its jobs use the members above, so it ends first.
  ConsoleWorker worker_;
};

}  // namespace gateway
