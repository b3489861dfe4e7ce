/*
 * Drives the main window through its behaviour with virtual serial ports, a loopback TCP client
 * and recorded dialogs. `MainFormTest` adds two pseudo-terminal pairs to `ShellTest`, one for the
 * reserve line and one for the console, and settings are stored before `MakeForm` because the form
 * reads them while it is built. The tests cover start-up (title, start stamp, object list, journal
 * and an unreadable port list), connecting and disconnecting with and without live TCP clients,
 * the close query, key commands and held keys, sending the test frame, console write failures
 * raised on other threads, repainting, the activation tick, clicks on the port labels and snapping
 * to a screen edge. Dialogs, beeps and folder requests are counted in `dialogs_` instead of being
 * shown, and the tests compare against those records.
 */
#include "shell/main_form.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDate>
#include <QElapsedTimer>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QTest>
#include <QThread>
#include <QTimer>
#include <thread>

#include "fixtures/loopback_client.h"
#include "fixtures/shell/shell_test_support.h"
#include "fixtures/temp_dir.h"
#include "journal/sqlite_journal_store.h"

namespace gateway {
namespace {

using namespace std::chrono_literals;

// The window title, the application title and the title of every dialog.
const QString kProgram = QStringLiteral("Zorvan_Server");

class MainFormTest : public ShellTest {
 protected:
  // Two virtual ports: the reserve line is the first, the console the second (the default
  // index 1). The server listens on a port the system picks.
  void AddTwoPorts() {
    // The reserve line is added first, so it is list index 0; the console is second, at index 1,
    // which is where the console list points unless a stored setting says otherwise.
    AddPort("ttyV0", reserve_);
    AddPort("ttyV1", console_);
    // Port "0" makes the server listen on a free port that the system picks; tests read it back
    // with `LocalPort()`.
    Store("AdvEdit_PortServer.Text", QStringLiteral("0"));
    // An object list file, even an empty one, avoids the missing-list dialog that
    // `MissingObjectListBeepsAndSaysSoOnce` expects.
    WriteObjectList("");
  }

  // The form connects while it is being built. Its recorded dialogs and beeps are then cleared, so
  // each test counts only what happens after that.
  std::unique_ptr<TMainForm> ConnectedForm() {
    AddTwoPorts();
    Store("sCheckBox_AutoConnect.Checked", 1);
    std::unique_ptr<TMainForm> form = MakeForm();
    EXPECT_TRUE(form->Connected());
    dialogs_.shown.clear();
    dialogs_.beeps = 0;
    return form;
  }

  // Not connected: connect and the port and address settings are enabled, while disconnect and the
  // test-frame button are disabled.
  static void ExpectNotConnectedControls(const TMainForm& form) {
    EXPECT_FALSE(form.Connected());
    EXPECT_TRUE(form.ButtonConnect->isEnabled());
    EXPECT_EQ(form.ButtonConnect->text(), QStringLiteral("Подключить"));
    EXPECT_FALSE(form.ButtonDisconnect->isEnabled());
    for (QWidget* control :
         {static_cast<QWidget*>(form.cbPort), static_cast<QWidget*>(form.sComboBox_PortCSD),
          static_cast<QWidget*>(form.cbBaudRate), static_cast<QWidget*>(form.sComboBox_BoudCSD),
          static_cast<QWidget*>(form.AdvEdit_PortServer),
          static_cast<QWidget*>(form.AdvMaskEdit_IP_ADR)}) {
      EXPECT_TRUE(control->isEnabled()) << control->metaObject()->className();
    }
    EXPECT_FALSE(form.sButtonSendImmitation->isEnabled());
  }

  // The mirror image of the not-connected state, plus the controls that stay usable while
  // connected.
  static void ExpectConnectedControls(const TMainForm& form) {
    EXPECT_TRUE(form.Connected());
    EXPECT_FALSE(form.ButtonConnect->isEnabled());
    EXPECT_EQ(form.ButtonConnect->text(), QStringLiteral("Подключено!"));
    EXPECT_TRUE(form.ButtonDisconnect->isEnabled());
    for (QWidget* control :
         {static_cast<QWidget*>(form.cbPort), static_cast<QWidget*>(form.sComboBox_PortCSD),
          static_cast<QWidget*>(form.cbBaudRate), static_cast<QWidget*>(form.sComboBox_BoudCSD),
          static_cast<QWidget*>(form.AdvEdit_PortServer),
          static_cast<QWidget*>(form.AdvMaskEdit_IP_ADR)}) {
      EXPECT_FALSE(control->isEnabled()) << control->metaObject()->className();
    }
    EXPECT_TRUE(form.sButtonSendImmitation->isEnabled());
    // Everything else stays operable while connected.
    for (QWidget* control :
         {static_cast<QWidget*>(form.sCheck_UseCsdComPort),
          static_cast<QWidget*>(form.sCheckHeartEn), static_cast<QWidget*>(form.AdvEditPerHeart),
          static_cast<QWidget*>(form.sCheckBox_Opros), static_cast<QWidget*>(form.Edit_Opros),
          static_cast<QWidget*>(form.Imit_Obj)}) {
      EXPECT_TRUE(control->isEnabled()) << control->metaObject()->className();
    }
  }

