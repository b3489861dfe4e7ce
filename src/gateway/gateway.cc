/*
 * Implements the gateway core. Connect opens the console port, the optional reserve port, the TCP
 * server and the DC-09 input in that order; Disconnect and CloseEverything take them down again,
 * swallowing close failures. Work that must talk to the console is posted to worker_ as jobs that
 * take a stop token. Their results, and events from connection threads, return to the main thread
 * through main_thread_.Post before they touch the state that front ends read. Console failures
 * from any thread go through QueueConsoleFailureHandling, which drops repeats by comparing the
 * port's opening counter. Operator events, reports and link tests are journaled through
 * RecordEvent, RecordReport and RecordLinkTest.
 */
#include "gateway/gateway.h"

#include <chrono>
#include <exception>
#include <memory>
#include <utility>

#include "channels/port_error.h"
#include "channels/stoppable_pause.h"
#include "frames/console_frame.h"
#include "frames/conversion_error.h"
#include "gateway/local_time_text.h"
#include "gateway/operator_texts.h"
#include "journal/pending_record.h"

namespace gateway {
namespace {

// Bounds the number of bytes read back as the test frame's reply, and sets the pause between
// writing the frame and reading, so the console has time to answer.
constexpr int kTestFrameReplyMax = 40;
constexpr auto kTestFramePause = std::chrono::milliseconds(100);

// Closing is best effort wherever the gateway closes a port on its way down.
template <typename Port>
void CloseIgnoringFailure(Port& port) {
  // Only failures derived from std::exception are swallowed; anything else still propagates.
  try {
    port.Close();
  } catch (const std::exception&) {
  }
}

// Runs `done` when it goes out of scope, however the scope ends.
class AtEnd {
 public:
  explicit AtEnd(std::function<void()> done) : done_(std::move(done)) {}
  // ReserveReceived uses this so the reserve port's next receive event is released even when the
  // relay throws.
  ~AtEnd() { done_(); }
  AtEnd(const AtEnd&) = delete;
  AtEnd& operator=(const AtEnd&) = delete;

