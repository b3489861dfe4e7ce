// Failures of the serial ports, carrying the text the operator sees and, beside it, the cause:
// the device and the system's reason, which the operator's text (the one the window has always
// shown) does not tell.
#pragma once

#include <exception>
#include <stdexcept>
#include <string>
#include <utility>

namespace gateway {

class PortError : public std::runtime_error {
 public:
  // `text` is the operator's text (what()); `cause` says what failed where, or is empty.
  explicit PortError(const std::string& text, std::string cause = "")
      : std::runtime_error(text), cause_(std::move(cause)) {}
  const std::string& Cause() const { return cause_; }

 private:
  std::string cause_;
};

// The cause `failure` carries beside its text: a PortError's cause, else nothing.
std::string CauseOf(const std::exception& failure);

// The operator's text followed by the cause in brackets, when there is one: one line for logs,
// the journal and the status.
std::string TextWithCause(const std::exception& failure);

// "<path>: <the system's text for `error`>", with a hint for a refused device: the gateway's user
// is not in the group that owns it (EACCES), or the unit's device list leaves it out (EPERM).
std::string DeviceCause(const std::string& path, int error);

// A read or write that failed because the line has hung up: the device has gone (an unplugged
// adapter, the far side of a pseudo-terminal closed) and the port will never work again.
class LineHungUp : public PortError {
 public:
  using PortError::PortError;
};

inline constexpr char kErrPortMissing[] = "Попытка открыть несуществующий COM-порт";
inline constexpr char kErrPortBusy[] = "Порт занят другой программой";
inline constexpr char kErrSetupComm[] = "Ошибка функции SetupComm";
inline constexpr char kErrSetCommState[] = "Ошибка функции SetCommState";
inline constexpr char kErrSetCommTimeouts[] = "Ошибка функции SetCommTimeouts";
inline constexpr char kErrWrite[] = "Ошибка записи в порт";
inline constexpr char kErrRead[] = "Ошибка чтения из порта";
inline constexpr char kErrRenameOpen[] = "Нельзя менять свойство, пока порт открыт";
inline constexpr char kErrEscapeCommFunction[] = "Ошибка функции EscapeCommFunction";
inline constexpr char kErrPurgeComm[] = "Ошибка функции PurgeComm";
inline constexpr char kErrClearCommError[] = "Ошибка функции ClearCommError";
inline constexpr char kErrPortList[] = "Ошибка обращения к системному реестру";

}  // namespace gateway