  // Pseudo-terminal pairs whose far ends the test reads and writes as the other device.
  PtyPair reserve_;
  PtyPair console_;
};

TEST_F(MainFormTest, StartUpThatCannotResolveTheHostEndsAfterDisablingTheButtons) {
  // The list is written, but the failed host lookup ends start-up before it is loaded, so the
  // record count stays 0.
  WriteObjectList(":1234            03C\n");
  AddTwoPorts();
  Store("sCheckBox_AutoConnect.Checked", 1);
  host_resolves_ = false;
  // Auto-connect is stored as on, yet the form stays disconnected, because start-up stops before
  // the connect step.
  std::unique_ptr<TMainForm> form = MakeForm();
  EXPECT_EQ(form->windowTitle(), kProgram);
  EXPECT_EQ(dialogs_.ApplicationTitle(), kProgram);
  EXPECT_FALSE(form->ButtonDisconnect->isEnabled());
  EXPECT_FALSE(form->sButtonSendImmitation->isEnabled());
  // The start line keeps its designed text because nothing stamped it.
  EXPECT_EQ(form->sLabel2->text(), QStringLiteral("Программа запущена: 22.0713 в 14:53:00"));
  EXPECT_EQ(form->TextTerminal->toPlainText(), QStringLiteral("TextTerminal"));
  EXPECT_EQ(form->Objects().RecordCount(), 0u);
  EXPECT_FALSE(form->Connected());
  EXPECT_TRUE(dialogs_.shown.empty());
  EXPECT_EQ(dialogs_.beeps, 0);
}

TEST_F(MainFormTest, ResolvingStartUpStampsTheStartAndLoadsTheObjectList) {
  const std::string kList = "Objects\n:1234            03C\n:0427            180\n";
  WriteObjectList(kList);
  // The date is taken before and after construction, so a start that crosses midnight matches
  // either day.
  const QDate before = QDate::currentDate();
  std::unique_ptr<TMainForm> form = MakeForm();
  const QDate after = QDate::currentDate();
  EXPECT_TRUE(dialogs_.shown.empty());
  const QRegularExpression kStamp(
      QStringLiteral("^Программа запущена: (\\d\\d\\.\\d\\d\\.\\d\\d) в \\d\\d:\\d\\d:\\d\\d$"));
  const QRegularExpressionMatch stamp = kStamp.match(form->sLabel2->text());
  ASSERT_TRUE(stamp.hasMatch()) << form->sLabel2->text().toStdString();
  EXPECT_TRUE(stamp.captured(1) == before.toString("dd.MM.yy") ||
              stamp.captured(1) == after.toString("dd.MM.yy"));
  // Start-up also fills in the heartbeat data and ticks its check box.
  EXPECT_EQ(form->AdvEditHeartData->text(), QStringLiteral("1E010124"));
  EXPECT_TRUE(form->sCheckHeartEn->isChecked());
  // The memo shows the list file exactly as read, including the header line.
  EXPECT_EQ(form->TextTerminal->toPlainText(), QString::fromStdString(kList));
  ASSERT_EQ(form->Objects().RecordCount(), 2u);
  // Three lines give two records here; the "Objects" line yields none.
  EXPECT_EQ(form->Objects().Record(0).account, "1234");
  // Limits are read as hexadecimal: "03C" gives 0x3C, which is 60, and "180" gives 0x180, which is
  // 384.
  EXPECT_EQ(form->Objects().Record(0).limit, 0x3C);
  EXPECT_EQ(form->Objects().Record(1).account, "0427");
  EXPECT_EQ(form->Objects().Record(1).limit, 0x180);
  EXPECT_FALSE(form->Connected());
}

// The window's start takes what the supervision knew from its journal as the service's does,
// showing nothing new: a journal it cannot read leaves every object counting from zero.
TEST_F(MainFormTest, StartUpTakesTheSupervisionFromTheJournalWithoutAWord) {
  WriteObjectList(":1234            03C\n:0427            180\n");
  TempDir folder;
  const std::string journal = (folder / "journal.sqlite").string();
  {
    EventRecord fault;
    // The fault is stamped 60'000'000 µs, i.e. one minute, before now, so it is in the past when
    // the form reads it.
    fault.time_us = WallClockMicros() - 60'000'000;
    fault.channel = Channel::kSupervision;
    fault.account = "1234";
    fault.outcome = Outcome::kAcknowledged;
    fault.detail = kFaultReportDetail;
    // The store is written and released inside its own block before any form opens the same file.
    SqliteJournalStore(journal).Write({fault});
  }
  // The first path has the fault; the second is in a folder that does not exist, so the journal
  // cannot be read and no object gets the mark.
  for (const std::string& path : {journal, (folder / "none" / "journal.sqlite").string()}) {
    SCOPED_TRACE(path);
    ShellEnvironment environment = Environment();
    environment.journal_path = path;
    // The form is built directly instead of through `MakeForm`, so this one environment can carry
    // the journal path.
    TMainForm form(dialogs_, std::move(environment));
    EXPECT_EQ(form.Objects().Record(0).fault_reported, path == journal);
    EXPECT_FALSE(form.Objects().Record(1).fault_reported);
    // Neither journal produces a dialog.
    EXPECT_TRUE(dialogs_.shown.empty());
  }
}

TEST_F(MainFormTest, MissingObjectListBeepsAndSaysSoOnce) {
  std::unique_ptr<TMainForm> form = MakeForm();
  // A missing object list beeps once and shows exactly one plain dialog.
  EXPECT_EQ(dialogs_.beeps, 1);
  ASSERT_EQ(dialogs_.shown.size(), 1u);
  EXPECT_EQ(dialogs_.shown[0],
            (ShownDialog{DialogKind::kPlain, kProgram,
                         QStringLiteral("Увага! Не знайдено файл [Zorvan_Server.txt], який повинен "
                                        "знаходитися в папці з .ехе файлом!")}));
  EXPECT_EQ(form->TextTerminal->toPlainText(), QStringLiteral("TextTerminal"));
  // With no list the memo keeps its designed text and there are no records.
  EXPECT_EQ(form->Objects().RecordCount(), 0u);
}

TEST_F(MainFormTest, UnreadablePortListEndsTheStartUpWithTheReport) {
  ShellEnvironment environment = Environment();
  // The device folder that the port list is read from does not exist, so listing the ports fails.
  environment.port_list_roots.dev = "/nonexistent/dev";
  TMainForm form(dialogs_, std::move(environment));
  ASSERT_EQ(dialogs_.shown.size(), 1u);
  // The operator's text, and under it which folder could not be read and why.
  EXPECT_EQ(dialogs_.shown[0],
            (ShownDialog{DialogKind::kError, kProgram,
                         QStringLiteral("Ошибка обращения к системному реестру\n/nonexistent/dev: "
                                        "No such file or directory")}));
  // The title is already set, because that step comes before the port list is read.
  EXPECT_EQ(form.windowTitle(), kProgram);
  EXPECT_TRUE(form.ButtonDisconnect->isEnabled());  // step 6 never came
}

TEST_F(MainFormTest, AutomaticConnectOpensThePortAndTheWindowFirstShowsConnected) {
  AddTwoPorts();
  Store("sCheckBox_AutoConnect.Checked", 1);
  // Index 12 in the baud-rate list, which is "115200" there; the port reports the index itself.
  Store("cbBaudRate.ItemIndex", 12);
  std::unique_ptr<TMainForm> form = MakeForm();
  // A connect at start-up beeps once without any dialog.
  EXPECT_EQ(dialogs_.beeps, 1);
  EXPECT_TRUE(dialogs_.shown.empty());
  EXPECT_TRUE(form->BComPort_Zorvan.IsOpen());
  // The default console index 1 picks the second added port.
  EXPECT_EQ(form->BComPort_Zorvan.PortName(), "ttyV1");
  EXPECT_EQ(form->BComPort_Zorvan.BaudRate(), 12);
  EXPECT_FALSE(form->BComPort_CSD.IsOpen());  // the reserve box is unchecked
  EXPECT_TRUE(form->IdTCPServer1.Active());
  // The window is shown only after the checks above, so the controls are compared after the first
  // show.
  form->show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(form.get()));
  ExpectConnectedControls(*form);

