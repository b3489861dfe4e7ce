/*
 * Tests the settings round trip through a real TMainForm built by the ShellTest fixture. Ports
 * come from AddPort, stored values from Store or WriteSettingsFile, and MakeForm runs the start-up
 * that reads them. close() runs the write, and StoredSettings reads the file back for checking.
 * dialogs_ records every dialog, so an empty list means start-up met no error. MemoryStore stands
 * in for the file where the tests need the order of writes or a refused value.
 */
#include "shell/settings_mapping.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <filesystem>
#include <fstream>
#include <map>

#include "fixtures/free_port.h"
#include "fixtures/shell/shell_test_support.h"
#include "shell/settings_store.h"

namespace gateway {
namespace {

using SettingsTest = ShellTest;

// A store in memory that records the order of writes and can refuse one value.
class MemoryStore : public SettingsStore {
 public:
  // An absent key gives nullopt, which the reading side treats as nothing stored, leaving the
  // control alone.
  std::optional<QVariant> Value(const QString& name) override {
    auto found = values.find(name);
    if (found == values.end()) return std::nullopt;
    return found->second;
  }
  bool SetValue(const QString& name, const QVariant& value) override {
    // A refused name is neither recorded nor stored, so `written` ends with the last accepted name
    // before the refusal.
    if (name == refused) return false;
    written.push_back(name);
    values[name] = value;
    return true;
  }

