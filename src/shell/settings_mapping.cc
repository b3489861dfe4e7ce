/*
 * Moves settings between a SettingsStore and the controls of TMainForm. ReadSettings fills a
 * SettingValues through ReadSettingValues and hands it to Apply, which sets each present value and
 * then lets stored port names override positions. WriteSettings goes the other way through Writer,
 * in the order kSettingNames then kPortNameSettings, and stops at the first refused value. The
 * MissingPorts that ReadSettings returns can be passed back to WriteSettings so that names not
 * found at start are stored again.
 */
#include "shell/settings_mapping.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <optional>

#include "channels/port_list.h"
#include "shell/main_form.h"
#include "shell/setting_values.h"

namespace gateway {
namespace {

// Numbers are 1-based: number 1 is kSettingNames[0], "MainForm.Left"; a number outside 1..15 makes
// at() throw std::out_of_range.
const QString& NameAt(int number) { return kSettingNames.at(static_cast<std::size_t>(number - 1)); }

// Applies the values that were read to their controls; returns the stored port names that are
// not there.
MissingPorts Apply(const SettingValues& values, TMainForm& form) {
  // Each coordinate moves on its own, so a stored left with no stored top keeps the window's
  // current y.
  if (values.left) form.move(*values.left, form.y());
  if (values.top) form.move(form.x(), *values.top);
  const auto select = [](const std::optional<int>& index, QComboBox& list) {
    if (index) SelectIndex(list, *index);
  };
  const auto check = [](const std::optional<bool>& checked, QCheckBox& box) {
    if (checked) box.setChecked(*checked);
  };
  const auto text = [](const std::optional<QString>& value, QLineEdit& edit) {
    if (value) edit.setText(*value);
  };
  select(values.port_index, *form.cbPort);
  check(values.use_reserve, *form.sCheck_UseCsdComPort);
  select(values.reserve_index, *form.sComboBox_PortCSD);
  select(values.baud_index, *form.cbBaudRate);
  select(values.reserve_baud_index, *form.sComboBox_BoudCSD);
  text(values.address, *form.AdvMaskEdit_IP_ADR);
  text(values.tcp_port, *form.AdvEdit_PortServer);
  text(values.test_faults, *form.Edit_TstFaults);
  check(values.link_tests_on, *form.sCheckHeartEn);
  check(values.auto_connect, *form.sCheckBox_AutoConnect);
  text(values.period, *form.AdvEditPerHeart);
  text(values.imit_prefix, *form.AdvEditTextImitPref);
  text(values.heart_data, *form.AdvEditHeartData);
  MissingPorts missing;
  const auto select_named = [](const std::optional<QString>& name, QComboBox& list,
                               QString& not_there) {
    // Runs after the positions were selected, so a found name wins over the stored index. A name
    // not found clears the selection and is recorded in MissingPorts. An empty name leaves the
    // index's choice.
    if (name && !name->isEmpty() && !SelectPortByName(list, *name)) not_there = *name;
  };
  select_named(values.port_name, *form.cbPort, missing.console);
  select_named(values.reserve_port_name, *form.sComboBox_PortCSD, missing.reserve);
  return missing;
}

class Writer {
 public:
  explicit Writer(SettingsStore& store) : store_(store) {}
  void Write(int number, const QVariant& value) {
    if (!store_.SetValue(NameAt(number), value)) throw FailedToSetData(NameAt(number));
  }
  void WriteIndex(int number, const QComboBox& list) { Write(number, list.currentIndex()); }
  void WriteCheck(int number, const QCheckBox& box) { Write(number, box.isChecked() ? 1 : 0); }
  void WriteText(int number, const QLineEdit& edit) { Write(number, edit.text()); }
  void WriteName(const QString& name, const QComboBox& list, const QString& missing) {
    // The missing name is written back only while the list still selects nothing; once a port is
    // picked, its text replaces it.
    const QString value =
        list.currentIndex() < 0 && !missing.isEmpty() ? missing : list.currentText();
    if (!store_.SetValue(name, value)) throw FailedToSetData(name);
  }

 private:
  SettingsStore& store_;
};

}  // namespace

void SelectIndex(QComboBox& list, int index) {
  // For example, index 5 in a one-entry list gives -1, which Qt takes as no current item and an
  // empty text.
  list.setCurrentIndex(index >= 0 && index < list.count() ? index : -1);
}

bool SelectPortByName(QComboBox& list, const QString& name) {
  int index = list.findText(name, Qt::MatchFixedString | Qt::MatchCaseSensitive);
  // PortPresent is asked only about a name the list lacks; when it accepts the name, the name
  // becomes a new last entry, so no existing position shifts.
  if (index < 0 && PortPresent({}, name.toStdString())) {
    list.addItem(name);
    index = list.count() - 1;
  }
  list.setCurrentIndex(index);
  return index >= 0;
}

MissingPorts ReadSettings(SettingsStore& store, TMainForm& form) {
  SettingValues values;
  try {
    ReadSettingValues(store, values);
  } catch (const SettingsError&) {
    // The MissingPorts of this partial apply is discarded, because the exception goes on to the
    // caller.
    Apply(values, form);  // the values before the one of the wrong type
    throw;
  }
  return Apply(values, form);
}

void WriteSettings(SettingsStore& store, TMainForm& form, const MissingPorts& missing) {
  Writer writer(store);
  writer.Write(1, form.x());
  writer.Write(2, form.y());
  writer.WriteIndex(3, *form.cbPort);
  writer.WriteCheck(4, *form.sCheck_UseCsdComPort);
  writer.WriteIndex(5, *form.sComboBox_PortCSD);
  writer.WriteIndex(6, *form.cbBaudRate);
  writer.WriteIndex(7, *form.sComboBox_BoudCSD);
  writer.WriteText(8, *form.AdvMaskEdit_IP_ADR);
  writer.WriteText(9, *form.AdvEdit_PortServer);
  writer.WriteText(10, *form.Edit_TstFaults);
  writer.WriteCheck(11, *form.sCheckHeartEn);
  writer.WriteCheck(12, *form.sCheckBox_AutoConnect);
  writer.WriteText(13, *form.AdvEditPerHeart);
  writer.WriteText(14, *form.AdvEditTextImitPref);
  // The '?' goes into the control before value 15 is written, and the next read strips one final
  // '?'. An unchanged text therefore survives a close and a start. An earlier failed write leaves
  // the control without the '?'.
  form.AdvEditHeartData->setText(form.AdvEditHeartData->text() + QLatin1Char('?'));
  writer.WriteText(15, *form.AdvEditHeartData);
  writer.WriteName(kPortNameSettings[0], *form.cbPort, missing.console);
  writer.WriteName(kPortNameSettings[1], *form.sComboBox_PortCSD, missing.reserve);
}

}  // namespace gateway