  // The server listens where the settings say.
  EXPECT_NO_THROW(LoopbackClient client(form->IdTCPServer1.LocalPort()));
}

TEST_F(MainFormTest, ConnectOpensTheReserveLineOnlyWhenItIsChosen) {
  AddTwoPorts();
  Store("sCheck_UseCsdComPort.Checked", 1);
  // The reserve line gets list index 0 (ttyV0) and stored baud index 0; connect replaces that
  // index with 12.
  Store("sComboBox_PortCSD.ItemIndex", 0);
  Store("sComboBox_BoudCSD.ItemIndex", 0);
  std::unique_ptr<TMainForm> form = MakeForm();
  // This time connect comes from the button, since auto-connect is off.
  form->ButtonConnect->click();
  ExpectConnectedControls(*form);
  EXPECT_TRUE(form->BComPort_CSD.IsOpen());
  EXPECT_EQ(form->BComPort_CSD.PortName(), "ttyV0");
  EXPECT_EQ(form->BComPort_CSD.BaudRate(), 12);  // 115200, whatever the stored list says

  // Unchecked while connected: Disconnect leaves the reserve line open ...
  form->sCheck_UseCsdComPort->setChecked(false);
  // Disconnect acts on the box as it is now, so the reserve line opened earlier is left open.
  form->ButtonDisconnect->click();
  EXPECT_TRUE(form->BComPort_CSD.IsOpen());
  // ... until the close query closes it whatever the box says.
  ASSERT_TRUE(form->close());
  // The close query closes the reserve line whatever the box shows.
  EXPECT_FALSE(form->BComPort_CSD.IsOpen());
}

TEST_F(MainFormTest, ConnectFailingLeavesTheProgramNotConnected) {
  AddTwoPorts();
  // Another handle holds the console port open, so the form's open of ttyV1 fails as busy.
  SerialPort other_program(Environment().device_root);
  other_program.SetPortName("ttyV1");
  ASSERT_TRUE(other_program.Open());
  std::unique_ptr<TMainForm> form = MakeForm();
  // Start-up's missing-list dialog is not written here, so the recorded dialogs are cleared before
  // connect.
  dialogs_.shown.clear();
  form->ButtonConnect->click();
  EXPECT_EQ(dialogs_.beeps, 1);
  ASSERT_EQ(dialogs_.shown.size(), 1u);
  EXPECT_EQ(dialogs_.shown[0].kind, DialogKind::kError);
  // The operator's text, then the device and why it is busy (its lock as root; EBUSY otherwise).
  const QString device = QString::fromStdString(Environment().device_root + "ttyV1");
  // Only the start is compared, because the reason after the device path differs between a lock
  // file and EBUSY.
  EXPECT_TRUE(dialogs_.shown[0].text.startsWith(QStringLiteral("Порт занят другой программой\n") +
                                                device + QStringLiteral(": ")))
      << dialogs_.shown[0].text.toStdString();
  ExpectNotConnectedControls(*form);
  // The server is not started, because the failed port open ends connect first.
  EXPECT_FALSE(form->IdTCPServer1.Active());

  // Once the port is free the next Connect runs from its start and succeeds.
  other_program.Close();
  // A second click runs connect from its start and succeeds with the now free port.
  form->ButtonConnect->click();
  ExpectConnectedControls(*form);
}

TEST_F(MainFormTest, APortTextThatIsNoNumberFailsConnectAfterTheConsolePortOpened) {
  AddTwoPorts();
  std::unique_ptr<TMainForm> form = MakeForm();
  dialogs_.shown.clear();
  // An empty port text is not a number, so connect fails while reading it.
  form->AdvEdit_PortServer->setText(QString());
  form->ButtonConnect->click();
  ASSERT_EQ(dialogs_.shown.size(), 1u);
  EXPECT_EQ(dialogs_.shown[0].kind, DialogKind::kError);
  EXPECT_EQ(dialogs_.shown[0].text, QStringLiteral("'' is not a valid integer value"));
  // The console port, opened before the port text was read, stays open after the failure.
  EXPECT_TRUE(form->BComPort_Zorvan.IsOpen());
  EXPECT_FALSE(form->IdTCPServer1.Active());
  ExpectNotConnectedControls(*form);

  // With a valid port text, connect succeeds even though the console port is still open from the
  // failed try.
  form->AdvEdit_PortServer->setText(QStringLiteral("0"));
  form->ButtonConnect->click();
  ExpectConnectedControls(*form);
}

TEST_F(MainFormTest, OnAMachineWithOnePortConnectFindsNoPortToOpen) {
  // With only one port, the console list's default index 1 points past the end, so nothing is
  // chosen.
  AddPort("ttyV0", console_);
  std::unique_ptr<TMainForm> form = MakeForm();
  EXPECT_EQ(form->cbPort->currentText(), QString());
  dialogs_.shown.clear();
  form->ButtonConnect->click();
  ASSERT_EQ(dialogs_.shown.size(), 1u);
  // The error names both the operator's text and the reason, that no port was chosen.
  EXPECT_EQ(dialogs_.shown[0].text,
            QStringLiteral("Попытка открыть несуществующий COM-порт\nno port chosen"));
  ExpectNotConnectedControls(*form);
}

TEST_F(MainFormTest, DisconnectWithoutLiveConnectionsOnlyReportsTheServerOff) {
  std::unique_ptr<TMainForm> form = ConnectedForm();
  form->ButtonDisconnect->click();
  // With no clients connected, disconnect shows only the server-disconnected dialog.
  EXPECT_EQ(dialogs_.shown, std::vector<ShownDialog>{kServerDisconnectedDialog});
  ExpectNotConnectedControls(*form);
  EXPECT_FALSE(form->BComPort_Zorvan.IsOpen());
  EXPECT_FALSE(form->IdTCPServer1.Active());
}

TEST_F(MainFormTest, DisconnectWithLiveConnectionsWarnsThenCutsThemAll) {
  std::unique_ptr<TMainForm> form = ConnectedForm();
  LoopbackClient first(form->IdTCPServer1.LocalPort());
  LoopbackClient second(form->IdTCPServer1.LocalPort());
  // Sending data makes sure the first connection is actually in use before the count is checked.
  first.Send("hello");
  // Both accepted connections must be counted before disconnect, or it might see fewer than two.
  ASSERT_TRUE(ProcessEventsUntil([&] { return form->IdTCPServer1.ConnectionCount() == 2; }));

  form->ButtonDisconnect->click();
  // With live connections the warning comes first, then the server-disconnected dialog.
  EXPECT_EQ(dialogs_.shown,
            (std::vector<ShownDialog>{kDisconnectWarningDialog, kServerDisconnectedDialog}));
  // Each client sees its socket closed by the server within two seconds.
  EXPECT_TRUE(first.WaitClosed(2s));
  EXPECT_TRUE(second.WaitClosed(2s));
  EXPECT_FALSE(form->IdTCPServer1.Active());
  ExpectNotConnectedControls(*form);
}

TEST_F(MainFormTest, CloseIsRefusedWhileConnected) {
  std::unique_ptr<TMainForm> form = ConnectedForm();
  // The settings file is removed, so its absence afterwards shows that the refused close did not
  // save settings.
  std::filesystem::remove(SettingsPath().toStdString());
  form->show();
  // `close()` returns false when the close query refuses.
  EXPECT_FALSE(form->close());
  const std::vector<ShownDialog> kRefusal = {
      {DialogKind::kPlain, kProgram, QStringLiteral("Сначало отключите сервер!")}};
  EXPECT_EQ(dialogs_.shown, kRefusal);
  EXPECT_TRUE(form->isVisible());
  EXPECT_TRUE(form->BComPort_Zorvan.IsOpen());
  EXPECT_TRUE(form->IdTCPServer1.Active());
  EXPECT_FALSE(std::filesystem::exists(SettingsPath().toStdString()));

  form->ButtonDisconnect->click();
  EXPECT_TRUE(form->close());
  // A close that is allowed writes the settings file again.
  EXPECT_TRUE(std::filesystem::exists(SettingsPath().toStdString()));
}

// A report waits for a console that does not answer: the close query answers at once, refused
// while connected, and once Disconnect has ended the report, allowed.
TEST_F(MainFormTest, CloseQueryWhileAReportWaitsAnswersAtOnce) {
  AddTwoPorts();
  // An object with limit 000, so the first supervision tick reports a fault to the console.
  WriteObjectList(":0001            000\n");
  Store("sCheckBox_AutoConnect.Checked", 1);
  std::unique_ptr<TMainForm> form = MakeForm();
  ASSERT_TRUE(form->Connected());
  // The timer is stopped and the tick is called by hand, so exactly one tick runs.
  form->TimerSaveHistory->stop();
  form->TimerSaveHistoryTimer();
  // The console side reads the fault frame's 8 bytes and does not answer, so the report keeps
  // waiting.
  ASSERT_EQ(console_.ReadExactly(8, 2s).size(), 8u);  // the fault frame, which waits for a reply
  form->show();
  QElapsedTimer clock;
  clock.start();
  EXPECT_FALSE(form->close());
  // The close query must not wait for the console reply; one second is the upper bound.
  EXPECT_LT(clock.elapsed(), 1000);
  EXPECT_EQ(dialogs_.shown.back().text, QStringLiteral("Сначало отключите сервер!"));
  EXPECT_TRUE(form->Core().ConsoleJobsPending());  // the report still waits
  clock.restart();
  form->ButtonDisconnect->click();
  EXPECT_TRUE(form->close());
  // Disconnect ends the waiting report, so this close is allowed and returns quickly too.
  EXPECT_LT(clock.elapsed(), 1000);
  EXPECT_FALSE(form->Core().ConsoleJobsPending());
}

TEST_F(MainFormTest, KeyCommandsResizeTheWindowByItsFrame) {
  host_resolves_ = false;
  std::unique_ptr<TMainForm> form = MakeForm();
  form->show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(form.get()));
  const QSize start_frame = form->frameGeometry().size();
  const QPoint start_position = form->pos();