  std::map<QString, QVariant> values;
  // Every accepted SetValue appends its name, so a second WriteSettings on the same store would
  // list each name twice.
  std::vector<QString> written;
  QString refused;
};

// The fifteen values of the window, then the ports' names.
std::vector<QString> AllNames() {
  // Fifteen window values plus two port names: seventeen names, in the order WriteSettings uses.
  std::vector<QString> names(kSettingNames.begin(), kSettingNames.end());
  names.insert(names.end(), kPortNameSettings.begin(), kPortNameSettings.end());
  return names;
}

TEST_F(SettingsTest, FirstStartKeepsTheDefaultsAndTheFirstCloseStoresAllFifteen) {
  PtyPair first, second, third;
  AddPort("ttyV0", first);
  AddPort("ttyV1", second);
  AddPort("ttyV2", third);
  // With the host not resolving, the start-up rules that replace the period and heart data and
  // switch on link tests stay off, so the window shows its own defaults.
  host_resolves_ = false;
  std::unique_ptr<TMainForm> form = MakeForm();
  EXPECT_EQ(form->cbPort->currentText(), QStringLiteral("ttyV1"));
  EXPECT_EQ(form->sComboBox_PortCSD->currentText(), QStringLiteral("ttyV1"));
  EXPECT_EQ(form->cbBaudRate->currentText(), QStringLiteral("9600"));
  EXPECT_EQ(form->sComboBox_BoudCSD->currentText(), QStringLiteral("115200"));
  EXPECT_FALSE(form->Connected());
  EXPECT_TRUE(dialogs_.shown.empty());

  // The close writes the settings; with no settings file before, every one of the seventeen names
  // must now be present.
  ASSERT_TRUE(form->close());
  std::unique_ptr<QSettings> stored = StoredSettings();
  for (const QString& name : AllNames()) EXPECT_TRUE(stored->contains(name)) << name.toStdString();
  // The INI file reads values back as text, so numbers are compared as strings. Baud index 6
  // matches the "9600" shown above, index 12 the "115200". The heart data is the start value less
  // its '?' plus the '?' the write adds.
  const std::pair<const char*, const char*> kStored[] = {
      {"cbPort.ItemIndex", "1"},
      {"sCheck_UseCsdComPort.Checked", "0"},
      {"sComboBox_PortCSD.ItemIndex", "1"},
      {"cbBaudRate.ItemIndex", "6"},
      {"sComboBox_BoudCSD.ItemIndex", "12"},
      {"AdvMaskEdit_IP_ADR.Text", "0.0.0.0"},
      {"AdvEdit_PortServer.Text", "5551"},
      {"Edit_TstFaults.Text", "180"},
      {"sCheckHeartEn.Checked", "0"},
      {"sCheckBox_AutoConnect.Checked", "0"},
      {"AdvEditPerHeart.Text", "11234"},
      {"AdvEditTextImitPref.Text", "5010 18"},
      {"AdvEditHeartData.Text", "1011           @    ?"},
      {"cbPort.Text", "ttyV1"},
      {"sComboBox_PortCSD.Text", "ttyV1"},
  };
  for (const auto& [name, value] : kStored) {
    EXPECT_EQ(stored->value(QString::fromUtf8(name)).toString(), QString::fromUtf8(value)) << name;
  }
}

TEST_F(SettingsTest, StoredValuesComeBackAndAreWrittenInTheirOrder) {
  PtyPair first, second, third;
  AddPort("ttyV0", first);
  AddPort("ttyV1", second);
  AddPort("ttyV2", third);
  // Checked=2 tests that any nonzero check reads as true. The quoted "5010, 18" is one string
  // rather than a list. The heart data's two final '?' must lose exactly one.
  WriteSettingsFile(
      "[General]\n"
      "MainForm.Left=140\n"
      "MainForm.Top=230\n"
      "cbPort.ItemIndex=2\n"
      "sCheck_UseCsdComPort.Checked=1\n"
      "sComboBox_PortCSD.ItemIndex=0\n"
      "cbBaudRate.ItemIndex=12\n"
      "sComboBox_BoudCSD.ItemIndex=3\n"
      "AdvMaskEdit_IP_ADR.Text=127.0.0.1\n"
      "AdvEdit_PortServer.Text=6000\n"
      "Edit_TstFaults.Text=240\n"
      "sCheckHeartEn.Checked=2\n"
      "sCheckBox_AutoConnect.Checked=0\n"
      "AdvEditPerHeart.Text=30000\n"
      "AdvEditTextImitPref.Text=\"5010, 18\"\n"
      "AdvEditHeartData.Text=\"  1E 01 ??\"\n");
  host_resolves_ = false;
  std::unique_ptr<TMainForm> form = MakeForm();
  EXPECT_TRUE(dialogs_.shown.empty());
  EXPECT_EQ(form->pos(), QPoint(140, 230));
  EXPECT_EQ(form->cbPort->currentText(), QStringLiteral("ttyV2"));
  EXPECT_TRUE(form->sCheck_UseCsdComPort->isChecked());
  EXPECT_EQ(form->sComboBox_PortCSD->currentText(), QStringLiteral("ttyV0"));
  // Stored baud index 12 shows 115200 and reserve index 3 shows 1200, the same lists as in the
  // first test.
  EXPECT_EQ(form->cbBaudRate->currentText(), QStringLiteral("115200"));
  EXPECT_EQ(form->sComboBox_BoudCSD->currentText(), QStringLiteral("1200"));
  EXPECT_EQ(form->AdvMaskEdit_IP_ADR->text(), QStringLiteral("127.0.0.1"));
  EXPECT_EQ(form->AdvEdit_PortServer->text(), QStringLiteral("6000"));
  EXPECT_EQ(form->Edit_TstFaults->text(), QStringLiteral("240"));
  EXPECT_TRUE(form->sCheckHeartEn->isChecked());
  EXPECT_FALSE(form->sCheckBox_AutoConnect->isChecked());
  EXPECT_EQ(form->AdvEditPerHeart->text(), QStringLiteral("30000"));
  EXPECT_EQ(form->AdvEditTextImitPref->text(), QStringLiteral("5010, 18"));
  EXPECT_EQ(form->AdvEditHeartData->text(), QStringLiteral("  1E 01 ?"));

  // A MemoryStore checks the order of the writes without touching the settings file the close
  // writes later.
  MemoryStore order;
  WriteSettings(order, *form);
  EXPECT_EQ(order.written, AllNames());
  // The stored 2 returns as 1, since WriteCheck writes only 1 or 0.
  EXPECT_EQ(order.values["sCheckHeartEn.Checked"], QVariant(1));

  ASSERT_TRUE(form->close());
  std::unique_ptr<QSettings> stored = StoredSettings();
  EXPECT_EQ(stored->value("MainForm.Left").toInt(), 140);
  EXPECT_EQ(stored->value("cbPort.ItemIndex").toInt(), 2);
  EXPECT_EQ(stored->value("sCheckHeartEn.Checked").toString(), QStringLiteral("1"));
  EXPECT_EQ(stored->value("AdvEditTextImitPref.Text").toString(), QStringLiteral("5010, 18"));
  // Each write of the settings adds one '?'; reading takes one away again.
  EXPECT_EQ(stored->value("AdvEditHeartData.Text").toString(), QStringLiteral("  1E 01 ???"));
}

TEST_F(SettingsTest, AnIndexBeyondTheListSelectsNothingAndIsStoredAsMinusOne) {
  PtyPair only;
  AddPort("ttyV0", only);
  // Index 5 with a single port, and index 15 for the baud list, both lie outside their lists.
  Store("cbPort.ItemIndex", 5);
  Store("cbBaudRate.ItemIndex", 15);
  host_resolves_ = false;
  {
    std::unique_ptr<TMainForm> form = MakeForm();
    EXPECT_EQ(form->cbPort->currentIndex(), -1);
    EXPECT_EQ(form->cbPort->currentText(), QString());
    EXPECT_EQ(form->cbBaudRate->currentIndex(), -1);
    // The reserve list had its default, index 1, which a single port cannot give.
    EXPECT_EQ(form->sComboBox_PortCSD->currentIndex(), -1);
    ASSERT_TRUE(form->close());
  }
  // WriteIndex stores currentIndex(), so no selection is written as -1.
  EXPECT_EQ(StoredSettings()->value("cbPort.ItemIndex").toInt(), -1);
  EXPECT_EQ(StoredSettings()->value("cbBaudRate.ItemIndex").toInt(), -1);
  // A stored -1 matches the integer pattern and selects nothing again, with no error dialog.
  std::unique_ptr<TMainForm> again = MakeForm();
  EXPECT_EQ(again->cbPort->currentIndex(), -1);
  EXPECT_TRUE(dialogs_.shown.empty());
}

// A device that comes or goes before a start moves every position after it; the stored name keeps
// the gateway on its own port, or on none.
TEST_F(SettingsTest, TheStoredNameChoosesThePortWhateverThePositionSays) {
  PtyPair first, second, third;
  AddPort("ttyV0", first);
  AddPort("ttyV1", second);
  AddPort("ttyV2", third);
  // The positions point elsewhere (2 is ttyV2, 0 is ttyV0), so only the names can explain the
  // selections checked below.
  Store("cbPort.ItemIndex", 2);
  Store("cbPort.Text", QStringLiteral("ttyV1"));
  Store("sComboBox_PortCSD.ItemIndex", 0);
  Store("sComboBox_PortCSD.Text", QStringLiteral("ttyV2"));
  WriteObjectList("");
  std::unique_ptr<TMainForm> form = MakeForm();
  EXPECT_EQ(form->cbPort->currentText(), QStringLiteral("ttyV1"));
  EXPECT_EQ(form->sComboBox_PortCSD->currentText(), QStringLiteral("ttyV2"));
  EXPECT_TRUE(dialogs_.shown.empty());
  ASSERT_TRUE(form->close());
  // The close writes the position of the port the name chose, 1 for ttyV1, replacing the stored 2.
  EXPECT_EQ(StoredSettings()->value("cbPort.ItemIndex").toInt(), 1);
  EXPECT_EQ(StoredSettings()->value("cbPort.Text").toString(), QStringLiteral("ttyV1"));
}

TEST_F(SettingsTest, AStoredPortThatIsNotThereSelectsNothingSaysSoAndIsKept) {
  PtyPair first, second, adapter;
  AddPort("ttyV0", first);
  AddPort("ttyV1", second);
  Store("cbPort.ItemIndex", 1);
  // Neither stored name is among ttyV0 and ttyV1, so both lists end with no selection.
  Store("cbPort.Text", QStringLiteral("ttyUSB0"));
  Store("sCheck_UseCsdComPort.Checked", 1);
  Store("sComboBox_PortCSD.Text", QStringLiteral("ttyUSB1"));
  Store("AdvEdit_PortServer.Text", QStringLiteral("0"));
  WriteObjectList("");
  {
    std::unique_ptr<TMainForm> form = MakeForm();
    EXPECT_EQ(form->cbPort->currentIndex(), -1);
    EXPECT_EQ(form->sComboBox_PortCSD->currentIndex(), -1);
    EXPECT_EQ(dialogs_.shown,
              (std::vector<ShownDialog>{
                  {DialogKind::kPlain, QStringLiteral("Zorvan_Server"),
                   QStringLiteral("Порт ttyUSB0 программы \"Zorvan\" не найден: порт не выбран "
                                  "(Ctrl+E)")},
                  {DialogKind::kPlain, QStringLiteral("Zorvan_Server"),
                   QStringLiteral("Порт ttyUSB1 резервного канала не найден: порт не выбран "
                                  "(Ctrl+E)")},
              }));
    // Connect opens nothing else.
    dialogs_.shown.clear();
    // With no port selected, Connect opens neither the console port nor a connection.
    form->ButtonConnect->click();
    EXPECT_FALSE(form->Connected());
    EXPECT_FALSE(form->BComPort_Zorvan.IsOpen());
    ASSERT_TRUE(form->close());
  }
  // The names a run could not find are not forgotten by its close.
  EXPECT_EQ(StoredSettings()->value("cbPort.Text").toString(), QStringLiteral("ttyUSB0"));
  // The index is written as -1 while the name comes from MissingPorts, so the next start looks for
  // the same device.
  EXPECT_EQ(StoredSettings()->value("cbPort.ItemIndex").toInt(), -1);
  EXPECT_EQ(StoredSettings()->value("sComboBox_PortCSD.Text").toString(),
            QStringLiteral("ttyUSB1"));

  // The adapter comes while the window is open: Connect finds it and opens it.
  Store("sCheck_UseCsdComPort.Checked", 0);
  dialogs_.shown.clear();
  std::unique_ptr<TMainForm> form = MakeForm();
  ASSERT_EQ(dialogs_.shown.size(), 1u);  // the reserve is out of use: only the console's
  // The port appears only after the window has started, so ttyUSB0 cannot be in the list built at
  // start.
  AddPort("ttyUSB0", adapter);
  form->ButtonConnect->click();
  EXPECT_TRUE(form->Connected());
  // After Connect the list shows the new port, and the port object carries its name.
  EXPECT_EQ(form->cbPort->currentText(), QStringLiteral("ttyUSB0"));
  EXPECT_EQ(form->BComPort_Zorvan.PortName(), "ttyUSB0");
  form->ButtonDisconnect->click();
}

// The stable name udev gives an adapter (/dev/serial/by-id/...) is no entry of the port list: it
// is added to the list's end, so that no position shifts.
TEST_F(SettingsTest, APathAsTheStoredNameIsAddedToTheListAndOpened) {
  PtyPair first, second, adapter;
  AddPort("ttyV0", first);
  AddPort("ttyV1", second);
  const QString by_id = QString::fromStdString(adapter.SlavePath());
  // The stored name is the adapter's path, which is not among the listed entries.
  Store("cbPort.Text", by_id);
  Store("AdvEdit_PortServer.Text", QStringLiteral("0"));
  WriteObjectList("");
  std::unique_ptr<TMainForm> form = MakeForm();
  EXPECT_TRUE(dialogs_.shown.empty());
  // Two listed ports plus the added path make three entries, the path at index 2.
  EXPECT_EQ(form->cbPort->count(), 3);
  EXPECT_EQ(form->cbPort->currentIndex(), 2);
  EXPECT_EQ(form->cbPort->currentText(), by_id);
  // Only cbPort had a stored path, so the reserve list keeps its two entries.
  EXPECT_EQ(form->sComboBox_PortCSD->count(), 2);
  form->ButtonConnect->click();
  EXPECT_TRUE(form->Connected());
  EXPECT_EQ(form->BComPort_Zorvan.PortName(), by_id.toStdString());
  form->ButtonDisconnect->click();
}

// The window has no controls for the DC-09 group: it reads the file at Connect (a relative
// accounts file from the settings file's folder) and its close leaves the group as it was.
TEST_F(SettingsTest, TheDc09GroupIsReadAtConnectAndKeptByTheClose) {
  PtyPair console;
  AddPort("ttyV0", console);
  // One number serves the listening DC-09 port and the status check below.
  const int port = FreeTcpAndUdpPort();
  // The accounts path is relative, so it is resolved against the settings file's folder, not the
  // working directory.
  WriteSettingsFile("[General]\ncbPort.Text=ttyV0\nAdvEdit_PortServer.Text=0\n\n[DC09]\nPort=" +
                    std::to_string(port) +
                    "\nAccounts=panels/site.conf\nUnlistedAccounts=refuse\n");
  const std::filesystem::path config =
      std::filesystem::path(SettingsPath().toStdString()).parent_path();
  std::filesystem::create_directories(config / "panels");
  // A single line in the accounts file gives the account count of 1 checked below.
  std::ofstream(config / "panels" / "site.conf") << "A1B2 0427 -\n";
  WriteObjectList("");
  std::unique_ptr<TMainForm> form = MakeForm();
  form->ButtonConnect->click();
  ASSERT_TRUE(form->Connected());
  const GatewayStatus status = form->Core().Status();
  ASSERT_TRUE(status.dc09.has_value());
  EXPECT_TRUE(status.dc09->listening);
  EXPECT_EQ(status.dc09->port, std::to_string(port));
  EXPECT_EQ(status.dc09->accounts_path, (config / "panels" / "site.conf").string());
  EXPECT_EQ(status.dc09->accounts, 1);
  form->ButtonDisconnect->click();
  ASSERT_TRUE(form->close());
  // WriteSettings writes only the seventeen names of the General group, so the DC09 keys keep
  // their text, relative path included.
  EXPECT_EQ(StoredSettings()->value("DC09/Port").toString(), QString::number(port));
  EXPECT_EQ(StoredSettings()->value("DC09/Accounts").toString(),
            QStringLiteral("panels/site.conf"));
  EXPECT_EQ(StoredSettings()->value("DC09/UnlistedAccounts").toString(), QStringLiteral("refuse"));
}

TEST_F(SettingsTest, AValueOfTheWrongTypeEndsTheStartUpThere) {
  const struct {
    const char* line;
    const char* name;
  } kCases[] = {
      {"cbBaudRate.ItemIndex=abc", "cbBaudRate.ItemIndex"},
      {"cbBaudRate.ItemIndex=", "cbBaudRate.ItemIndex"},
      {"cbBaudRate.ItemIndex=1.5", "cbBaudRate.ItemIndex"},
      {"cbBaudRate.ItemIndex=\" 7\"", "cbBaudRate.ItemIndex"},
      {"cbBaudRate.ItemIndex=99999999999", "cbBaudRate.ItemIndex"},
      {"cbBaudRate.ItemIndex=2, 3", "cbBaudRate.ItemIndex"},
      {"sCheckHeartEn.Checked=yes", "sCheckHeartEn.Checked"},
      {"AdvEditPerHeart.Text=1000, 2000", "AdvEditPerHeart.Text"},
      {"AdvEditPerHeart.Text=@ByteArray(12)", "AdvEditPerHeart.Text"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.line);
    dialogs_.shown.clear();
    // A value before the bad one, and one after it.
    WriteSettingsFile(std::string("[General]\nMainForm.Left=150\n") + c.line +
                      "\nAdvEditHeartData.Text=ABC\n");
    std::unique_ptr<TMainForm> form = MakeForm();
    ASSERT_EQ(dialogs_.shown.size(), 1u);
    EXPECT_EQ(dialogs_.shown[0],
              (ShownDialog{DialogKind::kError, QStringLiteral("Zorvan_Server"),
                           QStringLiteral("Invalid data type for '%1'").arg(c.name)}));
    // The value read before the bad one was applied before the error went on.
    EXPECT_EQ(form->x(), 150);
    // The heart data after the bad value was never read, so "ABC" must not show.
    EXPECT_NE(form->AdvEditHeartData->text(), QStringLiteral("ABC"));
    // Start-up went no further: the Disconnect button was never disabled.
    EXPECT_TRUE(form->ButtonDisconnect->isEnabled());
    EXPECT_EQ(form->TextTerminal->toPlainText(), QStringLiteral("TextTerminal"));
  }
}

TEST_F(SettingsTest, IntegersTakeASignAndLeadingZeros) {
  host_resolves_ = false;
  // A leading '-' and leading zeros both pass the pattern: "00012" reads as 12 and "-40" as -40.
  for (const auto& [text, left] : {std::pair{"-40", -40}, {"0", 0}, {"00012", 12}}) {
    SCOPED_TRACE(text);
    WriteSettingsFile(std::string("[General]\nMainForm.Left=") + text + "\nMainForm.Top=300\n");
    EXPECT_EQ(MakeForm()->pos(), QPoint(left, 300));
  }
  EXPECT_TRUE(dialogs_.shown.empty());
}

TEST_F(SettingsTest, HeartDataLosesOneFinalQuestionMarkWhenRead) {
  const struct {
    const char* stored;  // nullptr: nothing stored
    const char* shown;
  } kCases[] = {
      {nullptr, "1011           @    "},
      {"1E010124?", "1E010124"},
      {"?", ""},
      {"", ""},
      {"AB??", "AB?"},
      {"AB", "AB"},
  };
  host_resolves_ = false;
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.stored == nullptr ? "(nothing)" : c.stored);
    // Removing the file gives each case a fresh store, so the nothing-stored case really finds no
    // value.
    std::filesystem::remove(SettingsPath().toStdString());
    if (c.stored != nullptr) Store("AdvEditHeartData.Text", QString::fromUtf8(c.stored));
    std::unique_ptr<TMainForm> form = MakeForm();
    EXPECT_EQ(form->AdvEditHeartData->text(), QString::fromUtf8(c.shown));
    ASSERT_TRUE(form->close());
    // The close writes through the control, so the '?' shows in the window as well as in the file.
    EXPECT_EQ(form->AdvEditHeartData->text(), QString::fromUtf8(c.shown) + QLatin1Char('?'));
    EXPECT_EQ(StoredSettings()->value("AdvEditHeartData.Text").toString(),
              QString::fromUtf8(c.shown) + QLatin1Char('?'));
  }
}

