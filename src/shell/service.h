// Zorvan_Server --service: the gateway unattended, with no window and no display. It runs the
// start-up steps as the window does, then connects whatever automatic connection says, and comes
// back by itself: a failed Connect or a console failure is followed by Connect again every 5 s.
// What the window would show in a dialog becomes one log line; systemd hears when it is ready,
// how it is, and that its main thread runs; SIGTERM and SIGINT stop it cleanly.
#pragma once

#include <QObject>
#include <QString>
#include <QTimer>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "channels/port_list.h"
#include "gateway/control_socket.h"
#include "gateway/gateway.h"
#include "gateway/reconnection.h"
#include "journal/station_journal.h"
#include "shell/qt_event_dispatcher.h"
#include "shell/service_log.h"
#include "shell/setting_values.h"

namespace gateway {

struct ServiceOptions {
  QString program_name;
  QString settings_path;     // the settings file it reads (never writes)
  std::string control_path;  // where the control socket listens
  std::string journal_path;  // where the journal is kept
  int journal_days = 90;
  std::string device_root = "/dev/";
  PortListRoots port_list_roots;
  std::function<bool()> local_host_resolves;
};

class GatewayService : public QObject, private GatewaySettings, private GatewayObserver {
  Q_OBJECT

 public:
  GatewayService(ServiceOptions options, ServiceLog& log);
  ~GatewayService() override;

  // The start-up steps, the control socket, the first Connect and the timers; then READY=1.
  // The start-up runs events: a stop met there ends it (see Stopping).
  void Start();
  // Cuts every connection, stops the server, closes the ports and ends the event loop.
  void Stop();
  // Reads the DC-09 accounts file again (SIGHUP), logging what loaded or why it could not.
  void Reload();
  // Whether Stop has run: once it has, the event loop must not be started (a stop that came
  // during Start could not end a loop that was not running yet).
  bool Stopping() const { return stopping_; }

  Gateway& Core() { return core_; }

 private:
  // GatewaySettings, from the settings file and the port list of the start.
  std::string ConsolePort() override { return console_port_; }
  int ConsoleBaudPosition() override;
  bool UseReserve() override { return values_.use_reserve.value_or(false); }
  std::string ReservePort() override { return reserve_port_; }
  std::string ListenAddress() override;
  std::string ListenPort() override;
  bool LinkTestsOn() override { return true; }
  std::string LinkTestPeriod() override { return period_; }
  Dc09Settings Dc09() override { return dc09_settings_; }

  // GatewayObserver, as log lines and the retries.
  void Tell(Notice kind, const std::string& text) override;
  void ConnectedChanged(bool connected) override;
  void ConsoleFailed() override;
  void PollChanged(bool armed, const std::string& target) override;
  void StatusLine(const std::string&) override {}
  void ConsoleAnswers(bool answering, const std::string& text) override;
  void Dc09AccountsLoaded(const std::string& summary,
                          const std::vector<std::string>& errors) override;
  void ReserveReceived(const Bytes& bytes) override;
  void Failed(const std::string& text) override;

  void RunStartUp();
  // The ports Connect opens: a port stored by name is looked for among the machine's ports at
  // this moment, so that one that comes later is found and no other is taken in its place;
  // one stored only by position keeps the port of the start's list. Throws PortError when a
  // named port is not there.
  void FindPorts();
  void TryConnect();
  // A failed Connect or console: logs it as due and tries again in 5 s.
  void Retry(const std::string& reason);
  void SupervisionTick();
  void LinkTestTick();
  // Tells systemd how the gateway is when that changed.
  void ReportStatus();
  std::string Answer(const std::string& request);
  // Runs `step`; a failure becomes an error line and the service goes on.
  void Logged(const std::function<void()>& step);

  ServiceOptions options_;
  ServiceLog& log_;
  SettingValues values_;
  std::vector<std::string> ports_;
  std::string console_port_;
  std::string reserve_port_;
  std::string period_;
  Dc09Settings dc09_settings_;
  QtEventDispatcher dispatcher_;
  StationJournal journal_;
  Gateway core_;
  Reconnection reconnection_;
  bool console_failed_ = false;
  std::string retry_reason_;
  bool stopping_ = false;
  std::string reported_status_;
  QTimer supervision_timer_;
  QTimer link_test_timer_;
  QTimer reconnect_timer_;
  QTimer watchdog_timer_;
  std::unique_ptr<ControlSocket> control_;
};

}  // namespace gateway