  // A plain E does not resize the window, and neither does Shift+Alt+E.
  QTest::keyClick(form.get(), Qt::Key_E);
  EXPECT_EQ(form->frameGeometry().size(), start_frame);
  QTest::keyClick(form.get(), Qt::Key_E, Qt::ShiftModifier | Qt::AltModifier);
  EXPECT_EQ(form->frameGeometry().size(), start_frame);

  // Ctrl with Shift still counts as Ctrl+E, and it works when sent to an edit too; the window
  // keeps its position as it grows.
  QTest::keyClick(form->Edit_Opros, Qt::Key_E, Qt::ControlModifier | Qt::ShiftModifier);
  EXPECT_EQ(form->frameGeometry().size(), QSize(314, 540));
  EXPECT_EQ(form->pos(), start_position);

  // From the small window: the bare strip, then the border back at 62 high, width unchanged.
  form->setFixedSize(219, 32);
  // The first Ctrl+J takes the border off.
  QTest::keyClick(form.get(), Qt::Key_J, Qt::ControlModifier);
  EXPECT_TRUE(form->windowFlags().testFlag(Qt::FramelessWindowHint));
  // Without a border the window is its client area (the test platform still reports a frame).
  EXPECT_EQ(form->size(), QSize(start_frame.width(), 30));
  // The second Ctrl+J brings the border back and keeps the window on top.
  QTest::keyClick(form.get(), Qt::Key_J, Qt::ControlModifier);
  EXPECT_FALSE(form->windowFlags().testFlag(Qt::FramelessWindowHint));
  EXPECT_TRUE(form->windowFlags().testFlag(Qt::WindowStaysOnTopHint));
  // With the border back the window is 62 high, and the width from the start frame is kept.
  EXPECT_EQ(form->frameGeometry().size(), QSize(start_frame.width(), 62));
  EXPECT_TRUE(form->isVisible());
}

