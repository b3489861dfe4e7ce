// The stored values and the controls they mirror, read into the window at start-up and written
// from it at an orderly close, in one fixed order both ways: the window's fifteen values, then
// the names of the two ports.
#pragma once

#include <QString>
#include <array>

#include "shell/settings_store.h"

class QComboBox;

namespace gateway {

class TMainForm;

// The value names in the order in which they are read and written.
inline const std::array<QString, 15> kSettingNames = {
    QStringLiteral("MainForm.Left"),
    QStringLiteral("MainForm.Top"),
    QStringLiteral("cbPort.ItemIndex"),
    QStringLiteral("sCheck_UseCsdComPort.Checked"),
    QStringLiteral("sComboBox_PortCSD.ItemIndex"),
    QStringLiteral("cbBaudRate.ItemIndex"),
    QStringLiteral("sComboBox_BoudCSD.ItemIndex"),
    QStringLiteral("AdvMaskEdit_IP_ADR.Text"),
    QStringLiteral("AdvEdit_PortServer.Text"),
    QStringLiteral("Edit_TstFaults.Text"),
    QStringLiteral("sCheckHeartEn.Checked"),
    QStringLiteral("sCheckBox_AutoConnect.Checked"),
    QStringLiteral("AdvEditPerHeart.Text"),
    QStringLiteral("AdvEditTextImitPref.Text"),
    QStringLiteral("AdvEditHeartData.Text"),
};

// The ports' names, read and written after the fifteen values: the console port's (cbPort's
// text), then the reserve port's (sComboBox_PortCSD's).
inline const std::array<QString, 2> kPortNameSettings = {
    QStringLiteral("cbPort.Text"),
    QStringLiteral("sComboBox_PortCSD.Text"),
};

// AdvEditHeartData's text just before its stored value is looked up: 1011, eleven blanks, '@',
// four blanks and '?'.
inline const QString kHeartDataBeforeReading = QStringLiteral("1011           @    ?");

// The ports whose stored names are not among the machine's ports at start: each list then
// selects nothing (a position would lead to another device). Empty when every name was found.
struct MissingPorts {
  QString console;  // cbPort's stored name
  QString reserve;  // sComboBox_PortCSD's stored name
};

// Applies every stored value, in order, to its control; absent values leave their controls
// alone. A stored port name selects that port in its list whatever the position says; a path
// that leads to a device is added to the end of the list. Throws SettingsError("Invalid data type
// for '<name>'") at the first value of the wrong type, leaving the values after it unread.
MissingPorts ReadSettings(SettingsStore& store, TMainForm& form);

// Writes every value, in order, from the controls (AdvEditHeartData gains a final '?', which
// the control shows as well), then the ports' names: a list's text, or `missing`'s name where
// the list has no selection, so that a port that was away for one run is not forgotten. Throws
// SettingsError("Failed to set data for '<name>'") at the first value that cannot be stored,
// leaving the values after it unwritten.
void WriteSettings(SettingsStore& store, TMainForm& form, const MissingPorts& missing = {});

// Selects the port `name` in `list`: a name already listed, or a path present as a device
// (added to the end of the list). Selects nothing and returns false when it is not there.
bool SelectPortByName(QComboBox& list, const QString& name);

// Selects entry `index` of `list`; an index outside the list leaves no selection and no text.
void SelectIndex(QComboBox& list, int index);

}  // namespace gateway