TEST_F(SettingsTest, HeartDataIsReplacedWhenTheHostResolves) {
  Store("AdvEditHeartData.Text", QStringLiteral("ABC?"));
  WriteObjectList("");
  std::unique_ptr<TMainForm> form = MakeForm();
  // A resolving host replaces the stored heart data at start, whatever was stored, and the close
  // then adds its '?'.
  EXPECT_EQ(form->AdvEditHeartData->text(), QStringLiteral("1E010124"));
  ASSERT_TRUE(form->close());
  EXPECT_EQ(StoredSettings()->value("AdvEditHeartData.Text").toString(),
            QStringLiteral("1E010124?"));
}

TEST_F(SettingsTest, NumericFieldsShowAnEmptyTextAsZeroAndShortPeriodsAreReplaced) {
  const struct {
    const char* stored_period;
    bool host_resolves;
    const char* period;
  } kCases[] = {
      {"", false, "0"},     // empty reads as "0" ...
      {"", true, "12345"},  // ... which the start-up rule then replaces
      {"248", true, "12345"}, {"249", true, "249"}, {"0", true, "12345"},
      {"248", false, "248"},  // the rule belongs to a start-up whose host resolves
      {"-5", true, "12345"},  // a signed number is a number: below 249
      {"+300", true, "+300"},
  };
  WriteObjectList("");
  for (const auto& c : kCases) {
    SCOPED_TRACE(std::string(c.stored_period) +
                 (c.host_resolves ? " resolving" : " not resolving"));
    // The other numeric fields are stored empty and must show "0". The imitation prefix is a plain
    // text field, so its empty text stays empty.
    WriteSettingsFile(std::string("[General]\nAdvEdit_PortServer.Text=\nEdit_TstFaults.Text=\n"
                                  "AdvEditTextImitPref.Text=\nAdvEditPerHeart.Text=") +
                      c.stored_period + "\n");
    host_resolves_ = c.host_resolves;
    std::unique_ptr<TMainForm> form = MakeForm();
    EXPECT_EQ(form->AdvEditPerHeart->text(), QString::fromUtf8(c.period));
    EXPECT_EQ(form->AdvEdit_PortServer->text(), QStringLiteral("0"));
    EXPECT_EQ(form->Edit_TstFaults->text(), QStringLiteral("0"));
    EXPECT_EQ(form->AdvEditTextImitPref->text(), QString());
  }
  EXPECT_TRUE(dialogs_.shown.empty());
}