// Ctrl and a Cyrillic letter, as the keyboard delivers them (QTest knows only Latin keys).
void PressCyrillic(QWidget* receiver, int key, const QString& text) {
  // The key codes are Unicode values, and the text is the lower-case letter that the layout
  // delivers.
  QKeyEvent press(QEvent::KeyPress, key, Qt::ControlModifier, text);
  QApplication::sendEvent(receiver, &press);
  QKeyEvent release(QEvent::KeyRelease, key, Qt::ControlModifier, text);
  QApplication::sendEvent(receiver, &release);
}

TEST_F(MainFormTest, KeyCommandsActOnceWhateverControlHasTheFocusAndAnyLayout) {
  host_resolves_ = false;
  std::unique_ptr<TMainForm> form = MakeForm();
  form->show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(form.get()));
  // A check box inside a group ignores Ctrl+J, which then goes on to the group and the window:
  // still one toggle.
  QTest::keyClick(form->sCheck_UseCsdComPort, Qt::Key_J, Qt::ControlModifier);
  // One Ctrl+J sent to a check box inside a group toggles once, even though the key passes up
  // through the group and the window.
  EXPECT_TRUE(form->windowFlags().testFlag(Qt::FramelessWindowHint));
  // О on the J key and У on the E key of a Cyrillic layout.
  PressCyrillic(form->ButtonConnect, 0x041E, QStringLiteral("о"));
  // The Cyrillic letter on the J key toggles the border back.
  EXPECT_FALSE(form->windowFlags().testFlag(Qt::FramelessWindowHint));
  // The Cyrillic letter on the E key opens the large window, even from a memo.
  PressCyrillic(form->TextTerminal, 0x0423, QStringLiteral("у"));
  EXPECT_EQ(form->frameGeometry().size(), QSize(314, 540));
}