 private:
  std::function<void()> done_;
};

}  // namespace

// The list follows the members' declaration order, so the relays and the DC-09 input receive
// objects_, console_, health_ and link_test_ already constructed. The lambdas capture this and run
// only later, from ports, connection threads or the worker.
Gateway::Gateway(GatewaySettings& settings, GatewayObserver& observer, EventDispatcher& main_thread,
                 JournalSink& journal, std::string device_root)
    : settings_(settings),
      observer_(observer),
      main_thread_(main_thread),
      journal_(journal),
      supervision_(objects_),
      console_(device_root),
      reserve_port_(device_root),
      reserve_relay_(
          reserve_port_, console_, objects_, link_test_, health_, journal_,
          ReserveRelayHooks{
              [this](const Bytes& received) {
                // Runs on the thread the reserve relay calls from; the bytes are copied into the
                // posted task, so the observer sees them on the main thread.
                main_thread_.Post([this, received] { observer_.ReserveReceived(received); });
              },
              [this](const std::string& failure) { RequestConsoleWriteFailureHandling(failure); },
          }),
      network_relay_(
          objects_, console_, poll_, link_test_, health_, journal_,
          [this](const std::string& failure) { RequestConsoleWriteFailureHandling(failure); }),
      server_(TcpHandlers{
          [this](TcpConnection&) { CapConnections(server_); },
          [this](TcpConnection& connection) { network_relay_.Execute(connection); },
          nullptr,
      }),
      dc09_(console_, objects_, link_test_, health_, journal_,
            [this](const std::string& failure) { RequestConsoleWriteFailureHandling(failure); }) {
  // A console that has gone ends the connection as a failed write does; a gateway already
  // disconnected by then has nothing to end.
  console_.SetLineLostHandler(
      [this](const std::string& failure) { QueueConsoleFailureHandling(true, failure); });
  // Receive events come on the main thread (main_thread_ is passed for that), and the port holds
  // back its next event until `done` runs.
  reserve_port_.SetReceiveHandler(
      [this](int, std::function<void()> done) { ReserveReceived(std::move(done)); }, &main_thread_);
  // Called on a connection's thread when a message consumes the armed poll request; the journal
  // record is written right there, with the target in its account field.
  poll_.SetOnConsumed([this](const std::string& account) {
    RecordEvent(Outcome::kPollConsumed, account);
    // On the connection's thread: the front end hears of it on the main thread. A request that
    // was armed again meanwhile is the operator's new one.
    main_thread_.Post([this] {
      // Checked when the task runs on the main thread: if the operator armed the request again in
      // between, the front end is not told it went away.
      if (!poll_.Armed()) observer_.PollChanged(false, "");
    });
  });
}

// Ports close and the worker's jobs end before any member is destroyed.
Gateway::~Gateway() { CloseEverything(); }

ObjectListLoad Gateway::LoadObjectList(std::string& text) {
  return gateway::LoadObjectList(objects_, text);
}

SupervisionRestore Gateway::RestoreSupervision(const std::string& journal_path) {
  return RestoreSupervisionFromJournal(objects_, journal_path, WallClockMicros());
}

void Gateway::Connect() {
  // Set only once Activate has succeeded, so the catch below stops only a server that this call
  // started.
  bool server_started = false;
  try {
    // Settings that do not read fail the Connect before anything opens.
    const std::optional<Dc09Config> dc09_config = Dc09ConfigNow();
    console_.Close();
    console_.SetPortName(settings_.ConsolePort());
    // No rate chosen (-1) reaches the port as it is, which refuses it when it opens.
    console_.SetBaudRate(settings_.ConsoleBaudPosition());
    console_.Open();

    if (settings_.UseReserve()) {
      reserve_port_.Close();
      reserve_port_.SetPortName(settings_.ReservePort());
      reserve_port_.SetBaudRate(kBaudPosition115200);
      reserve_port_.Open();
    }

    // ReadDecimal throws for a listen port that is no number, after the serial ports above are
    // already open; the catch leaves them open.
    server_.SetBinding(settings_.ListenAddress(), ReadDecimal(settings_.ListenPort()));
    server_.Activate();
    server_started = true;

    // dc09_config_ changes only after the server is up, so a failed Connect keeps the previous
    // configuration. A DC-09 port that cannot be bound throws from Start into the catch below.
    dc09_config_ = dc09_config;
    if (dc09_config_) TellDc09Load(dc09_.Start(*dc09_config_));
  } catch (const std::exception& failure) {
    // Neither port takes messages for a gateway that did not connect.
    if (server_started) server_.Stop();
    // Stop is called even when DC-09 never started. The failure is journaled and kept with its
    // cause, then the original exception is rethrown.
    dc09_.Stop();
    RecordConnectFailure(TextWithCause(failure));
    throw;
  }
  // Reached only when every step succeeded; clearing last_failure_ here makes Status stop showing
  // the previous failure.
  connected_ = true;
  last_failure_.clear();
  // The console behind the port may be another: nothing is known of it yet.
  health_.Reset();
  // Resetting told_health_ makes TellConsoleHealth report any failing sign of the new console
  // afresh, instead of comparing against the old one.
  told_health_ = {};
  // Until a link test reads a reply after this Connect, Status shows no link-test result or age.
  link_test_at_.reset();
  // LocalPort gives the port actually bound, which differs from the setting when that is 0.
  RecordEvent(Outcome::kConnect, "console " + settings_.ConsolePort() + ", listening on " +
                                     settings_.ListenAddress() + ":" +
                                     std::to_string(server_.LocalPort()));
  observer_.ConnectedChanged(true);
}

void Gateway::Disconnect(bool tell_operator, const std::string& why) {
  // The warning comes before the connections are cut, and only when the operator is to be told and
  // a connection is live.
  if (tell_operator && server_.ConnectionCount() != 0) {
    observer_.Tell(Notice::kWarning, kDisconnectTakesTime);
  }
  // A failure to stop the server is swallowed, so it does not skip the teardown below.
  try {
    server_.Stop();
  } catch (const std::exception&) {
  }
  dc09_.Stop();
  // The jobs queued for the console are for a connected gateway; the one under way ends at its
  // next read or write, the port being closed.
  worker_.CancelAll();
  CloseIgnoringFailure(console_);
  // Follows UseReserve as it reads now, not as it read at Connect; CloseEverything closes the
  // reserve port without that check.
  if (settings_.UseReserve()) CloseIgnoringFailure(reserve_port_);
  connected_ = false;
  RecordEvent(Outcome::kDisconnect, why);
  observer_.ConnectedChanged(false);
  if (tell_operator) observer_.Tell(Notice::kInformation, kServerDisconnected);
}

// The ports close first so that a running job's read or write ends. Queued jobs are then
// cancelled, and WaitIdle blocks until the running one returns. The DC-09 input and the server go
// last.
void Gateway::CloseEverything() {
  CloseIgnoringFailure(console_);
  CloseIgnoringFailure(reserve_port_);
  worker_.CancelAll();
  worker_.WaitIdle();
  dc09_.Close();
  try {
    server_.Deactivate();
  } catch (const std::exception&) {
  }
}

void Gateway::RecordConnectFailure(const std::string& failure) {
  // Both Connect's catch and the front ends call this. The "connect: " prefix stays only in
  // last_failure_; the journal gets the bare text.
  last_failure_ = "connect: " + failure;
  RecordEvent(Outcome::kConnectFailed, failure);
}

void Gateway::HandleConsoleWriteFailure(const std::string& failure) {
  // Remembers the current opening first, so that queued repeats of this failure are dropped.
  handled_opening_ = console_.Opening();
  last_failure_ = "console: " + failure;
  RecordEvent(Outcome::kConsoleFailure, failure);
  observer_.ConsoleFailed();
  CloseIgnoringFailure(console_);
  Disconnect(/*tell_operator=*/true, "the console failed");
}

void Gateway::RequestConsoleWriteFailureHandling(const std::string& failure) {
  QueueConsoleFailureHandling(false, failure);
}

void Gateway::QueueConsoleFailureHandling(bool only_while_connected, std::string failure) {
  // One failure can be reported several times (by the exchange and by the link that saw the
  // line hang up, by every exchange that met it): one handling answers them all.
  const std::uint64_t opening = console_.Opening();
  // The opening is read now, on the calling thread, and compared later on the main thread.
  // Example: two reports on opening 5. The first handling sets handled_opening_ to 5, so the
  // second returns. A report from opening 5 that arrives after the port has opened again also
  // returns, since the counter differs.
  main_thread_.Post([this, opening, only_while_connected, failure = std::move(failure)] {
    if (opening != console_.Opening() || handled_opening_ == opening) return;
    // Line-lost reports pass true, so a line dropping after a Disconnect does nothing more. Write
    // failures pass false and are handled even when not connected.
    if (only_while_connected && !connected_) return;
    try {
      HandleConsoleWriteFailure(failure);
    } catch (const std::exception& escaped) {
      // The handling runs inside a posted task, so an exception from it goes to the front end
      // instead of escaping into the dispatcher.
      observer_.Failed(escaped.what());
    }
  });
}

void Gateway::SupervisionTick() {
  SupervisionTickInput input;
  input.connected = connected_;
  input.connection_count = server_.ConnectionCount();
  input.port_name = settings_.ConsolePort();
  input.address = settings_.ListenAddress();
  input.tcp_port = settings_.ListenPort();
  // The tick's input is the settings as they read now, plus the live connection count. Health is
  // told and silence appended only while connected, and due reports are queued after the line is
  // shown.
  const TestSupervision::Tick tick = supervision_.RunTick(input);
  std::string status_line = tick.status_line;
  if (connected_) {
    const ConsoleHealth::State health = health_.Now();
    TellConsoleHealth(health);
    if (const auto since = health.SilentSince()) {
      status_line += kConsoleSilentSince + LocalTimeText(*since);
    }
  }
  observer_.StatusLine(status_line);
  for (const DueReport& report : tick.due) QueueReport(report);
}

void Gateway::TellConsoleHealth(const ConsoleHealth::State& now) {
  const std::string console = "the console on " + settings_.ConsolePort();
  const auto tell = [&](const std::optional<ConsoleHealth::Clock::time_point>& was,
                        const std::optional<ConsoleHealth::Clock::time_point>& is,
                        const std::string& failing, const std::string& back) {
    // Only a change is reported. A sign that has just appeared gives the failing text with its
    // start time, one that has just cleared gives the text for its return, and an unchanged sign
    // says nothing.
    if (was.has_value() == is.has_value()) return;
    if (is) {
      observer_.ConsoleAnswers(false, console + " " + failing + " since " + LocalTimeText(*is));
    } else {
      observer_.ConsoleAnswers(true, console + " " + back);
    }
  };
  tell(told_health_.link_tests_failing_since, now.link_tests_failing_since,
       "has not answered link tests", "answers link tests again");
  tell(told_health_.frames_failing_since, now.frames_failing_since,
       "has acknowledged none of " + std::to_string(ConsoleHealth::kUnacknowledgedInARow) +
           " frames or more in a row",
       "acknowledges frames again");
  // The next tick compares against what the front end has just been told.
  told_health_ = now;
}

void Gateway::QueueReport(const DueReport& report) {
  // Runs on the worker thread: the journal record and the health count are taken there, a write
  // failure goes through the failure queue, and supervision_ learns the result only on the main
  // thread.
  worker_.Post([this, report](std::stop_token stop) {
    const ReportExchange exchange = TestSupervision::Exchange(console_, objects_, report, stop);
    if (exchange.sent) RecordReport(exchange);
    // An exchange that was sent but interrupted leaves the health count unchanged.
    if (exchange.sent && !exchange.interrupted) {
      health_.Frame(IsAcknowledgement(exchange.reply));
    }
    if (exchange.write_failed) RequestConsoleWriteFailureHandling(exchange.failure);
    main_thread_.Post([this, report, exchange] { supervision_.Apply(report, exchange); });
  });
}

HeartbeatInterval Gateway::LinkTestInterval(int current_interval_ms) {
  return DecideHeartbeatInterval(settings_.LinkTestPeriod(), current_interval_ms);
}

void Gateway::RunLinkTest() {
  if (!connected_) return;
  // Taken even while link tests are off: this is what reopens a port found closed.
  if (!console_.EnsureOpen()) return;
  if (!settings_.LinkTestsOn()) return;
  // A link test stands back while an exchange is under way; the next tick tries again.
  if (link_test_pending_ || console_.Busy()) return;
  QueueLinkTest();
}

void Gateway::QueueLinkTest() {
  // Set on the main thread before posting, so the next tick cannot queue a second test; the job
  // clears it as its last step, after posting its result.
  link_test_pending_ = true;
  worker_.Post([this](std::stop_token stop) {
    const LinkTest::Result result = LinkTest::Exchange(console_, stop);
    if (result.sent) RecordLinkTest(result);
    // Counts only a test whose reply was read; an empty reply counts as the console not answering.
    if (result.read) health_.LinkTest(!result.reply.empty());
    main_thread_.Post([this, result] {
      link_test_.Apply(result);
      // The time is taken when the result is applied on the main thread, not when the reply
      // arrived.
      if (result.read) link_test_at_ = std::chrono::steady_clock::now();
    });
    link_test_pending_ = false;
  });
}

void Gateway::SendTestFrame(const std::string& hex_text) {
  Bytes frame;
  try {
    // Hex text that does not convert is journaled with the text as its detail, and nothing is
    // queued.
    frame = TestFrameFromHex(hex_text);
  } catch (const std::exception&) {
    PendingRecord record(journal_, Channel::kTestFrame);
    record->outcome = Outcome::kConversionError;
    record->detail = hex_text;
    return;
  }
  worker_.Post([this, frame, hex_text](std::stop_token stop) {
    PendingRecord record(journal_, Channel::kTestFrame);
    record->detail = hex_text;
    record->frame = frame;
    // Starting as not acknowledged gives the record a definite outcome after an early return or an
    // exception.
    record->outcome = Outcome::kNotAcknowledged;
    std::unique_ptr<ConsoleSession> session = console_.BeginExchange(stop);
    if (!session) {
      record->detail = "the gateway stopped before the frame's turn";
      return;
    }
    try {
      WriteFrame(*session, frame);
      // The pause ends early when the job is stopped; the read then takes at most
      // kTestFrameReplyMax bytes.
      PauseUnlessStopped(kTestFramePause, stop);
      record->reply = session->Read(kTestFrameReplyMax);
      record->outcome =
          IsAcknowledgement(record->reply) ? Outcome::kAcknowledged : Outcome::kNotAcknowledged;
    } catch (const std::exception&) {
      // The test frame drops its own failures; the journal says whether the console failed.
      if (!session->ClosedOnPurpose()) record->outcome = Outcome::kConsoleFailure;
    }
  });
}

void Gateway::ReserveReceived(std::function<void()> done) {
  worker_.Post([this, done = std::move(done)](std::stop_token stop) {
    // Calls `done` however the job ends, so the reserve port's next event is released.
    const AtEnd event_ends(done);
    try {
      reserve_relay_.OnReceive(stop);
    } catch (const std::exception& failure) {
      // The message is copied into a string before posting, because the exception object does not
      // outlive the catch block.
      main_thread_.Post([this, text = std::string(failure.what())] { observer_.Failed(text); });
    }
  });
}

void Gateway::ArmPoll(std::string target) {
  // The target is journaled before the request is armed. DisarmPoll journals only when a request
  // was armed, so disarming twice records once.
  RecordEvent(Outcome::kPollArmed, target);
  poll_.Arm(std::move(target));
}

void Gateway::DisarmPoll() {
  if (poll_.Armed()) RecordEvent(Outcome::kPollDisarmed, poll_.Target());
  poll_.Disarm();
}

void Gateway::SetPollTarget(std::string text) { poll_.SetTarget(std::move(text)); }

void Gateway::SetPollRequest(bool armed, std::string target) {
  if (armed) {
    ArmPoll(target);
  } else {
    DisarmPoll();
  }
  // The front end is told the requested state even when it is unchanged, so the window follows
  // every control-socket request.
  observer_.PollChanged(armed, target);
}

GatewayStatus Gateway::Status() {
  GatewayStatus status;
  status.connected = connected_;
  status.console_port = settings_.ConsolePort();
  const int position = settings_.ConsoleBaudPosition();
  // The position indexes kBaudRates; a position out of range, such as -1 for none chosen, shows as
  // 0.
  status.console_baud =
      position >= 0 && position < static_cast<int>(kBaudRates.size()) ? kBaudRates[position] : 0;
  status.listen_address = settings_.ListenAddress();
  // The port actually bound while listening (the one the system chose for port 0).
  status.listen_port =
      server_.Active() ? std::to_string(server_.LocalPort()) : settings_.ListenPort();
  status.connections = server_.ConnectionCount();
  // A link-test result appears only while connected, and only after a test since Connect has read
  // its reply; the age is in whole seconds, truncated.
  if (connected_ && link_test_at_) {
    status.link_test = link_test_.Passed() ? LinkTestStatus::kPassed : LinkTestStatus::kFailed;
    status.link_test_age_s = static_cast<int>(std::chrono::duration_cast<std::chrono::seconds>(
                                                  std::chrono::steady_clock::now() - *link_test_at_)
                                                  .count());
  }
  if (connected_) {
    const ConsoleHealth::State health = health_.Now();
    status.answering = health.Answering();
    if (const auto since = health.SilentSince()) status.silent_since = LocalTimeText(*since);
  }
  for (std::size_t i = 0; i < objects_.RecordCount(); ++i) {
    const ObjectRecord record = objects_.Record(i);
    if (record.fault_reported) status.faults.push_back(record.account);
  }
  if (poll_.Armed()) status.poll = poll_.Target();
  status.last_failure = last_failure_;
  // While connected, the DC-09 status uses the configuration of the last Connect. Otherwise it
  // uses what the settings give now, so a change to the settings shows before the next Connect.
  std::optional<Dc09Config> dc09_config = dc09_config_;
  if (!connected_) {
    try {
      dc09_config = Dc09ConfigNow();
    } catch (const std::exception&) {
      dc09_config.reset();  // the next Connect says what does not read
    }
  }
  if (dc09_config) status.dc09 = dc09_.Status(*dc09_config);
  return status;
}

std::optional<Dc09Config> Gateway::Dc09ConfigNow() {
  return Dc09ConfigOf(settings_.Dc09(), settings_.ListenAddress());
}

Dc09AccountsLoad Gateway::ReloadDc09Accounts() {
  // While connected, the file is the one the running input was started with, even if the settings
  // have changed since. Not connected, settings that do not read throw Dc09SettingsError from
  // Dc09ConfigNow.
  const std::optional<Dc09Config> config = connected_ ? dc09_config_ : Dc09ConfigNow();
  if (!config) throw Dc09SettingsError("DC-09 is off: the settings give it no port");
  const Dc09AccountsLoad load = dc09_.Reload(*config);
  TellDc09Load(load);
  return load;
}

void Gateway::TellDc09Load(const Dc09AccountsLoad& load) {
  std::string detail = load.Summary();
  // The journal gets the summary with each skipped line appended after "; ". The front end gets
  // the summary and the list separately.
  for (const std::string& skipped : load.skipped) detail += "; " + skipped;
  RecordEvent(Outcome::kAccountsLoaded, detail);
  observer_.Dc09AccountsLoaded(load.Summary(), load.skipped);
}

std::optional<std::string> Gateway::ConsoleSilentSince() const {
  if (!connected_) return std::nullopt;
  const auto since = health_.Now().SilentSince();
  if (!since) return std::nullopt;
  return LocalTimeText(*since);
}

void Gateway::RecordEvent(Outcome outcome, std::string detail) {
  EventRecord record;
  record.time_us = WallClockMicros();
  record.channel = Channel::kOperator;
  record.outcome = outcome;
  // For the three poll outcomes the text is the poll target, so it goes into the account field;
  // every other outcome keeps it as the detail.
  if (outcome == Outcome::kPollArmed || outcome == Outcome::kPollDisarmed ||
      outcome == Outcome::kPollConsumed) {
    record.account = detail;
  } else {
    record.detail = std::move(detail);
  }
  journal_.Record(std::move(record));
}

void Gateway::RecordReport(const ReportExchange& exchange) {
  EventRecord record;
  // Dates the record back to when the exchange began. For example, took_ms 250 moves time_us back
  // by 250000 microseconds.
  record.time_us = WallClockMicros() - static_cast<std::int64_t>(exchange.took_ms * 1000);
  record.channel = Channel::kSupervision;
  record.account = exchange.object;
  record.frame = exchange.frame;
  record.reply = exchange.reply;
  // A console failure decides the outcome first; otherwise the reply decides between acknowledged
  // and not.
  record.outcome = exchange.console_failed             ? Outcome::kConsoleFailure
                   : IsAcknowledgement(exchange.reply) ? Outcome::kAcknowledged
                                                       : Outcome::kNotAcknowledged;
  record.latency_ms = exchange.took_ms;
  record.detail = exchange.fault ? kFaultReportDetail : kRestoreReportDetail;
  journal_.Record(std::move(record));
}

void Gateway::RecordLinkTest(const LinkTest::Result& result) {
  EventRecord record;
  record.time_us = WallClockMicros() - static_cast<std::int64_t>(result.took_ms * 1000);
  record.channel = Channel::kLinkTest;
  record.frame = kLinkTestFrame;
  record.reply = result.reply;
  // A failure caused by closing the port on purpose is journaled as not acknowledged, not as a
  // console failure; only an exchange without failure is judged by its reply.
  record.outcome = result.failed && !result.closed_on_purpose ? Outcome::kConsoleFailure
                   : result.failed                            ? Outcome::kNotAcknowledged
                   : IsAcknowledgement(result.reply)          ? Outcome::kAcknowledged
                                                              : Outcome::kNotAcknowledged;
  record.latency_ms = result.took_ms;
  if (result.second_frame) record.detail = "second link-test frame sent";
  journal_.Record(std::move(record));
}

}  // namespace gateway