TEST_F(SettingsTest, LinkTestsAreSwitchedOnAtEveryStartWhoseHostResolves) {
  WriteObjectList("");
  // A stored 0 does not hold against a start whose host resolves.
  Store("sCheckHeartEn.Checked", 0);
  EXPECT_TRUE(MakeForm()->sCheckHeartEn->isChecked());
  host_resolves_ = false;
  // Without a resolving host the stored 0 stands.
  EXPECT_FALSE(MakeForm()->sCheckHeartEn->isChecked());
  Store("sCheckHeartEn.Checked", 7);
  // Any nonzero stored check reads as true, here 7.
  EXPECT_TRUE(MakeForm()->sCheckHeartEn->isChecked());
}

TEST_F(SettingsTest, APeriodThatIsNoNumberEndsTheStartUpBeforeTheLinkTests) {
  WriteObjectList(":1234            03C\n");
  // The period is read as text, so "12x" passes the settings reading. The error comes from a later
  // start-up step, before link tests are switched on and the object list is loaded.
  Store("AdvEditPerHeart.Text", QStringLiteral("12x"));
  Store("sCheckBox_AutoConnect.Checked", 1);
  std::unique_ptr<TMainForm> form = MakeForm();
  ASSERT_EQ(dialogs_.shown.size(), 1u);
  EXPECT_EQ(dialogs_.shown[0].kind, DialogKind::kError);
  EXPECT_EQ(dialogs_.shown[0].text, QStringLiteral("'12x' is not a valid integer value"));
  // The stopped start-up leaves link tests off, loads none of the listed objects and never
  // auto-connects, though auto-connect was stored.
  EXPECT_FALSE(form->sCheckHeartEn->isChecked());
  EXPECT_EQ(form->Objects().RecordCount(), 0u);
  EXPECT_EQ(dialogs_.beeps, 0);
  EXPECT_FALSE(form->Connected());
}

