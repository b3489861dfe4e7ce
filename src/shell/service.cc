/*
 * Runs the gateway unattended: GatewayService is both the settings source and the observer of its
 * Gateway core, and turns each notice into a log line. Start reads the ports and settings, opens
 * the control socket, tries a first Connect and then starts the watchdog, supervision and
 * link-test timers. A failed Connect, or a console failure followed by a disconnect, arms the
 * single-shot reconnect timer, which calls TryConnect again. stopping_ is checked along these
 * paths so that a Stop arriving during Start or before a retry leaves no timer running and nothing
 * reconnecting. ReportStatus sends systemd a STATUS line only when its text changes.
 */
#include "shell/service.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QFileInfo>
#include <QLocale>
#include <exception>

#include "channels/port_error.h"
#include "frames/bytes.h"
#include "gateway/control_requests.h"
#include "gateway/operator_texts.h"
#include "shell/date_time_text.h"
#include "shell/dc09_setting_values.h"
#include "shell/link_test_timer.h"
#include "shell/settings_store.h"
#include "shell/systemd_notify.h"
#include "supervision/heartbeat.h"

namespace gateway {
namespace {

constexpr int kDefaultPortIndex = 1;
constexpr int kSupervisionTickMs = 1000;
constexpr int kWatchdogMs = 1000;
constexpr int kFirstLinkTestMs = 3000;
const char kDefaultAddress[] = "0.0.0.0";
const char kDefaultTcpPort[] = "5551";
const char kDefaultPeriod[] = "11234";
// Used both as the retry reason and as the value ReportStatus compares retry_reason_ with, so the
// two uses must stay the same string.
const char kConsoleFailedReason[] = "the console failed (a write failed or its line hung up)";

// kPlain, and any value the switch does not list, falls through to kNotice.
LogLevel LevelOf(Notice kind) {
  switch (kind) {
    case Notice::kWarning:
      return LogLevel::kWarning;
    case Notice::kInformation:
      return LogLevel::kInformation;
    case Notice::kPlain:
      break;
  }
  return LogLevel::kNotice;
}

}  // namespace

// Members are built in their declaration order: options_ is filled before journal_ reads its
// paths, and dispatcher_ and journal_ exist before core_ takes them; core_ gets this object twice,
// once as settings and once as observer.
GatewayService::GatewayService(ServiceOptions options, ServiceLog& log)
    : options_(std::move(options)),
      log_(log),
      journal_(options_.journal_path, options_.journal_days,
               [this](const std::string& text) { log_.Line(LogLevel::kWarning, text); }),
      core_(*this, *this, dispatcher_, journal_, options_.device_root) {
  supervision_timer_.setTimerType(Qt::PreciseTimer);
  link_test_timer_.setTimerType(Qt::PreciseTimer);
  // Single-shot, so each Retry schedules exactly one TryConnect, and a further one is scheduled
  // only if that attempt fails again.
  reconnect_timer_.setSingleShot(true);
  connect(&supervision_timer_, &QTimer::timeout, this, [this] { SupervisionTick(); });
  connect(&link_test_timer_, &QTimer::timeout, this, [this] { LinkTestTick(); });
  connect(&reconnect_timer_, &QTimer::timeout, this, [this] { TryConnect(); });
  // From the main thread's own timer, which nothing else holds up: a main thread that is stuck
  // stops it, and systemd restarts the service; nothing else does.
  connect(&watchdog_timer_, &QTimer::timeout, this, [] { NotifySystemd("WATCHDOG=1"); });
}

GatewayService::~GatewayService() = default;

void GatewayService::Start() {
  core_.RecordEvent(Outcome::kStart, "service");
  log_.Line(LogLevel::kInformation, "journal at " + journal_.Path());
  RunStartUp();
  // The start-up runs events, so a Stop can already have come; then no socket, Connect or timer is
  // set up.
  if (stopping_) return;
  try {
    control_ = std::make_unique<ControlSocket>(
        options_.control_path, dispatcher_,
        [this](const std::string& request) { return Answer(request); });
    log_.Line(LogLevel::kInformation, "control socket at " + control_->Path());
  } catch (const std::exception& failure) {
    log_.Line(LogLevel::kWarning, std::string(failure.what()) + "; zorvan-ctl cannot reach it");
  }
  // A service exists to relay: it connects whatever automatic connection says.
  TryConnect();
  if (stopping_) {
    core_.CloseEverything();  // what the Connect under way opened after the stop closed all
    return;
  }
  // READY comes only after the first Connect attempt, whether it connected or was left to retries,
  // and the first watchdog ping is sent at once rather than a second later.
  NotifySystemd("READY=1");
  NotifySystemd("WATCHDOG=1");
  ReportStatus();
  watchdog_timer_.start(kWatchdogMs);
  supervision_timer_.start(kSupervisionTickMs);
  // The first link test comes after 3 s; each LinkTestTick then sets the interval from the core's
  // answer.
  link_test_timer_.start(kFirstLinkTestMs);
}

// Repeated calls return at once. The timers stop before CloseEverything, so no tick or retry can
// reconnect while the ports close.
void GatewayService::Stop() {
  if (stopping_) return;
  stopping_ = true;
  NotifySystemd("STOPPING=1");
  log_.Line(LogLevel::kNotice, "stopping: every connection is cut and the ports close");
  watchdog_timer_.stop();
  supervision_timer_.stop();
  link_test_timer_.stop();
  reconnect_timer_.stop();
  control_.reset();
  core_.CloseEverything();
  core_.RecordEvent(Outcome::kStop, "service");
  log_.Line(LogLevel::kNotice, "stopped");
  QCoreApplication::quit();
}

// Each step runs inside Logged, so a failed port listing or settings read leaves its defaults in
// place and the start-up goes on.
void GatewayService::RunStartUp() {
  log_.Line(LogLevel::kNotice, options_.program_name.toStdString() +
                                   " runs as a service; settings from " +
                                   options_.settings_path.toStdString());
  Logged([&] { ports_ = ListSerialPorts(options_.port_list_roots); });
  Logged([&] {
    IniSettingsStore store(options_.settings_path);
    ReadSettingValues(store, values_);
  });
  Logged([&] {
    IniSettingsStore store(options_.settings_path);
    dc09_settings_ = ReadDc09Settings(store, QFileInfo(options_.settings_path).absolutePath());
  });
  // An index outside the start's port list gives an empty name instead of failing: with ports
  // {ttyS0}, a missing stored index takes the default 1 and yields an empty name.
  const auto port_at = [&](int index) {
    return index >= 0 && index < static_cast<int>(ports_.size()) ? ports_[index] : std::string();
  };
  console_port_ = port_at(values_.port_index.value_or(kDefaultPortIndex));
  reserve_port_ = port_at(values_.reserve_index.value_or(kDefaultPortIndex));
  // A stored name stands for its port whatever the position says; each Connect looks for it.
  if (values_.port_name && !values_.port_name->isEmpty()) {
    console_port_ = values_.port_name->toStdString();
  }
  if (values_.reserve_port_name && !values_.reserve_port_name->isEmpty()) {
    reserve_port_ = values_.reserve_port_name->toStdString();
  }

  if (!options_.local_host_resolves()) {
    // The window would now end its start-up in silence: no object list, no link-test rules.
    log_.Line(LogLevel::kWarning,
              "the machine's host name does not resolve; the service loads the object list and "
              "sets up the link tests all the same");
  }
  const QDateTime now = QDateTime::currentDateTime();
  log_.Line(LogLevel::kInformation,
            (QString::fromUtf8(kStartedPrefix) + DateText(now) + QString::fromUtf8(kStartedAt) +
             TimeText(now, TimeSeparator(QLocale::system())))
                .toStdString());
  // If LinkTestPeriodAtStart throws, Logged swallows it and period_ keeps the text as stored, or
  // kDefaultPeriod when none is stored.
  period_ = values_.period ? values_.period->toStdString() : kDefaultPeriod;
  Logged([&] { period_ = LinkTestPeriodAtStart(period_); });
  Logged([&] {
    std::string list;
    // A missing object list becomes a plain notice; otherwise supervision is restored from the
    // journal, and a failed read of it is logged as a warning.
    if (core_.LoadObjectList(list) == ObjectListLoad::kMissing) {
      Tell(Notice::kPlain, kObjectListMissing);
    } else {
      log_.Line(LogLevel::kInformation,
                "object list: " + std::to_string(core_.Objects().RecordCount()) + " objects");
      const SupervisionRestore restore = core_.RestoreSupervision(journal_.Path());
      log_.Line(restore.read ? LogLevel::kInformation : LogLevel::kWarning, restore.text);
    }
  });
}

// Only ports stored by name are looked up, and the reserve name only when the reserve is in use;
// with neither named, the start's choices stand and the port list is not read again.
void GatewayService::FindPorts() {
  const auto named = [](const std::optional<QString>& name) {
    return name ? name->toStdString() : std::string();
  };
  const std::string console = named(values_.port_name);
  const std::string reserve = UseReserve() ? named(values_.reserve_port_name) : std::string();
  if (console.empty() && reserve.empty()) return;
  const std::vector<std::string> ports = ListSerialPorts(options_.port_list_roots);
  std::string listed;
  // The ports present, joined by spaces, used only in the error text.
  for (const std::string& port : ports) listed += (listed.empty() ? "" : " ") + port;
  const auto find = [&](const std::string& name, const char* which, std::string& chosen) {
    if (name.empty()) return;
    // The console is checked first: a missing console throws before either member changes, while a
    // missing reserve throws after console_port_ has already been set.
    if (!PortPresent(ports, name)) {
      throw PortError(kErrPortMissing, std::string("the ") + which + " port " + name +
                                           " is not among the serial ports (" + listed + ")");
    }
    chosen = name;
  };
  find(console, "console", console_port_);
  find(reserve, "reserve", reserve_port_);
}

// Returns at once when stopping or already connected, so a late reconnect timer or a connect
// request does nothing.
void GatewayService::TryConnect() {
  if (stopping_ || core_.Connected()) return;
  try {
    FindPorts();
  } catch (const std::exception& failure) {
    // Only a port-lookup failure is recorded through RecordConnectFailure before the retry is
    // scheduled.
    core_.RecordConnectFailure(TextWithCause(failure));
    Retry(TextWithCause(failure));
    return;
  }
  try {
    core_.Connect();
  } catch (const std::exception& failure) {
    // Whatever the failed step left open is closed; the next Connect opens it afresh.
    core_.CloseEverything();
    Retry(TextWithCause(failure));
    return;
  }
  // Succeeded yields text only after failures; that text is journalled as a reconnect and opens
  // the log line in place of "connected: ".
  const auto back = reconnection_.Succeeded(Reconnection::Clock::now());
  if (back) core_.RecordEvent(Outcome::kReconnect, *back);
  const int position = ConsoleBaudPosition();
  log_.Line(LogLevel::kNotice, (back ? *back + ": " : std::string("connected: ")) + "console " +
                                   console_port_ + " at " +
                                   std::to_string(position >= 0 ? kBaudRates[position] : 0) +
                                   " baud, listening on " + ListenAddress() + ":" + ListenPort());
  ReportStatus();
}

// first is read before Failed updates reconnection_, so only the first failure of a run logs as an
// error and later ones as warnings; when Failed gives no line, nothing is logged.
void GatewayService::Retry(const std::string& reason) {
  const bool first = !reconnection_.Failing();
  retry_reason_ = reason;
  if (const auto line = reconnection_.Failed(Reconnection::Clock::now(), reason)) {
    log_.Line(first ? LogLevel::kError : LogLevel::kWarning, *line);
  }
  // After Stop no retry is scheduled, though the status is still reported.
  if (!stopping_) reconnect_timer_.start(std::chrono::milliseconds(Reconnection::kRetryEvery));
  ReportStatus();
}

// A missing stored index takes the 9600 position; any index outside kBaudRates gives -1.
int GatewayService::ConsoleBaudPosition() {
  const int index = values_.baud_index.value_or(kBaudPosition9600);
  return index >= 0 && index < static_cast<int>(kBaudRates.size()) ? index : -1;
}

std::string GatewayService::ListenAddress() {
  return values_.address ? values_.address->toStdString() : kDefaultAddress;
}

std::string GatewayService::ListenPort() {
  return values_.tcp_port ? values_.tcp_port->toStdString() : kDefaultTcpPort;
}

void GatewayService::Tell(Notice kind, const std::string& text) { log_.Line(LevelOf(kind), text); }

// Only a disconnect that follows ConsoleFailed schedules a retry, and clearing the flag makes one
// failure give one retry; any other disconnect, such as a disconnect request, stays down.
void GatewayService::ConnectedChanged(bool connected) {
  if (!connected && console_failed_ && !stopping_) {
    console_failed_ = false;
    Retry(kConsoleFailedReason);
  }
  ReportStatus();
}

// Only marks the failure; the retry waits for the disconnect that ConnectedChanged then reports.
void GatewayService::ConsoleFailed() {
  console_failed_ = true;
  log_.Line(LogLevel::kError, "the console failed: its port closes and the gateway disconnects");
}

// A disarm with an empty target is logged as the request having been consumed rather than
// disarmed.
void GatewayService::PollChanged(bool armed, const std::string& target) {
  log_.Line(LogLevel::kInformation,
            armed ? "poll request armed for " + target
                  : (target.empty() ? std::string("poll request consumed")
                                    : "poll request for " + target + " disarmed"));
}

void GatewayService::ReserveReceived(const Bytes& bytes) {
  log_.Line(LogLevel::kInformation, "reserve channel -> " + EscapeForDisplay(TextOf(bytes)));
}

void GatewayService::Failed(const std::string& text) { log_.Line(LogLevel::kError, text); }

// The summary is a warning when any entry was skipped, and each skipped entry gets a line of its
// own.
void GatewayService::Dc09AccountsLoaded(const std::string& summary,
                                        const std::vector<std::string>& errors) {
  log_.Line(errors.empty() ? LogLevel::kNotice : LogLevel::kWarning, summary);
  for (const std::string& error : errors) {
    log_.Line(LogLevel::kWarning, "skipped in the DC-09 accounts file: " + error);
  }
}

// Ignored once stopping; a failed reload only logs an error line.
void GatewayService::Reload() {
  if (stopping_) return;
  Logged([&] { core_.ReloadDc09Accounts(); });
}

// The status is reported again because its text includes how long the console has been silent.
void GatewayService::ConsoleAnswers(bool answering, const std::string& text) {
  log_.Line(answering ? LogLevel::kNotice : LogLevel::kWarning, text);
  ReportStatus();
}

// Runs every second, so connection counts and console silence reach systemd within a tick of
// changing.
void GatewayService::SupervisionTick() {
  Logged([&] { core_.SupervisionTick(); });
  ReportStatus();
}

void GatewayService::LinkTestTick() {
  Logged([&] {
    // The core gets the current interval, and its answer goes to FollowInterval before this tick's
    // test runs, so the next tick follows a changed period.
    FollowInterval(link_test_timer_, core_.LinkTestInterval(link_test_timer_.interval()));
    core_.RunLinkTest();
  });
}

// For example "connected, console not answering since <time>, 3 connections", or "not connected,
// retrying: <reason>" while reconnection is failing.
void GatewayService::ReportStatus() {
  std::string status;
  if (core_.Connected()) {
    const std::optional<std::string> silent = core_.ConsoleSilentSince();
    status = "connected, " +
             (silent ? "console not answering since " + *silent + ", " : std::string()) +
             std::to_string(core_.Server().ConnectionCount()) + " connections";
  } else if (reconnection_.Failing()) {
    // A console failure is reported briefly; any other reason is reported with its full text.
    status = retry_reason_ == kConsoleFailedReason ? "console failed, retrying"
                                                   : "not connected, retrying: " + retry_reason_;
  } else {
    status = "not connected";
  }
  // Unchanged text sends nothing, so the tick every second does not repeat the same STATUS to
  // systemd.
  if (status == reported_status_) return;
  reported_status_ = status;
  NotifySystemd("STATUS=" + status);
}

// Status answers also carry the journal's health.
std::string GatewayService::Answer(const std::string& request) {
  const std::string answer = AnswerControlRequest(core_, request, [&](GatewayStatus& status) {
    status.more.emplace_back("journal", journal_.Health());
  });
  // Resetting reconnection_ drops any failure run, so the next failure logs as an error again, and
  // stopping the timer keeps a pending retry from reconnecting.
  if (request == "disconnect") {
    // The operator's word: no retries until a connect.
    reconnect_timer_.stop();
    reconnection_ = Reconnection();
  } else if (request == "connect" && core_.Connected()) {
    reconnect_timer_.stop();
    if (const auto back = reconnection_.Succeeded(Reconnection::Clock::now())) {
      log_.Line(LogLevel::kNotice, *back);
    }
  }
  ReportStatus();
  return answer;
}

// Only std::exception is caught; anything else thrown by the step passes on to the caller.
void GatewayService::Logged(const std::function<void()>& step) {
  try {
    step();
  } catch (const std::exception& failure) {
    log_.Line(LogLevel::kError, failure.what());
  }
}

}  // namespace gateway