// Ctrl+J as the window system gives it, stamped with its time in milliseconds.
void SendCtrlJ(QWidget* receiver, QEvent::Type type, quint64 time, bool marked_repeat = false) {
  // The last argument sets Qt's auto-repeat flag on the event.
  QKeyEvent event(type, Qt::Key_J, Qt::ControlModifier, QString(), marked_repeat);
  // The timestamp is what tells a repeat from a new press.
  event.setTimestamp(time);
  QApplication::sendEvent(receiver, &event);
}

TEST_F(MainFormTest, AHeldKeyActsOnceHoweverItsRepeatsCome) {
  host_resolves_ = false;
  std::unique_ptr<TMainForm> form = MakeForm();
  form->show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(form.get()));
  const auto frameless = [&] { return form->windowFlags().testFlag(Qt::FramelessWindowHint); };

  // The first press at 1000 ms toggles the border off.
  SendCtrlJ(form->ButtonConnect, QEvent::KeyPress, 1000);
  ASSERT_TRUE(frameless());
  // A repeat is a release and a press of one time; Qt marks some of them, not all.
  for (int repeat = 0; repeat < 10; ++repeat) {
    // Repeats at 1660, 1700 and so on up to 2020 ms, each a release and a press with the same
    // time; every odd one is also marked as a repeat.
    const quint64 time = 1660 + 40 * repeat;
    const bool marked = repeat % 2 == 1;
    SendCtrlJ(form->ButtonConnect, QEvent::KeyRelease, time, marked);
    SendCtrlJ(form->ButtonConnect, QEvent::KeyPress, time, marked);
    EXPECT_TRUE(frameless()) << "repeat " << repeat << (marked ? ", marked," : "")
                             << " toggled the border";
  }
  // The real release at 2047 ms has no press at the same time, so the key counts as let go.
  SendCtrlJ(form->ButtonConnect, QEvent::KeyRelease, 2047);

  // Let go and pressed again, even quickly, it is a new press.
  SendCtrlJ(form->ButtonConnect, QEvent::KeyPress, 2059);
  // A press at 2059 ms, 12 ms after the release, has a different time and counts as a new press.
  EXPECT_FALSE(frameless());
  SendCtrlJ(form->ButtonConnect, QEvent::KeyRelease, 2071);
  SendCtrlJ(form->ButtonConnect, QEvent::KeyPress, 2083);
  // One more release and press 12 ms apart toggle once more.
  EXPECT_TRUE(frameless());
}

TEST_F(MainFormTest, KeysGoOnToTheControlTheyWereFor) {
  host_resolves_ = false;
  std::unique_ptr<TMainForm> form = MakeForm();
  form->show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(form.get()));
  // Records key presses that reach the edit and lets them pass, returning false.
  struct KeyCounter : QObject {
    std::vector<int> keys;
    bool eventFilter(QObject*, QEvent* event) override {
      if (event->type() == QEvent::KeyPress) keys.push_back(static_cast<QKeyEvent*>(event)->key());
      return false;
    }
  } edit_sees;
  form->Edit_Opros->installEventFilter(&edit_sees);
  // Ctrl+E both resizes the window and still reaches the edit.
  QTest::keyClick(form->Edit_Opros, Qt::Key_E, Qt::ControlModifier);
  EXPECT_EQ(form->frameGeometry().size(), QSize(314, 540));
  QTest::keyClicks(form->Edit_Opros, QStringLiteral("12"));
  // The edit sees every press: Control, E, 1 and 2.
  EXPECT_EQ(edit_sees.keys, (std::vector<int>{Qt::Key_Control, Qt::Key_E, Qt::Key_1, Qt::Key_2}));
  // Ctrl+E adds no character to the edit, so only "12" remains.
  EXPECT_EQ(form->Edit_Opros->text(), QStringLiteral("12"));
}

