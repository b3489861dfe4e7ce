#include "shell/setting_values.h"

#include <QMetaType>
#include <QRegularExpression>
#include <QVariant>
#include <limits>

#include "shell/settings_mapping.h"

namespace gateway {
namespace {

const QString& NameAt(int number) { return kSettingNames.at(static_cast<std::size_t>(number - 1)); }

// Integers are taken strictly: an optional '-' and decimal digits that fit 32 bits, or a number
// the file already holds as one.
std::optional<int> ReadInteger(SettingsStore& store, int number) {
  const QString& name = NameAt(number);
  const std::optional<QVariant> value = store.Value(name);
  if (!value) return std::nullopt;
  switch (value->typeId()) {
    case QMetaType::QString: {
      static const QRegularExpression kInteger(QStringLiteral("^-?[0-9]+$"));
      const QString text = value->toString();
      bool ok = false;
      const int read = text.toInt(&ok);
      if (!kInteger.match(text).hasMatch() || !ok) throw InvalidDataType(name);
      return read;
    }
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::LongLong:
    case QMetaType::ULongLong: {
      bool ok = false;
      const qlonglong read = value->toLongLong(&ok);
      if (!ok || read < std::numeric_limits<int>::min() || read > std::numeric_limits<int>::max()) {
        throw InvalidDataType(name);
      }
      return static_cast<int>(read);
    }
    default:
      throw InvalidDataType(name);
  }
}

std::optional<bool> ReadCheck(SettingsStore& store, int number) {
  const std::optional<int> check = ReadInteger(store, number);
  if (!check) return std::nullopt;
  return *check != 0;
}

// A text is a single string; a list (unquoted commas in the file) or any other type is not.
std::optional<QString> ReadText(SettingsStore& store, const QString& name) {
  const std::optional<QVariant> value = store.Value(name);
  if (!value) return std::nullopt;
  if (value->typeId() != QMetaType::QString) throw InvalidDataType(name);
  return value->toString();
}

std::optional<QString> ReadText(SettingsStore& store, int number) {
  return ReadText(store, NameAt(number));
}

// The numeric fields show an empty stored text as "0".
std::optional<QString> ReadNumericText(SettingsStore& store, int number) {
  std::optional<QString> text = ReadText(store, number);
  if (text && text->isEmpty()) text = QStringLiteral("0");
  return text;
}

}  // namespace

void ReadSettingValues(SettingsStore& store, SettingValues& values) {
  values.left = ReadInteger(store, 1);
  values.top = ReadInteger(store, 2);
  values.port_index = ReadInteger(store, 3);
  values.use_reserve = ReadCheck(store, 4);
  values.reserve_index = ReadInteger(store, 5);
  values.baud_index = ReadInteger(store, 6);
  values.reserve_baud_index = ReadInteger(store, 7);
  values.address = ReadText(store, 8);
  values.tcp_port = ReadNumericText(store, 9);
  values.test_faults = ReadNumericText(store, 10);
  values.link_tests_on = ReadCheck(store, 11);
  values.auto_connect = ReadCheck(store, 12);
  values.period = ReadNumericText(store, 13);
  values.imit_prefix = ReadText(store, 14);
  // The start value stands until the stored one has been read, also when that reading fails.
  values.heart_data = kHeartDataBeforeReading;
  QString heart_data = ReadText(store, 15).value_or(kHeartDataBeforeReading);
  if (heart_data.endsWith(QLatin1Char('?'))) heart_data.chop(1);
  values.heart_data = heart_data;
  values.port_name = ReadText(store, kPortNameSettings[0]);
  values.reserve_port_name = ReadText(store, kPortNameSettings[1]);
}

}  // namespace gateway
