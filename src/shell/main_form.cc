#include "shell/main_form.h"

#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QDateTime>
#include <QFileInfo>
#include <QGroupBox>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMetaObject>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScreen>
#include <QTimer>
#include <QWindow>
#include <cstdio>
#include <exception>

#include "channels/port_error.h"
#include "gateway/operator_texts.h"
#include "shell/date_time_text.h"
#include "shell/dc09_setting_values.h"
#include "shell/host_lookup.h"
#include "shell/key_commands.h"
#include "shell/link_test_timer.h"
#include "shell/main_form_layout.h"
#include "shell/screen_snap.h"
#include "shell/settings_mapping.h"
#include "supervision/heartbeat.h"

namespace gateway {
namespace {

constexpr int kStartClientWidth = 219;
constexpr int kStartClientHeight = 32;
constexpr int kWideOuterWidth = 314;
constexpr int kWideOuterHeight = 540;
constexpr int kStripOuterHeight = 30;
constexpr int kBorderedStripOuterHeight = 62;

constexpr int kSupervisionTickMs = 1000;

// "dd.mm.yy hh:mm:ss -> " and the bytes read from the reserve port, one character each.
QString ReserveLogLine(const Bytes& received) {
  const QDateTime now = QDateTime::currentDateTime();
  return DateText(now) + QLatin1Char(' ') + TimeText(now, TimeSeparator(QLocale::system())) +
         QStringLiteral(" -> ") +
         QString::fromLatin1(reinterpret_cast<const char*>(received.data()),
                             static_cast<qsizetype>(received.size()));
}

void FillWithPorts(QComboBox& list, const PortListRoots& roots) {
  for (const std::string& name : ListSerialPorts(roots)) list.addItem(QString::fromStdString(name));
}

}  // namespace

ShellEnvironment MachineEnvironment(const QString& program_name) {
  ShellEnvironment environment;
  environment.program_name = program_name;
  const QString settings_path = SettingsFilePath(program_name);
  environment.open_settings = [settings_path] {
    return std::make_unique<IniSettingsStore>(settings_path);
  };
  environment.settings_folder = QFileInfo(settings_path).absolutePath();
  environment.local_host_resolves = LocalHostResolves;
  return environment;
}

TMainForm::TMainForm(Dialogs& dialogs, ShellEnvironment environment, QWidget* parent)
    : QWidget(parent),
      dialogs_(dialogs),
      environment_(std::move(environment)),
      core_(*this, *this, dispatcher_, environment_.journal ? *environment_.journal : no_journal_,
            environment_.device_root),
      BComPort_Zorvan(core_.Console()),
      BComPort_CSD(core_.ReservePort()),
      IdTCPServer1(core_.Server()) {
  dialogs_.SetOwnerWindow(this);
  ApplyWindowFlags(false);
  BuildMainFormControls(*this);
  setFixedSize(kStartClientWidth, kStartClientHeight);
  ConnectSignals();
  qApp->installEventFilter(this);
  core_.RecordEvent(Outcome::kStart, "window");
  RunReported([this] { FormCreate(); });
}

TMainForm::~TMainForm() { core_.RecordEvent(Outcome::kStop, "window"); }

void TMainForm::ConnectSignals() {
  connect(ButtonConnect, &QPushButton::clicked, this,
          [this] { RunReported([this] { ButtonConnectClick(); }); });
  connect(ButtonDisconnect, &QPushButton::clicked, this,
          [this] { RunReported([this] { ButtonDisconnectClick(); }); });
  connect(sButtonSendImmitation, &QPushButton::clicked, this,
          [this] { RunReported([this] { sButtonSendImmitationClick(); }); });
  connect(sCheckBox_Opros, &QCheckBox::clicked, this,
          [this] { RunReported([this] { sCheckBox_OprosClick(); }); });
  connect(Edit_Opros, &QLineEdit::textChanged, this,
          [this](const QString& text) { core_.SetPollTarget(text.toStdString()); });
  connect(TimerSaveHistory, &QTimer::timeout, this,
          [this] { RunReported([this] { TimerSaveHistoryTimer(); }); });
  connect(TimerHeartbeat, &QTimer::timeout, this,
          [this] { RunReported([this] { TimerHeartbeatTimer(); }); });
}

void TMainForm::RunReported(const std::function<void()>& handler) {
  try {
    handler();
  } catch (const std::exception& failure) {
    // The operator's text as it has always read, and under it, where the failure knows it, the
    // device and the system's reason.
    QString text = QString::fromUtf8(failure.what());
    const std::string cause = CauseOf(failure);
    if (!cause.empty()) text += QLatin1Char('\n') + QString::fromStdString(cause);
    dialogs_.ErrorReport(text);
  }
}

void TMainForm::FormCreate() {
  setWindowTitle(environment_.program_name);
  dialogs_.SetApplicationTitle(environment_.program_name);

  FillWithPorts(*cbPort, environment_.port_list_roots);
  FillWithPorts(*sComboBox_PortCSD, environment_.port_list_roots);

  SelectIndex(*cbPort, 1);
  SelectIndex(*sComboBox_PortCSD, 1);
  SelectIndex(*cbBaudRate, kBaudPosition9600);
  SelectIndex(*sComboBox_BoudCSD, kBaudPosition115200);

  missing_ports_ = ReadSettings(*environment_.open_settings(), *this);
  TellMissingPorts();

  ButtonDisconnect->setEnabled(false);
  sButtonSendImmitation->setEnabled(false);

  if (!environment_.local_host_resolves()) return;

  const QDateTime now = QDateTime::currentDateTime();
  sLabel2->setText(QString::fromUtf8(kStartedPrefix) + DateText(now) +
                   QString::fromUtf8(kStartedAt) + TimeText(now, TimeSeparator(QLocale::system())));
  AdvEditHeartData->setText(QString::fromUtf8(kHeartDataAtStart));
  AdvEditPerHeart->setText(
      QString::fromStdString(LinkTestPeriodAtStart(AdvEditPerHeart->text().toStdString())));
  sCheckHeartEn->setChecked(true);  // link tests are switched on at every start

  std::string list_text;
  if (core_.LoadObjectList(list_text) == ObjectListLoad::kLoaded) {
    TextTerminal->setPlainText(QString::fromStdString(list_text));
    if (!environment_.journal_path.empty()) {
      // The operator is shown nothing new; a journal that cannot be read is said where the
      // journal's own trouble is.
      const SupervisionRestore restore = core_.RestoreSupervision(environment_.journal_path);
      if (!restore.read) {
        std::fprintf(stderr, "%s: %s\n", environment_.program_name.toLocal8Bit().constData(),
                     restore.text.c_str());
      }
    }
  } else {
    dialogs_.QuestionBeep();
    dialogs_.Message(QString::fromUtf8(kObjectListMissing));
  }

  if (sCheckBox_AutoConnect->isChecked() && !environment_.stop_requested()) ButtonConnectClick();
}

void TMainForm::ButtonConnectClick() {
  dialogs_.QuestionBeep();
  FindMissingPorts();
  core_.Connect();
}

void TMainForm::TellMissingPorts() {
  const auto tell = [&](const QString& name, const char* suffix) {
    if (name.isEmpty()) return;
    dialogs_.Message(QString::fromUtf8(kStoredPortMissingPrefix) + name +
                     QString::fromUtf8(suffix));
  };
  tell(missing_ports_.console, kConsolePortMissingSuffix);
  // A reserve port out of use is nothing the operator needs to hear of now.
  if (sCheck_UseCsdComPort->isChecked()) tell(missing_ports_.reserve, kReservePortMissingSuffix);
}

void TMainForm::FindMissingPorts() {
  // The operator's own choice since the start stands; so does a list with a selection.
  const auto find = [&](QString& name, QComboBox& list) {
    if (name.isEmpty()) return;
    if (list.currentIndex() >= 0) {
      name.clear();
      return;
    }
    std::vector<std::string> ports;
    try {
      ports = ListSerialPorts(environment_.port_list_roots);
    } catch (const std::exception&) {
      return;  // Connect then fails on the list's empty choice, saying which port is missing
    }
    if (!PortPresent(ports, name.toStdString())) return;
    if (list.findText(name, Qt::MatchFixedString | Qt::MatchCaseSensitive) < 0) list.addItem(name);
    SelectPortByName(list, name);
    name.clear();
  };
  find(missing_ports_.console, *cbPort);
  find(missing_ports_.reserve, *sComboBox_PortCSD);
}

void TMainForm::ButtonDisconnectClick() { core_.Disconnect(); }

bool TMainForm::FormCloseQuery() {
  if (Connected()) {
    dialogs_.Message(QString::fromUtf8(kDisconnectFirst));
    return false;
  }
  core_.CloseEverything();
  WriteSettings(*environment_.open_settings(), *this, missing_ports_);
  return true;
}

void TMainForm::EndOnStopSignal() {
  try {
    if (Connected()) core_.Disconnect(/*tell_operator=*/false, "the program was told to stop");
    core_.CloseEverything();
    WriteSettings(*environment_.open_settings(), *this, missing_ports_);
  } catch (const std::exception& failure) {
    std::fprintf(stderr, "%s\n", failure.what());
  }
}

void TMainForm::SetConnectedControls(bool connected) {
  ButtonConnect->setEnabled(!connected);
  ButtonConnect->setText(QString::fromUtf8(connected ? kCaptionConnected : kCaptionConnect));
  ButtonDisconnect->setEnabled(connected);
  for (QComboBox* list : {cbPort, sComboBox_PortCSD, cbBaudRate, sComboBox_BoudCSD}) {
    list->setEnabled(!connected);
  }
  AdvEdit_PortServer->setEnabled(!connected);
  AdvMaskEdit_IP_ADR->setEnabled(!connected);
  sButtonSendImmitation->setEnabled(connected);
}

void TMainForm::FormKeyDown(int key, Qt::KeyboardModifiers modifiers) {
  switch (KeyCommandFor(key, modifiers)) {
    case KeyCommand::kWiden:
      SetOuterSize(kWideOuterWidth, kWideOuterHeight);
      break;
    case KeyCommand::kToggleBorder: {
      const bool bordered = !windowFlags().testFlag(Qt::FramelessWindowHint);
      // Taken before the flags change, so that the border is remembered while it is there.
      const QRect outer = geometry().marginsAdded(FrameMargins());
      ApplyWindowFlags(bordered);
      SetOuterSize(outer.width(), bordered ? kStripOuterHeight : kBorderedStripOuterHeight);
      // The outer corner stays where it was, whichever border the window now has.
      const QMargins margins = FrameMargins();
      setGeometry(QRect(outer.topLeft() + QPoint(margins.left(), margins.top()), size()));
      break;
    }
    case KeyCommand::kNone:
      break;
  }
}

void TMainForm::FormPaint() {
  // Raising can itself repaint the window; raising again only after the window may have gone
  // behind another keeps that from feeding itself.
  if (isVisible() && raised_since_deactivation_) return;
  raised_since_deactivation_ = true;
  show();
  raise();
}

void TMainForm::FormActivate() { TimerSaveHistory->setInterval(1); }

void TMainForm::LabelComPortClick() { dialogs_.OpenSerialDeviceFolder(); }

void TMainForm::sButtonSendImmitationClick() {
  core_.SendTestFrame(Imit_Obj->text().toStdString());
}

void TMainForm::sCheckBox_OprosClick() {
  if (!sCheckBox_Opros->isChecked()) {
    core_.DisarmPoll();
    return;
  }
  const QString target = Edit_Opros->text();
  if (target.size() == 4) {
    // Armed before the message shows: the box is checked, and relays go on while it is open.
    core_.ArmPoll(target.toStdString());
    dialogs_.Message(QString::fromUtf8(kPollArmedPrefix) + target +
                     QString::fromUtf8(kPollArmedSuffix));
  } else {
    dialogs_.Message(QString::fromUtf8(kPollNeedsFourCharacters));
    sCheckBox_Opros->setChecked(false);
  }
}

void TMainForm::TimerSaveHistoryTimer() {
  TimerSaveHistory->setInterval(kSupervisionTickMs);
  core_.SupervisionTick();
}

void TMainForm::TimerHeartbeatTimer() {
  FollowInterval(*TimerHeartbeat, core_.LinkTestInterval(TimerHeartbeat->interval()));
  core_.RunLinkTest();
}

std::string TMainForm::ConsolePort() { return cbPort->currentText().toStdString(); }

int TMainForm::ConsoleBaudPosition() { return cbBaudRate->currentIndex(); }

bool TMainForm::UseReserve() { return sCheck_UseCsdComPort->isChecked(); }

std::string TMainForm::ReservePort() { return sComboBox_PortCSD->currentText().toStdString(); }

std::string TMainForm::ListenAddress() { return AdvMaskEdit_IP_ADR->text().toStdString(); }

std::string TMainForm::ListenPort() { return AdvEdit_PortServer->text().toStdString(); }

bool TMainForm::LinkTestsOn() { return sCheckHeartEn->isChecked(); }

std::string TMainForm::LinkTestPeriod() { return AdvEditPerHeart->text().toStdString(); }

Dc09Settings TMainForm::Dc09() {
  // No control holds them: the file as it is now, so that an edit counts at the next Connect.
  return ReadDc09Settings(*environment_.open_settings(), environment_.settings_folder);
}

void TMainForm::Dc09AccountsLoaded(const std::string& summary,
                                   const std::vector<std::string>& errors) {
  // The operator has the window and zorvan-ctl's status; what was skipped goes to the log too.
  for (const std::string& error : errors) {
    std::fprintf(stderr, "%s: %s: skipped: %s\n",
                 environment_.program_name.toLocal8Bit().constData(), summary.c_str(),
                 error.c_str());
  }
}

void TMainForm::Tell(Notice kind, const std::string& text) {
  const QString shown = QString::fromStdString(text);
  switch (kind) {
    case Notice::kWarning:
      dialogs_.Warning(shown);
      break;
    case Notice::kInformation:
      dialogs_.Information(shown);
      break;
    case Notice::kPlain:
      dialogs_.Message(shown);
      break;
  }
}

void TMainForm::ConnectedChanged(bool connected) { SetConnectedControls(connected); }

void TMainForm::ConsoleFailed() {
  show();
  raise();
  activateWindow();
  stays_on_top_ = false;
  ApplyWindowFlags(windowFlags().testFlag(Qt::FramelessWindowHint));
  show();
}

void TMainForm::PollChanged(bool armed, const std::string& target) {
  sCheckBox_Opros->setChecked(armed);
  Edit_Opros->setText(QString::fromStdString(target));
}

void TMainForm::StatusLine(const std::string& text) {
  sLabel1->setText(QString::fromStdString(text));
}

void TMainForm::ReserveReceived(const Bytes& bytes) {
  Memo_Events->appendPlainText(ReserveLogLine(bytes));
}

void TMainForm::Failed(const std::string& text) {
  dialogs_.ErrorReport(QString::fromStdString(text));
}

void TMainForm::ApplyWindowFlags(bool frameless) {
  // Qt drops the frameless hint from flags that ask for title bar buttons.
  Qt::WindowFlags flags = Qt::Window | Qt::MSWindowsFixedSizeDialogHint;
  if (frameless) {
    flags |= Qt::FramelessWindowHint;
  } else {
    flags |= Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
             Qt::WindowMinimizeButtonHint | Qt::WindowCloseButtonHint;
  }
  if (stays_on_top_) flags |= Qt::WindowStaysOnTopHint;
  const bool was_visible = isVisible();
  const QPoint position = pos();
  setWindowFlags(flags);
  if (was_visible) {
    move(position);
    show();
    on_top_owed_ = stays_on_top_;
  }
}

void TMainForm::ReassertStaysOnTop() {
  on_top_owed_ = false;
  QWindow* window = windowHandle();
  if (window == nullptr || !stays_on_top_) return;
  // A window that comes back is a new one to the window manager, which can drop the state
  // "above" while it withdraws the old one (openbox does, about one toggle in three). Now that
  // the window shows, the state is asked for anew: off and on, since asking for the flags the
  // window already has sends nothing.
  const Qt::WindowFlags flags = window->flags();
  window->setFlags(flags & ~Qt::WindowStaysOnTopHint);
  window->setFlags(flags | Qt::WindowStaysOnTopHint);
}

QMargins TMainForm::FrameMargins() {
  if (windowFlags().testFlag(Qt::FramelessWindowHint)) return {};
  // Right after the border comes back the window manager has not reported it yet: the last
  // border seen stands in for it.
  const QRect frame = frameGeometry();
  const QRect client = geometry();
  const QMargins shown(client.left() - frame.left(), client.top() - frame.top(),
                       frame.right() - client.right(), frame.bottom() - client.bottom());
  if (!shown.isNull()) border_margins_ = shown;
  return border_margins_;
}

void TMainForm::SetOuterSize(int width, int height) {
  const QMargins margins = FrameMargins();
  setFixedSize(width - margins.left() - margins.right(), height - margins.top() - margins.bottom());
}

bool TMainForm::IsFirstDelivery(QObject* watched, QEvent* event) {
  if (event->type() == QEvent::KeyRelease) {
    key_event_in_delivery_ = nullptr;
    return false;
  }
  if (event->type() != QEvent::KeyPress || !watched->isWidgetType()) return false;
  auto* widget = static_cast<QWidget*>(watched);
  if (widget->window() != this) return false;
  const auto* key = static_cast<const QKeyEvent*>(event);
  // A key press that its receiver ignores goes on to the receiver's parent, and so on: the same
  // event, with the same key, to each ancestor in turn.
  if (event == key_event_in_delivery_ && key->key() == key_in_delivery_ &&
      key_receiver_ != nullptr && widget != key_receiver_ &&
      widget->isAncestorOf(key_receiver_.data())) {
    key_receiver_ = widget;
    return false;
  }
  key_event_in_delivery_ = event;
  key_in_delivery_ = key->key();
  key_receiver_ = widget;
  return true;
}

bool TMainForm::IsRepeat(const QKeyEvent& press) const {
  // The window system repeats a held key as a release and a press of the same time. Qt marks the
  // pair only when it finds the press already queued behind the release: it misses one now and
  // then, and once a miss has made the window anew, it misses every one after.
  return press.isAutoRepeat() || (press.timestamp() != 0 && press.key() == released_key_ &&
                                  press.timestamp() == released_at_);
}

bool TMainForm::eventFilter(QObject* watched, QEvent* event) {
  if (event->type() == QEvent::KeyRelease) {
    const auto* release = static_cast<const QKeyEvent*>(event);
    released_key_ = release->key();
    released_at_ = release->timestamp();
  }
  if (IsFirstDelivery(watched, event)) {
    const auto* key = static_cast<QKeyEvent*>(event);
    if (!IsRepeat(*key)) RunReported([&] { FormKeyDown(key->key(), key->modifiers()); });
  } else if (event->type() == QEvent::MouseButtonRelease &&
             (watched == LabelComPort || watched == Label1)) {
    if (static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton) {
      RunReported([this] { LabelComPortClick(); });
    }
  }
  return QWidget::eventFilter(watched, event);
}

bool TMainForm::event(QEvent* event) {
  switch (event->type()) {
    case QEvent::WindowActivate:
      RunReported([this] { FormActivate(); });
      break;
    case QEvent::WindowDeactivate:
    case QEvent::Hide:
      raised_since_deactivation_ = false;
      break;
    default:
      break;
  }
  return QWidget::event(event);
}

void TMainForm::paintEvent(QPaintEvent* event) {
  QWidget::paintEvent(event);
  if (on_top_owed_) ReassertStaysOnTop();
  RunReported([this] { FormPaint(); });
}

void TMainForm::moveEvent(QMoveEvent* event) {
  QWidget::moveEvent(event);
  if (!isVisible() || snapping_ || screen() == nullptr) return;
  const QRect frame = frameGeometry();
  const QPoint snapped = SnapToScreenEdges(frame, screen()->availableGeometry());
  if (snapped == frame.topLeft()) return;
  snapping_ = true;
  move(snapped);
  snapping_ = false;
}

void TMainForm::closeEvent(QCloseEvent* event) {
  bool allowed = false;
  RunReported([&] { allowed = FormCloseQuery(); });
  event->setAccepted(allowed);
}

}  // namespace gateway
