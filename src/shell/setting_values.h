// The stored values as the start-up reads them, apart from any window: the same rules of types,
// order and empty texts for the window, which applies them to its controls, and for the service,
// which keeps them as its settings. The fifteen values of the window come first; the ports'
// names follow.
#pragma once

#include <QString>
#include <optional>

#include "shell/settings_store.h"

namespace gateway {

// A value is present when it was stored and read.
struct SettingValues {
  std::optional<int> left;                // MainForm.Left
  std::optional<int> top;                 // MainForm.Top
  std::optional<int> port_index;          // cbPort.ItemIndex
  std::optional<bool> use_reserve;        // sCheck_UseCsdComPort.Checked
  std::optional<int> reserve_index;       // sComboBox_PortCSD.ItemIndex
  std::optional<int> baud_index;          // cbBaudRate.ItemIndex
  std::optional<int> reserve_baud_index;  // sComboBox_BoudCSD.ItemIndex
  std::optional<QString> address;         // AdvMaskEdit_IP_ADR.Text
  std::optional<QString> tcp_port;        // AdvEdit_PortServer.Text, an empty text as "0"
  std::optional<QString> test_faults;     // Edit_TstFaults.Text, an empty text as "0"
  std::optional<bool> link_tests_on;      // sCheckHeartEn.Checked
  std::optional<bool> auto_connect;       // sCheckBox_AutoConnect.Checked
  std::optional<QString> period;          // AdvEditPerHeart.Text, an empty text as "0"
  std::optional<QString> imit_prefix;     // AdvEditTextImitPref.Text
  // AdvEditHeartData's text once the reading has come to it: the stored text, or the start
  // value "1011           @    ?", less one final '?' (the start value, '?' and all, when the
  // stored one is of the wrong type).
  std::optional<QString> heart_data;
  // The ports by name, beside their positions: a device that comes or goes before a start moves
  // every position after it, never a name. Absent in files written before names were kept.
  std::optional<QString> port_name;          // cbPort.Text
  std::optional<QString> reserve_port_name;  // sComboBox_PortCSD.Text
};

// Reads the values in their order into `values`. Throws SettingsError("Invalid data type for
// '<name>'") at the first value of the wrong type, leaving the values before it in `values` and
// the ones from it on unread.
void ReadSettingValues(SettingsStore& store, SettingValues& values);

}  // namespace gateway
