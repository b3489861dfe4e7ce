// TMainForm: the gateway's one window. Its controls hold the settings; its handlers run the
// start-up and the close and hand Connect, Disconnect, the ticks and the test frame to the
// gateway's core, which answers through the window's dialogs and controls.
#pragma once

#include <QMargins>
#include <QPointer>
#include <QWidget>
#include <atomic>
#include <functional>
#include <memory>
#include <string>

#include "channels/port_list.h"
#include "gateway/gateway.h"
#include "gateway/gateway_observer.h"
#include "gateway/gateway_settings.h"
#include "journal/journal_sink.h"
#include "shell/dialogs.h"
#include "shell/qt_event_dispatcher.h"
#include "shell/settings_mapping.h"
#include "shell/settings_store.h"

class QCheckBox;
class QComboBox;
class QGroupBox;
class QKeyEvent;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QTimer;

namespace gateway {

// What the window takes from the machine it runs on; tests supply their own.
struct ShellEnvironment {
  QString program_name;
  // Opens the settings store for one read or one write of all the values.
  std::function<std::unique_ptr<SettingsStore>()> open_settings;
  // The settings file's folder: the DC-09 accounts file's place unless the settings say another.
  QString settings_folder;
  PortListRoots port_list_roots;
  // Prepended to a port name to reach its device.
  std::string device_root = "/dev/";
  // Whether the machine's own host name resolves.
  std::function<bool()> local_host_resolves;
  // Where the journal goes; none is kept without one.
  JournalSink* journal = nullptr;
  // Where that journal is kept, from which the start takes what the supervision knew before;
  // empty: every start counts from zero.
  std::string journal_path;
  // Whether the program was told to stop (SIGTERM) while the start-up ran: it then connects no
  // more, since the window ends as soon as it is built.
  std::function<bool()> stop_requested = [] { return false; };
};

// The environment of the running program: the settings file of `program_name`, the machine's
// ports and its resolver.
ShellEnvironment MachineEnvironment(const QString& program_name);

class TMainForm : public QWidget, private GatewaySettings, private GatewayObserver {
  Q_OBJECT

 public:
  // Builds the window and runs the start-up sequence; the window is not shown yet.
  TMainForm(Dialogs& dialogs, ShellEnvironment environment, QWidget* parent = nullptr);
  ~TMainForm() override;

  // Connected from the end of a Connect to the end of a Disconnect; ButtonConnect is disabled
  // exactly then.
  bool Connected() const { return core_.Connected(); }

  // Handlers. Each throws what fails inside it; the window's events call them through the
  // error report.
  void FormCreate();
  void ButtonConnectClick();
  void ButtonDisconnectClick();
  // Whether the window may close.
  bool FormCloseQuery();
  // SIGTERM or SIGINT: the gateway ends as after the operator's Disconnect and close, without
  // a word, for nobody is at the window to answer. Failures go to standard error.
  void EndOnStopSignal();
  // Ctrl+E widens the window, Ctrl+J toggles its border.
  void FormKeyDown(int key, Qt::KeyboardModifiers modifiers);
  // Shows the window and brings it to the front, once per time it may have gone behind.
  void FormPaint();
  void FormActivate();
  void LabelComPortClick();
  // The operator's test frame; swallows every failure.
  void sButtonSendImmitationClick();
  // The poll request, the supervision tick and the link-test tick.
  void sCheckBox_OprosClick();
  void TimerSaveHistoryTimer();
  void TimerHeartbeatTimer();

  // The console write failure handling, on the main thread: the window comes forward and stops
  // staying on top, the console port closes and Disconnect runs.
  void HandleConsoleWriteFailure() { core_.HandleConsoleWriteFailure(); }
  // From any thread: queues one HandleConsoleWriteFailure to the main thread, without waiting;
  // reports that come in before a handling begins are all answered by that one.
  void RequestConsoleWriteFailureHandling() { core_.RequestConsoleWriteFailureHandling(); }

  // The gateway's core, which the control socket asks too.
  Gateway& Core() { return core_; }
  ObjectTable& Objects() { return core_.Objects(); }
  // The poll request as the poll check box and edit have set it.
  const PollRequest& Poll() const { return core_.Poll(); }

