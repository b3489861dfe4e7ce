/*
 * Reads the [DC09] group of a SettingsStore into Dc09Settings as trimmed text, whatever type the
 * store gave each value. A missing value becomes an empty string. Accounts is always turned into a
 * clean absolute path, resolved against the settings folder.
 */
#include "shell/dc09_setting_values.h"

#include <QDir>
#include <QVariant>

namespace gateway {
namespace {

// A value as text, whatever type the file gave it; a list (a value with commas) joined back.
std::string TextOf(SettingsStore& store, const char* name) {
  const std::optional<QVariant> value = store.Value(QString::fromLatin1(name));
  if (!value) return {};
  // A value written with commas can come back as a string list; joining it with commas gives the
  // caller one text, like the other keys.
  if (value->typeId() == QMetaType::QStringList) {
    return value->toStringList().join(QLatin1Char(',')).trimmed().toStdString();
  }
  return value->toString().trimmed().toStdString();
}

}  // namespace

Dc09Settings ReadDc09Settings(SettingsStore& store, const QString& settings_folder) {
  Dc09Settings settings;
  settings.port = TextOf(store, "DC09/Port");
  settings.address = TextOf(store, "DC09/Address");
  settings.unlisted = TextOf(store, "DC09/UnlistedAccounts");
  const QString accounts = QString::fromStdString(TextOf(store, "DC09/Accounts"));
  const QDir folder(settings_folder);
  // An absolute Accounts path stays as it is, and a relative one is placed under the folder.
  // cleanPath removes "..": with the folder /etc/z, "../a.conf" gives /etc/a.conf.
  settings.accounts =
      QDir::cleanPath(folder.absoluteFilePath(accounts.isEmpty()
                                                  ? QString::fromLatin1(kDc09AccountsFileName)
                                                  : accounts))
          .toStdString();
  return settings;
}

}  // namespace gateway