TEST_F(SettingsTest, AFailedWriteAbandonsTheCloseAfterClosingEverything) {
  WriteObjectList("");
  // A regular file stands where the settings folder should be, so the store below cannot write
  // "MainForm.Left", the first value.
  std::ofstream(SettingsPath().toStdString() + ".file") << "not a folder";
  ShellEnvironment environment = Environment();
  const QString unreachable = SettingsPath() + ".file/Zorvan_Server.conf";
  environment.open_settings = [unreachable] {
    return std::make_unique<IniSettingsStore>(unreachable);
  };
  TMainForm form(dialogs_, std::move(environment));
  form.show();
  // The failed write makes close() return false and the window stays, yet the server and the port
  // were closed already.
  EXPECT_FALSE(form.close());
  EXPECT_TRUE(form.isVisible());
  ASSERT_EQ(dialogs_.shown.size(), 1u);
  EXPECT_EQ(dialogs_.shown[0],
            (ShownDialog{DialogKind::kError, QStringLiteral("Zorvan_Server"),
                         QStringLiteral("Failed to set data for 'MainForm.Left'")}));
  EXPECT_FALSE(form.IdTCPServer1.Active());
  EXPECT_FALSE(form.BComPort_Zorvan.IsOpen());
  // The next attempt runs the whole close query again.
  EXPECT_FALSE(form.close());
  EXPECT_EQ(dialogs_.shown.size(), 2u);
}