TEST_F(MainFormTest, TestFrameSendsTheHexBytesAndTheirChecksum) {
  std::unique_ptr<TMainForm> form = ConnectedForm();
  const struct {
    const char* text;
    std::vector<std::uint8_t> sent;
  } kCases[] = {
      {"1E06021A00015214", {0x1E, 0x06, 0x02, 0x1A, 0x00, 0x01, 0x52, 0x14, 0x7D}},
      {"1e06021a00015214", {0x1E, 0x06, 0x02, 0x1A, 0x00, 0x01, 0x52, 0x14, 0x7D}},
      {"", {0x00}},
      {"1G06", {}},  // a bad pair: nothing at all goes out
  };
  // The frame goes out on the console's worker; the click returns at once.
  const auto sent_and_done = [&] {
    // The send goes out on the console's worker, so the test waits until no console job is pending
    // before reading.
    EXPECT_TRUE(ProcessEventsUntil([&] { return !form->Core().ConsoleJobsPending(); }));
    // Reading for 20 ms collects everything the worker wrote.
    return console_.ReadFor(20ms);
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.text);
    form->Imit_Obj->setText(QString::fromUtf8(c.text));
    form->sButtonSendImmitation->click();
    // Empty text sends a single byte; "1G06", which has a non-hex pair, sends nothing.
    EXPECT_EQ(sent_and_done(), c.sent);
  }
  // The console's reply is read and has no visible effect.
  console_.Write(std::vector<std::uint8_t>{1, 2, 3, 4});
  // The console has left four bytes unread, and sending again must still work.
  form->Imit_Obj->setText(QStringLiteral("1E06021A00015214"));
  form->sButtonSendImmitation->click();
  // Eight data bytes and the check byte again.
  EXPECT_EQ(sent_and_done().size(), 9u);
  EXPECT_TRUE(dialogs_.shown.empty());
  ExpectConnectedControls(*form);

  form->ButtonDisconnect->click();
  EXPECT_FALSE(form->sButtonSendImmitation->isEnabled());
  // `click()` does nothing on a disabled button, so no frame is sent.
  form->sButtonSendImmitation->click();
  // Waiting 100 ms shows that nothing arrives late either.
  EXPECT_TRUE(console_.ReadFor(100ms).empty());
}

TEST_F(MainFormTest, ConsoleWriteFailureFromAConnectionThreadIsHandledOnceOnTheMainThread) {
  std::unique_ptr<TMainForm> form = ConnectedForm();
  form->show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(form.get()));
  std::vector<bool> on_main_thread;
  // Records, for each dialog shown, whether it ran on the main thread.
  dialogs_.on_show = [&] { on_main_thread.push_back(QThread::currentThread() == qApp->thread()); };

  // The request is made from a thread other than the main one and returns before any handling.
  std::thread connection_thread([&] { form->RequestConsoleWriteFailureHandling(); });
  connection_thread.join();
  EXPECT_TRUE(form->Connected());  // queued, not run on the requesting thread

  ASSERT_TRUE(ProcessEventsUntil([&] { return !form->Connected(); }));
  // An extra 200 ms gives a second, duplicated handling time to show up.
  ProcessEventsUntil([] { return false; }, 200ms);
  EXPECT_EQ(dialogs_.shown, std::vector<ShownDialog>{kServerDisconnectedDialog});
  // Exactly one dialog, shown on the main thread.
  EXPECT_EQ(on_main_thread, std::vector<bool>{true});
  // After the failure the window is no longer kept on top.
  EXPECT_FALSE(form->windowFlags().testFlag(Qt::WindowStaysOnTopHint));
  EXPECT_TRUE(form->isVisible());
  EXPECT_FALSE(form->BComPort_Zorvan.IsOpen());
  EXPECT_FALSE(form->IdTCPServer1.Active());
  ExpectNotConnectedControls(*form);

  // The window stays an ordinary one, also through the border toggle.
  QTest::keyClick(form.get(), Qt::Key_J, Qt::ControlModifier);
  // Two Ctrl+J presses take the border off and put it back, and the window still does not go back
  // on top.
  QTest::keyClick(form.get(), Qt::Key_J, Qt::ControlModifier);
  EXPECT_FALSE(form->windowFlags().testFlag(Qt::WindowStaysOnTopHint));
}

