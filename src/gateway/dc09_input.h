// The DC-09 input as the gateway runs it: its settings read into a configuration, the accounts
// file, the port's server and the relay of what comes in. It starts with Connect and stops with
// Disconnect; the accounts file can be read again while it runs without dropping a connection.
#pragma once

#include <chrono>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "channels/dc09_relay.h"
#include "channels/dc09_server.h"
#include "dc09/clock.h"
#include "dc09/decision.h"
#include "dc09/pad_source.h"
#include "gateway/gateway_settings.h"
#include "gateway/gateway_status.h"

namespace gateway {

// A [DC09] value that does not read.
class Dc09SettingsError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

struct Dc09Config {
  std::string address;
  int port = 0;
  std::string accounts_path;
  dc09::UnlistedAccounts unlisted = dc09::UnlistedAccounts::kAccept;
};

// The configuration the settings give, or none when DC-09 is off (no port, or port 0). An
// absent address is `listen_address`, the Contact ID server's. Throws Dc09SettingsError naming
// the value that does not read.
std::optional<Dc09Config> Dc09ConfigOf(const Dc09Settings& settings,
                                       const std::string& listen_address);

// One read of the accounts file.
struct Dc09AccountsLoad {
  std::string path;
  std::chrono::system_clock::time_point at;
  int accounts = 0;
  // "line 7: <reason>" for each line skipped; a file that cannot be read gives one text with
  // its path and the reason, and no account.
  std::vector<std::string> skipped;

  // "12 DC-09 accounts from /etc/zorvan-server/dc09-accounts.conf, 1 line skipped".
  std::string Summary() const;
};

class Dc09Input {
 public:
  // Everything is borrowed; see Dc09Relay.
  Dc09Input(ConsoleLink& console, ObjectTable& objects, const LinkTest& link_test,
            ConsoleHealth& health, JournalSink& journal,
            std::function<void(const std::string& failure)> request_write_failure);
  // Close(): the workers' last answers go to a server that is still there.
  ~Dc09Input();
  Dc09Input(const Dc09Input&) = delete;
  Dc09Input& operator=(const Dc09Input&) = delete;

  // Reads the accounts file and opens the port. Throws the server's NetworkError when the port
  // cannot be bound; a file that cannot be read, or lines that do not parse, are in the load
  // and do not stop the start.
  Dc09AccountsLoad Start(const Dc09Config& config);
  // Closes the port and every connection; events on their way to the console end unanswered.
  // Returns at once.
  void Stop();
  // Stop, then waits until the DC-09 events on their way to the console have ended.
  void Close();
  bool Started() const { return server_.Started(); }

  // Reads the accounts file of `config` again: the frames from now on are judged by it.
  Dc09AccountsLoad Reload(const Dc09Config& config);

  // How the input is, for `config` (the port set in the settings).
  Dc09Status Status(const Dc09Config& config) const;

 private:
  Dc09AccountsLoad Load(const Dc09Config& config);

  dc09::SystemClock clock_;
  dc09::RandomPadSource pad_;
  Dc09Relay relay_;
  // After the relay: its loop thread hands frames to the relay, so it ends first.
  Dc09Server server_;
  std::optional<Dc09AccountsLoad> last_load_;
};

}  // namespace gateway
