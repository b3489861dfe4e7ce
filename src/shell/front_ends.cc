#include "shell/front_ends.h"

#include <QApplication>
#include <QCoreApplication>
#include <QFileInfo>
#include <cstdio>
#include <exception>
#include <memory>
#include <utility>

#include "gateway/control_requests.h"
#include "gateway/control_socket.h"
#include "journal/journal_path.h"
#include "journal/station_journal.h"
#include "shell/dialogs.h"
#include "shell/host_lookup.h"
#include "shell/main_form.h"
#include "shell/program_name.h"
#include "shell/qt_event_dispatcher.h"
#include "shell/service.h"
#include "shell/service_log.h"
#include "shell/settings_store.h"
#include "shell/stop_signals.h"
#include "shell/window_look.h"

namespace gateway {

int RunWindow(int argc, char** argv, const CommandLine& line) {
  QApplication application(argc, argv);
  ApplyWindowLook(application);
  QtDialogs dialogs;
  dialogs.SetApplicationTitle(QString());
  const QString program = ProgramName();
  ShellEnvironment environment = MachineEnvironment(program);
  if (line.config) {
    const QString path = QString::fromStdString(*line.config);
    environment.open_settings = [path] { return std::make_unique<IniSettingsStore>(path); };
    environment.settings_folder = QFileInfo(path).absolutePath();
  }
  StationJournal journal(line.journal.value_or(DefaultJournalPath(program.toStdString())),
                         line.journal_days, [program](const std::string& text) {
                           // The operator has the window; the journal's state goes to the log.
                           std::fprintf(stderr, "%s: %s\n", program.toLocal8Bit().constData(),
                                        text.c_str());
                         });
  environment.journal = &journal;
  environment.journal_path = journal.Path();
  // Made before the form: a stop that comes while the form's start-up shows a message ends that
  // message (every event loop ends) and then the window, instead of waiting for a click.
  TMainForm* running = nullptr;
  bool stopping = false;
  environment.stop_requested = [&stopping] { return stopping; };
  StopSignals stop([&] {
    if (std::exchange(stopping, true)) return;  // the first stop is under way
    if (running) running->EndOnStopSignal();
    QCoreApplication::exit(0);  // no close events: the window is not asked, it ends
  });
  TMainForm form(dialogs, std::move(environment));
  running = &form;
  if (stopping) {
    form.EndOnStopSignal();
    return 0;
  }
  QtEventDispatcher main_thread;
  std::unique_ptr<ControlSocket> control;
  try {
    control = std::make_unique<ControlSocket>(
        line.control.value_or(DefaultControlPath(program.toStdString())), main_thread,
        [&](const std::string& request) {
          return AnswerControlRequest(form.Core(), request, [&](GatewayStatus& status) {
            status.more.emplace_back("journal", journal.Health());
          });
        });
  } catch (const std::exception& failure) {
    // The operator has the window; only zorvan-ctl goes without.
    std::fprintf(stderr, "%s: %s\n", program.toLocal8Bit().constData(), failure.what());
  }
  form.show();
  return application.exec();
}

int RunService(int argc, char** argv, const CommandLine& line) {
  QCoreApplication application(argc, argv);
  const QString program = ProgramName();
  ServiceLog log;
  ServiceOptions options;
  options.program_name = program;
  options.settings_path =
      line.config ? QString::fromStdString(*line.config) : SettingsFilePath(program);
  options.control_path = line.control.value_or(DefaultControlPath(program.toStdString()));
  options.journal_path = line.journal.value_or(DefaultJournalPath(program.toStdString()));
  options.journal_days = line.journal_days;
  options.local_host_resolves = LocalHostResolves;
  GatewayService service(std::move(options), log);
  CatchReloadSignal();
  StopSignals stop([&] { service.Stop(); }, [&] { service.Reload(); });
  service.Start();
  if (service.Stopping()) return 0;
  return application.exec();
}

}  // namespace gateway