  // Controls, named as the operator's documentation names them.
  QPushButton* ButtonConnect = nullptr;
  QCheckBox* sCheckBox_Opros = nullptr;
  QLineEdit* Edit_Opros = nullptr;
  QLabel* sLabel2 = nullptr;
  QLabel* sLabel5 = nullptr;
  QLabel* sLabel1 = nullptr;
  QLabel* sLabel3 = nullptr;
  QGroupBox* sGroupBoxTunes = nullptr;
  QLabel* LabelComPort = nullptr;
  QComboBox* cbPort = nullptr;
  QComboBox* cbBaudRate = nullptr;
  QGroupBox* sGroupBox2 = nullptr;
  QLabel* LabelAdrIp = nullptr;
  QLineEdit* AdvMaskEdit_IP_ADR = nullptr;
  QLabel* LabelPort = nullptr;
  QLineEdit* AdvEdit_PortServer = nullptr;
  QGroupBox* sGroupBox1 = nullptr;
  QCheckBox* sCheck_UseCsdComPort = nullptr;
  QLabel* Label1 = nullptr;
  QComboBox* sComboBox_PortCSD = nullptr;
  QGroupBox* sGroupBoxHart = nullptr;
  QCheckBox* sCheckHeartEn = nullptr;
  QLineEdit* AdvEditPerHeart = nullptr;
  QLabel* sLabelmilisec = nullptr;
  QCheckBox* sCheckBox_AutoConnect = nullptr;
  QPushButton* ButtonDisconnect = nullptr;
  QLineEdit* Edit_TstFaults = nullptr;
  QPlainTextEdit* TextTerminal = nullptr;
  QPlainTextEdit* Memo_Events = nullptr;
  QLineEdit* AdvEditTextImitPref = nullptr;
  QComboBox* sComboBox_BoudCSD = nullptr;
  QLineEdit* AdvEditHeartData = nullptr;
  QGroupBox* sGroupBoxImmit = nullptr;
  QLineEdit* Imit_Obj = nullptr;
  QPushButton* sButtonSendImmitation = nullptr;

  QTimer* TimerSaveHistory = nullptr;
  QTimer* TimerHeartbeat = nullptr;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;
  bool event(QEvent* event) override;
  void paintEvent(QPaintEvent* event) override;
  void moveEvent(QMoveEvent* event) override;
  void closeEvent(QCloseEvent* event) override;

 private:
  // GatewaySettings: each from its control, read at the moment the core asks.
  std::string ConsolePort() override;
  int ConsoleBaudPosition() override;
  bool UseReserve() override;
  std::string ReservePort() override;
  std::string ListenAddress() override;
  std::string ListenPort() override;
  bool LinkTestsOn() override;
  std::string LinkTestPeriod() override;
  Dc09Settings Dc09() override;

  // GatewayObserver: the dialogs and the controls.
  void Tell(Notice kind, const std::string& text) override;
  void ConnectedChanged(bool connected) override;
  void ConsoleFailed() override;
  void PollChanged(bool armed, const std::string& target) override;
  void StatusLine(const std::string& text) override;
  void Dc09AccountsLoaded(const std::string& summary,
                          const std::vector<std::string>& errors) override;
  // The status line says it; nothing more for the window.
  void ConsoleAnswers(bool, const std::string&) override {}
  void ReserveReceived(const Bytes& bytes) override;
  void Failed(const std::string& text) override;

  // Runs a handler at the edge of an event: an escaping failure becomes the error report.
  void RunReported(const std::function<void()>& handler);
  void ConnectSignals();
  // The control states of the connected and the not-connected program.
  void SetConnectedControls(bool connected);
  // Sets the window's frame size; the client area is what the frame leaves.
  void SetOuterSize(int width, int height);
  // The border around the client area: none without a border, else the last one seen.
  QMargins FrameMargins();
  // The single border with title bar, or none; on top until the console write failure. A
  // visible window stays visible where it was.
  void ApplyWindowFlags(bool frameless);
  // Asks the window manager once more to keep the window above the others.
  void ReassertStaysOnTop();
  // Tells the operator of the stored ports that were not found at start.
  void TellMissingPorts();
  // A stored port missing at start that has come since is selected (Connect does this first).
  void FindMissingPorts();
  // Whether `event`, delivered to `watched`, is a key press seen for the first time (Qt hands
  // an ignored key on to each parent in turn).
  bool IsFirstDelivery(QObject* watched, QEvent* event);
  // Whether `press` is a held key's repeat rather than a new press: a key held down repeats for
  // as long as it stays down (for ever, if its release is lost), and each repeated Ctrl+J would
  // make the window anew.
  bool IsRepeat(const QKeyEvent& press) const;

  Dialogs& dialogs_;
  ShellEnvironment environment_;
  // Stored ports not found at start and not replaced by the operator's choice since.
  MissingPorts missing_ports_;
  bool stays_on_top_ = true;
  // The window came back with new flags: the window manager may have dropped its state "above"
  // on the way, so it is asked again at the first paint.
  bool on_top_owed_ = false;
  QMargins border_margins_;
  bool raised_since_deactivation_ = false;
  bool snapping_ = false;
  const QEvent* key_event_in_delivery_ = nullptr;
  int key_in_delivery_ = 0;
  QPointer<QWidget> key_receiver_;
  // The last key let go and when (the window system's time, 0 when unknown).
  int released_key_ = 0;
  quint64 released_at_ = 0;

  QtEventDispatcher dispatcher_;
  NoJournal no_journal_;
  Gateway core_;

 public:
  // The console port, the reserve port and the TCP server, which the core owns.
  ConsoleLink& BComPort_Zorvan;
  SerialPort& BComPort_CSD;
  TcpServer& IdTCPServer1;
};

}  // namespace gateway