TEST_F(MainFormTest, ConsoleWriteFailureWithLiveConnectionsWarnsLikeTheOperatorsDisconnect) {
  std::unique_ptr<TMainForm> form = ConnectedForm();
  {
    LoopbackClient first(form->IdTCPServer1.LocalPort());
    LoopbackClient second(form->IdTCPServer1.LocalPort());
    ASSERT_TRUE(ProcessEventsUntil([&] { return form->IdTCPServer1.ConnectionCount() == 2; }));
    // Called directly on the main thread while two clients are connected; the clients close when
    // the block ends.
    form->HandleConsoleWriteFailure();
  }
  ASSERT_EQ(dialogs_.shown.size(), 2u);
  EXPECT_EQ(dialogs_.shown[0].kind, DialogKind::kWarning);
  // The warning comes first, as it does for the operator's disconnect.
  EXPECT_EQ(dialogs_.shown[1], kServerDisconnectedDialog);
  // Also when not connected: Disconnect runs whether or not its button is enabled.
  ASSERT_TRUE(ProcessEventsUntil([&] { return form->IdTCPServer1.ConnectionCount() == 0; }));
  // Called again with no connections and nothing to disconnect, it adds only one more dialog.
  form->HandleConsoleWriteFailure();
  EXPECT_EQ(dialogs_.shown.size(), 3u);
}

TEST_F(MainFormTest, RepaintShowsTheWindowWithoutFeedingItself) {
  host_resolves_ = false;
  std::unique_ptr<TMainForm> form = MakeForm();
  EXPECT_FALSE(form->isVisible());
  // Calling the paint handler while the window is hidden shows it.
  form->FormPaint();
  EXPECT_TRUE(form->isVisible());
  ASSERT_TRUE(QTest::qWaitForWindowExposed(form.get()));

  int paints = 0;
  // Counts paint events on the form and lets them pass.
  struct PaintCounter : QObject {
    int* count;
    bool eventFilter(QObject*, QEvent* event) override {
      if (event->type() == QEvent::Paint) ++*count;
      return false;
    }
  } counter;
  counter.count = &paints;
  form->installEventFilter(&counter);
  // One requested repaint, then 300 ms of events.
  form->update();
  ProcessEventsUntil([] { return false; }, 300ms);
  EXPECT_GE(paints, 1);
  // At most three paints in that time, so the paint handler does not keep requesting repaints of
  // itself.
  EXPECT_LE(paints, 3);
  form->removeEventFilter(&counter);
}

TEST_F(MainFormTest, ActivationMakesTheSupervisionTickComeAtOnce) {
  host_resolves_ = false;
  std::unique_ptr<TMainForm> form = MakeForm();
  // The tick interval before activation is one second.
  EXPECT_EQ(form->TimerSaveHistory->interval(), 1000);
  form->show();
  // The designed status text; any tick changes it.
  const QString designed_status = form->sLabel1->text();
  form->activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(form.get()));
  // Activation asks for a tick in 1 ms; that tick may already have run and put the second
  // back, writing the status line as it did.
  const bool ticked = form->sLabel1->text() != designed_status;
  // If no tick has run yet the interval is 1 ms; otherwise it is back at 1000 ms.
  EXPECT_EQ(form->TimerSaveHistory->interval(), ticked ? 1000 : 1);
  // The fast tick runs and writes the status line.
  EXPECT_TRUE(ProcessEventsUntil([&] { return form->sLabel1->text() != designed_status; }));
  // After that tick the interval is one second again.
  EXPECT_EQ(form->TimerSaveHistory->interval(), 1000);
}

TEST_F(MainFormTest, BothPortLabelsOpenTheDeviceFolder) {
  host_resolves_ = false;
  std::unique_ptr<TMainForm> form = MakeForm();
  form->show();
  QTest::mouseClick(form->LabelComPort, Qt::LeftButton);
  // A left click on either port label asks to open the device folder.
  EXPECT_EQ(dialogs_.folder_requests, 1);
  QTest::mouseClick(form->Label1, Qt::LeftButton);
  EXPECT_EQ(dialogs_.folder_requests, 2);
  // A click on the address label and a right click on a port label ask for nothing.
  QTest::mouseClick(form->LabelAdrIp, Qt::LeftButton);
  QTest::mouseClick(form->LabelComPort, Qt::RightButton);
  EXPECT_EQ(dialogs_.folder_requests, 2);
}

TEST_F(MainFormTest, MovingCloseToAScreenEdgeSnapsOntoIt) {
  host_resolves_ = false;
  std::unique_ptr<TMainForm> form = MakeForm();
  form->move(300, 300);
  form->show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(form.get()));
  const QRect screen = form->screen()->availableGeometry();
  // Six pixels from the left edge of the available area is close enough to snap.
  form->move(screen.left() + 6, 300);
  // Snapping may come after the move event, so the test waits up to two seconds.
  EXPECT_TRUE(ProcessEventsUntil([&] { return form->pos() == QPoint(screen.left(), 300); }, 2s))
      << form->pos().x();
  // Forty pixels away is too far to snap, so the window stays where it was moved.
  form->move(screen.left() + 40, 300);
  ProcessEventsUntil([] { return false; }, 100ms);
  EXPECT_EQ(form->pos(), QPoint(screen.left() + 40, 300));
}

}  // namespace
}  // namespace gateway
