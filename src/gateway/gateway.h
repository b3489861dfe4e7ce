// The gateway's core, apart from any window: the shared state, the console link, the reserve
// port, the TCP server with its relays, the object table, the test supervision, the link tests
// and the connected state. Both front ends drive it: the operator's window and the unattended
// service. It owns no timers and shows nothing; it reads its settings through GatewaySettings at
// the moment it needs them and tells what an operator must see through GatewayObserver.
//
// Every operation runs on the main thread (the thread that builds the core); what the connection
// threads must hand on (a console failure, a consumed poll request) reaches the main thread
// through the event dispatcher.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <string>

#include "channels/console_link.h"
#include "channels/event_dispatcher.h"
#include "channels/network_relay.h"
#include "channels/poll_request.h"
#include "channels/reserve_relay.h"
#include "channels/serial_port.h"
#include "channels/server_stop.h"
#include "channels/tcp_server.h"
#include "gateway/gateway_observer.h"
#include "gateway/gateway_settings.h"
#include "gateway/gateway_status.h"
#include "journal/journal_sink.h"
#include "supervision/gateway_state.h"
#include "supervision/heartbeat.h"
#include "supervision/object_table.h"
#include "supervision/test_supervision.h"

namespace gateway {

class Gateway {
 public:
  // What a console failure says when nothing more is known of it.
  static constexpr char kConsoleFailed[] = "a write to the console failed or its line hung up";

  // Everything is borrowed and must outlive the core. `pump` lets the front end's pending events
  // run; `journal` gets a record of every message, report, link test, test frame and event of
  // the gateway; `device_root` is prepended to port names ("/dev/").
  Gateway(GatewaySettings& settings, GatewayObserver& observer, EventDispatcher& main_thread,
          std::function<void()> pump, JournalSink& journal, std::string device_root = "/dev/");
  ~Gateway();
  Gateway(const Gateway&) = delete;
  Gateway& operator=(const Gateway&) = delete;

  // Reads the object list "Zorvan_Server.txt" of the working folder into the object table; on
  // kLoaded `text` holds its text (UTF-8). Throws std::runtime_error when it cannot be read.
  ObjectListLoad LoadObjectList(std::string& text);

  // Connect: the console port, the reserve port when it is in use, the server's binding and
  // activation, then the connected state. Throws the failure of the step that failed (the
  // port's PortError, ConversionError for a TCP port that is no number, the server's
  // NetworkError), leaving the gateway not connected and the ports opened so far open.
  void Connect();
  // Disconnect: the warning while connections are live, every connection cut and the server
  // stopped, the console port closed, the reserve port closed when it is in use, the state not
  // connected, and "Сервер отключен!". Cannot fail. `tell_operator` false leaves out the two
  // texts (a request that no operator made in the window); `why` goes into the journal.
  void Disconnect(bool tell_operator = true, const std::string& why = "asked by the operator");
  // Connected from the end of a Connect to the end of a Disconnect.
  bool Connected() const { return connected_; }
  // What the close of the program does before the settings are written: closes both ports and
  // stops the server, ignoring failures.
  void CloseEverything();

  // The console write failure handling: the front end hears of it, the console port closes and
  // Disconnect follows, whether or not the gateway is connected. `failure` (the text and its
  // cause) goes into the journal and the status.
  void HandleConsoleWriteFailure(const std::string& failure = kConsoleFailed);
  // From any thread: has HandleConsoleWriteFailure run on the main thread, without waiting;
  // failures reported before a handling begins are all answered by that one.
  void RequestConsoleWriteFailureHandling(const std::string& failure = kConsoleFailed);
  // A Connect that failed before it began (a front end found a stored port missing): journaled
  // and kept for the status as a failed Connect is.
  void RecordConnectFailure(const std::string& failure);

  // The supervision tick: the connection count, the status line and, while connected, the
  // objects' supervision. False when it fell due inside a running tick (only the count and the
  // status line then).
  bool SupervisionTick();
  // The link-test tick's first steps: lets pending events run, then tells what becomes of the
  // timer's interval `current_interval_ms`. The front end applies it, then calls RunLinkTest.
  HeartbeatInterval LinkTestInterval(int current_interval_ms);
  // The rest of the link-test tick. Throws when the console port cannot be reopened.
  void RunLinkTest();
  // The operator's test frame from hexadecimal text; every failure is swallowed.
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
  // Records an event of the front end (its start and stop, a reconnection) in the journal.
  void RecordEvent(Outcome outcome, std::string detail);

  GatewayState& State() { return state_; }
  ObjectTable& Objects() { return objects_; }
  ConsoleLink& Console() { return console_; }
  SerialPort& ReservePort() { return reserve_port_; }
  TcpServer& Server() { return server_; }

 private:
  // Queues the console failure handling unless one begins first; `only_while_connected` drops
  // it when the gateway is no longer connected by the time it would run.
  void QueueConsoleFailureHandling(bool only_while_connected, std::string failure);
  // The reserve port's receive event, on the main thread.
  void ReserveReceived();
  // The journal's records of a fault or restore report and of a link test.
  void RecordReport(const ReportExchange& exchange);
  void RecordLinkTest(const LinkTest::Result& result);

  GatewaySettings& settings_;
  GatewayObserver& observer_;
  EventDispatcher& main_thread_;
  const std::function<void()> pump_;
  JournalSink& journal_;
  bool connected_ = false;
  // The last failed Connect or console failure with its cause, until a Connect succeeds.
  std::string last_failure_;
  // Console failure handlings begun so far; read by threads that report a failure.
  std::atomic<int> console_failures_handled_{0};

  GatewayState state_;
  ObjectTable objects_;
  // Used by the connection threads, so declared before the server: they outlive its threads.
  PollRequest poll_;
  NetworkRelay network_relay_;
  ConsoleLink console_;
  SerialPort reserve_port_;
  TcpServer server_;
  ServerStop server_stop_{server_};
  TestSupervision supervision_;
  LinkTest link_test_;
  ReserveRelay reserve_relay_;
};

}  // namespace gateway
