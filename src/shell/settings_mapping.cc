#include "shell/settings_mapping.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <optional>

#include "shell/main_form.h"
#include "shell/setting_values.h"

namespace gateway {
namespace {

const QString& NameAt(int number) { return kSettingNames.at(static_cast<std::size_t>(number - 1)); }

// Applies the values that were read to their controls.
void Apply(const SettingValues& values, TMainForm& form) {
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

 private:
  SettingsStore& store_;
};

}  // namespace

void SelectIndex(QComboBox& list, int index) {
  list.setCurrentIndex(index >= 0 && index < list.count() ? index : -1);
}

void ReadSettings(SettingsStore& store, TMainForm& form) {
  SettingValues values;
  try {
    ReadSettingValues(store, values);
  } catch (const SettingsError&) {
    Apply(values, form);  // the values before the one of the wrong type
    throw;
  }
  Apply(values, form);
}

void WriteSettings(SettingsStore& store, TMainForm& form) {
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
  form.AdvEditHeartData->setText(form.AdvEditHeartData->text() + QLatin1Char('?'));
  writer.WriteText(15, *form.AdvEditHeartData);
}

}  // namespace gateway