TEST_F(SettingsTest, TheFirstValueThatCannotBeStoredStopsTheWriting) {
  host_resolves_ = false;
  std::unique_ptr<TMainForm> form = MakeForm();
  MemoryStore store;
  // AdvEdit_PortServer.Text is the ninth name, so eight names are written before the refusal.
  store.refused = QStringLiteral("AdvEdit_PortServer.Text");
  try {
    WriteSettings(store, *form);
    FAIL() << "the refused value was not reported";
  } catch (const SettingsError& failure) {
    EXPECT_STREQ(failure.what(), "Failed to set data for 'AdvEdit_PortServer.Text'");
  }
  const std::vector<QString> names = AllNames();
  // names.begin() + 8 covers values 1 through 8, MainForm.Left through AdvMaskEdit_IP_ADR.Text.
  EXPECT_EQ(store.written, std::vector<QString>(names.begin(), names.begin() + 8));
  // The '?' comes with value 15, which was never reached.
  EXPECT_EQ(form->AdvEditHeartData->text(), QStringLiteral("1011           @    "));
}

// The path is computed from XDG_CONFIG_HOME at each call, not once at start.
TEST(SettingsFileTest, FollowsXdgConfigHomeAtEveryCall) {
  const QByteArray previous = qgetenv("XDG_CONFIG_HOME");
  qputenv("XDG_CONFIG_HOME", "/tmp/first");
  EXPECT_EQ(SettingsFilePath("Zorvan_Server"), QStringLiteral("/tmp/first/Zorvan_Server.conf"));
  qputenv("XDG_CONFIG_HOME", "/tmp/second");
  EXPECT_EQ(SettingsFilePath("Zorvan_Server"), QStringLiteral("/tmp/second/Zorvan_Server.conf"));
  // An empty or relative XDG_CONFIG_HOME is not used; the file then goes to ~/.config.
  for (const char* unusable : {"", "relative/folder"}) {
    qputenv("XDG_CONFIG_HOME", unusable);
    EXPECT_EQ(SettingsFilePath("Gate"), QDir::homePath() + QStringLiteral("/.config/Gate.conf"));
  }
  // Restores the variable so later tests see the environment they started with.
  qputenv("XDG_CONFIG_HOME", previous);
}

}  // namespace
}  // namespace gateway
