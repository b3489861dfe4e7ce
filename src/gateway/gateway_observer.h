// What the gateway's core tells its front end: the texts an operator must see, and the changes
// the window's controls follow. The window shows dialogs; the service writes log lines. Every
// call comes on the main thread, and nothing in the core waits for an operator beyond the call.
#pragma once

#include <string>
#include <vector>

#include "frames/bytes.h"

namespace gateway {

// The kinds of message the window shows as its three dialogs.
enum class Notice {
  kWarning,      // warning icon, caption "Warning"
  kInformation,  // information icon, caption "Information"
  kPlain,        // no icon, the application title
};

class GatewayObserver {
 public:
  virtual ~GatewayObserver() = default;
  // A text for the operator; the window returns once its dialog is dismissed.
  virtual void Tell(Notice kind, const std::string& text) = 0;
  // The gateway became connected or not connected.
  virtual void ConnectedChanged(bool connected) = 0;
  // A write to the console failed or its line hung up; the Disconnect that answers it follows.
  virtual void ConsoleFailed() = 0;
  // The poll request changed otherwise than by the operator's check box: a relay consumed it
  // (`armed` false), or the control socket armed or disarmed it.
  virtual void PollChanged(bool armed, const std::string& target) = 0;
  // The status line, refreshed by every supervision tick.
  virtual void StatusLine(const std::string& text) = 0;
  // While connected: the console stopped answering (link tests read nothing, or frames go
  // unacknowledged) or answers again; `text` says which, on which port and since when.
  virtual void ConsoleAnswers(bool answering, const std::string& text) = 0;
  // The DC-09 accounts file was read (at Connect or on request): `summary` says what loaded
  // from where, `errors` the lines skipped with their numbers and reasons.
  virtual void Dc09AccountsLoaded(const std::string& summary,
                                  const std::vector<std::string>& errors) = 0;
  // One receive event of the reserve port, with the bytes it read (maybe none).
  virtual void ReserveReceived(const Bytes& bytes) = 0;
  // A failure that escaped work the core starts by itself (the reserve port's receive event),
  // with its text.
  virtual void Failed(const std::string& text) = 0;
};

}  // namespace gateway
