#include "gateway/gateway.h"

#include <chrono>
#include <exception>
#include <thread>
#include <utility>

#include "channels/port_error.h"
#include "frames/console_frame.h"
#include "frames/conversion_error.h"
#include "gateway/operator_texts.h"
#include "journal/pending_record.h"

namespace gateway {
namespace {

constexpr int kTestFrameReplyMax = 40;
constexpr auto kTestFramePause = std::chrono::milliseconds(100);
constexpr char kFaultReported[] = "001";

// Closing is best effort wherever the gateway closes a port on its way down.
template <typename Port>
void CloseIgnoringFailure(Port& port) {
  try {
    port.Close();
  } catch (const std::exception&) {
  }
}

}  // namespace

Gateway::Gateway(GatewaySettings& settings, GatewayObserver& observer, EventDispatcher& main_thread,
                 std::function<void()> pump, JournalSink& journal, std::string device_root)
    : settings_(settings),
      observer_(observer),
      main_thread_(main_thread),
      pump_(std::move(pump)),
      journal_(journal),
      network_relay_(
          state_, objects_, console_, poll_, journal_,
          [this](const std::string& failure) { RequestConsoleWriteFailureHandling(failure); }),
      console_(device_root),
      reserve_port_(device_root),
      server_(TcpHandlers{
          [this](TcpConnection&) { CapConnections(server_, state_.ConnectionCount.load()); },
          [this](TcpConnection& connection) { network_relay_.Execute(connection); },
          nullptr,
      }),
      supervision_(objects_, state_, console_,
                   SupervisionHooks{
                       pump_,
                       [this] { HandleConsoleWriteFailure(); },
                       [this](const std::string& status) { observer_.StatusLine(status); },
                       [this](const ReportExchange& exchange) { RecordReport(exchange); },
                   }),
      link_test_(state_, console_),
      reserve_relay_(reserve_port_, console_, objects_, state_, journal_,
                     ReserveRelayHooks{
                         pump_,
                         [this] { HandleConsoleWriteFailure(); },
                         [this](const Bytes& received) { observer_.ReserveReceived(received); },
                     }) {
  // A console that has gone ends the connection as a failed write does; a gateway already
  // disconnected by then has nothing to end.
  console_.SetLineLostHandler(
      [this](const std::string& failure) { QueueConsoleFailureHandling(true, failure); });
  reserve_port_.SetReceiveHandler([this](int) { ReserveReceived(); }, &main_thread_);
  poll_.SetOnConsumed([this](const std::string& account) {
    RecordEvent(Outcome::kPollConsumed, account);
    // On the connection's thread: the front end hears of it on the main thread. A request that
    // was armed again meanwhile is the operator's new one.
    main_thread_.Post([this] {
      if (!poll_.Armed()) observer_.PollChanged(false, "");
    });
  });
}

Gateway::~Gateway() = default;

ObjectListLoad Gateway::LoadObjectList(std::string& text) {
  return gateway::LoadObjectList(objects_, text, pump_);
}

void Gateway::Connect() {
  try {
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

    server_.SetBinding(settings_.ListenAddress(), ReadDecimal(settings_.ListenPort()));
    server_.Activate();
  } catch (const std::exception& failure) {
    RecordConnectFailure(TextWithCause(failure));
    throw;
  }
  connected_ = true;
  last_failure_.clear();
  RecordEvent(Outcome::kConnect, "console " + settings_.ConsolePort() + ", listening on " +
                                     settings_.ListenAddress() + ":" +
                                     std::to_string(server_.LocalPort()));
  observer_.ConnectedChanged(true);
}

void Gateway::Disconnect(bool tell_operator, const std::string& why) {
  if (tell_operator && state_.ConnectionCount.load() != 0) {
    observer_.Tell(Notice::kWarning, kDisconnectTakesTime);
  }
  server_stop_.Run(pump_);
  CloseIgnoringFailure(console_);
  if (settings_.UseReserve()) CloseIgnoringFailure(reserve_port_);
  connected_ = false;
  RecordEvent(Outcome::kDisconnect, why);
  observer_.ConnectedChanged(false);
  if (tell_operator) observer_.Tell(Notice::kInformation, kServerDisconnected);
}

void Gateway::CloseEverything() {
  CloseIgnoringFailure(console_);
  CloseIgnoringFailure(reserve_port_);
  server_stop_.Run(pump_);
}

void Gateway::RecordConnectFailure(const std::string& failure) {
  last_failure_ = "connect: " + failure;
  RecordEvent(Outcome::kConnectFailed, failure);
}

void Gateway::HandleConsoleWriteFailure(const std::string& failure) {
  ++console_failures_handled_;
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
  // One failure can be reported twice (by the exchange and by the link that saw the line hang
  // up) and can be met inside the handling that answers it: a handling begun since the report
  // has answered it already.
  const int handled_before = console_failures_handled_.load();
  main_thread_.Post([this, handled_before, only_while_connected, failure = std::move(failure)] {
    if (console_failures_handled_.load() != handled_before) return;
    if (only_while_connected && !connected_) return;
    try {
      HandleConsoleWriteFailure(failure);
    } catch (const std::exception& failure) {
      observer_.Failed(failure.what());
    }
  });
}

bool Gateway::SupervisionTick() {
  SupervisionTickInput input;
  input.connected = connected_;
  input.connection_count = server_.ConnectionCount();
  input.port_name = settings_.ConsolePort();
  input.address = settings_.ListenAddress();
  input.tcp_port = settings_.ListenPort();
  return supervision_.Tick(input);
}

HeartbeatInterval Gateway::LinkTestInterval(int current_interval_ms) {
  pump_();
  return DecideHeartbeatInterval(settings_.LinkTestPeriod(), current_interval_ms);
}

void Gateway::RunLinkTest() {
  if (const auto result = link_test_.Run(connected_, settings_.LinkTestsOn())) {
    RecordLinkTest(*result);
  }
}

void Gateway::SendTestFrame(const std::string& hex_text) {
  PendingRecord record(journal_, Channel::kTestFrame);
  record->outcome = Outcome::kConversionError;
  record->detail = hex_text;
  try {
    const Bytes frame = TestFrameFromHex(hex_text);
    record->frame = frame;
    std::unique_ptr<ConsoleSession> session = console_.BeginExchange();
    if (!session) {
      // The main thread holds the link already (this runs inside its pumped events): the frame
      // is not sent, and the console has not failed.
      record->outcome = Outcome::kNotAcknowledged;
      record->detail = "the console link was busy";
      return;
    }
    record->outcome = Outcome::kConsoleFailure;
    WriteFrame(*session, frame);
    std::this_thread::sleep_for(kTestFramePause);
    record->reply = session->Read(kTestFrameReplyMax);
    record->outcome =
        IsAcknowledgement(record->reply) ? Outcome::kAcknowledged : Outcome::kNotAcknowledged;
  } catch (const std::exception&) {
  }
}

void Gateway::ArmPoll(std::string target) {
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
  observer_.PollChanged(armed, target);
}

GatewayStatus Gateway::Status() {
  GatewayStatus status;
  status.connected = connected_;
  status.console_port = settings_.ConsolePort();
  const int position = settings_.ConsoleBaudPosition();
  status.console_baud =
      position >= 0 && position < static_cast<int>(kBaudRates.size()) ? kBaudRates[position] : 0;
  status.listen_address = settings_.ListenAddress();
  // The port actually bound while listening (the one the system chose for port 0).
  status.listen_port =
      server_.Active() ? std::to_string(server_.LocalPort()) : settings_.ListenPort();
  status.connections = server_.ConnectionCount();
  if (link_test_.Completed() > 0) {
    status.link_test =
        state_.LinkTestPassed.load() != 0 ? LinkTestStatus::kPassed : LinkTestStatus::kFailed;
  }
  for (std::size_t i = 0; i < objects_.RecordCount(); ++i) {
    const ObjectRecord record = objects_.Record(i);
    if (record.FaultState() == kFaultReported) status.faults.emplace_back(record.ObjectNumber());
  }
  if (poll_.Armed()) status.poll = poll_.Target();
  status.last_failure = last_failure_;
  return status;
}

void Gateway::RecordEvent(Outcome outcome, std::string detail) {
  EventRecord record;
  record.time_us = WallClockMicros();
  record.channel = Channel::kOperator;
  record.outcome = outcome;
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
  record.time_us = WallClockMicros() - static_cast<std::int64_t>(exchange.took_ms * 1000);
  record.channel = Channel::kSupervision;
  record.account = exchange.object;
  record.frame = exchange.frame;
  record.reply = exchange.reply;
  record.outcome = exchange.console_failed             ? Outcome::kConsoleFailure
                   : IsAcknowledgement(exchange.reply) ? Outcome::kAcknowledged
                                                       : Outcome::kNotAcknowledged;
  record.latency_ms = exchange.took_ms;
  record.detail = exchange.fault ? "fault" : "restore";
  journal_.Record(std::move(record));
}

void Gateway::RecordLinkTest(const LinkTest::Result& result) {
  EventRecord record;
  record.time_us = WallClockMicros() - static_cast<std::int64_t>(result.took_ms * 1000);
  record.channel = Channel::kLinkTest;
  record.frame = kLinkTestFrame;
  record.reply = result.reply;
  record.outcome = result.failed                     ? Outcome::kConsoleFailure
                   : IsAcknowledgement(result.reply) ? Outcome::kAcknowledged
                                                     : Outcome::kNotAcknowledged;
  record.latency_ms = result.took_ms;
  if (result.second_frame) record.detail = "second link-test frame sent";
  journal_.Record(std::move(record));
}

void Gateway::ReserveReceived() {
  try {
    reserve_relay_.OnReceive();
  } catch (const std::exception& failure) {
    observer_.Failed(failure.what());
  }
}

}  // namespace gateway
