/*
 * Turns the [DC09] settings into a listening configuration and runs the DC-09 input: a server that
 * receives frames and a relay that handles them and produces replies. The constructor wires the
 * two both ways. The server passes each frame to the relay, and the relay's replies go back
 * through the server to the same peer. Start loads the accounts file and then starts the server.
 * Reload only loads, swapping the relay's accounts without touching the connections. The last load
 * is kept and reported by Status next to the server's live state.
 */
#include "gateway/dc09_input.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <utility>

#include "dc09/accounts.h"
#include "gateway/local_time_text.h"

namespace gateway {
namespace {

// Each byte is cast to unsigned char first, since tolower on a negative char is undefined.
std::string Lower(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return text;
}

// A port number 0-65535 in decimal digits; none for anything else.
std::optional<int> PortNumber(const std::string& text) {
  // More than five digits is refused before the loop, so the int cannot overflow; 99999 passes
  // this check and is then refused as above 65535.
  if (text.empty() || text.size() > 5) return std::nullopt;
  int port = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    port = port * 10 + (c - '0');
  }
  if (port > 65535) return std::nullopt;
  return port;
}

// The whole file, or the reason it cannot be read.
bool ReadFile(const std::string& path, std::string& text, std::string& failure) {
  // open and read rather than a stream, so the failure reason comes from errno.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    failure = std::strerror(errno);
    return false;
  }
  char buffer[65536];
  for (;;) {
    const ssize_t got = ::read(fd, buffer, sizeof buffer);
    // An interrupted read is retried; 0 below means end of file.
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) {
      failure = std::strerror(errno);
      ::close(fd);
      return false;
    }
    if (got == 0) break;
    text.append(buffer, static_cast<std::size_t>(got));
  }
  ::close(fd);
  return true;
}

}  // namespace

std::optional<Dc09Config> Dc09ConfigOf(const Dc09Settings& settings,
                                       const std::string& listen_address) {
  // An empty Port means DC-09 is off with no error. A Port that is not a number is an error, and 0
  // means off.
  if (settings.port.empty()) return std::nullopt;
  const std::optional<int> port = PortNumber(settings.port);
  if (!port) {
    throw Dc09SettingsError("DC-09: the setting Port of [DC09] is \"" + settings.port +
                            "\", which is no port number (1-65535, or 0 for off)");
  }
  if (*port == 0) return std::nullopt;
  Dc09Config config;
  config.port = *port;
  // With no address of its own, DC-09 listens on the gateway's listen address.
  config.address = settings.address.empty() ? listen_address : settings.address;
  config.accounts_path = settings.accounts;
  // Case does not matter, so "Refuse" and "REFUSE" both refuse; an empty value means accept.
  const std::string unlisted = Lower(settings.unlisted);
  if (unlisted.empty() || unlisted == "accept") {
    config.unlisted = dc09::UnlistedAccounts::kAccept;
  } else if (unlisted == "refuse") {
    config.unlisted = dc09::UnlistedAccounts::kRefuse;
  } else {
    throw Dc09SettingsError("DC-09: the setting UnlistedAccounts of [DC09] is \"" +
                            settings.unlisted + "\", which is neither accept nor refuse");
  }
  return config;
}

std::string Dc09AccountsLoad::Summary() const {
  // Singular only for exactly one, e.g. "1 DC-09 account from <path>, 2 lines skipped".
  std::string text = std::to_string(accounts) +
                     (accounts == 1 ? " DC-09 account" : " DC-09 accounts") + " from " + path;
  if (!skipped.empty()) {
    text += ", " + std::to_string(skipped.size()) +
            (skipped.size() == 1 ? " line skipped" : " lines skipped");
  }
  return text;
}

Dc09Input::Dc09Input(ConsoleLink& console, ObjectTable& objects, const LinkTest& link_test,
                     ConsoleHealth& health, JournalSink& journal,
                     std::function<void(const std::string&)> request_write_failure)
    : relay_(console, objects, link_test, health, journal, std::move(request_write_failure), clock_,
             pad_),
      server_(
          [this](const dc09::Frame& frame, const Dc09Peer& peer) { relay_.OnFrame(frame, peer); }) {
  relay_.SetAnswer(
      [this](const Dc09Peer& peer, std::string reply) { server_.Answer(peer, std::move(reply)); });
}

// Close stops the server and waits for the relay to go idle before the members are destroyed.
Dc09Input::~Dc09Input() { Close(); }

Dc09AccountsLoad Dc09Input::Start(const Dc09Config& config) {
  // The accounts are in place before the server starts, so the first frame already meets them.
  Dc09AccountsLoad load = Load(config);
  server_.Start(config.address, config.port);
  return load;
}

void Dc09Input::Stop() {
  // The server stops first, so no new frames reach the relay while its work is cancelled.
  server_.Stop();
  relay_.CancelAll();
}

void Dc09Input::Close() {
  Stop();
  // Stop only cancels work; Close also waits until the relay is idle.
  relay_.WaitIdle();
}

Dc09AccountsLoad Dc09Input::Reload(const Dc09Config& config) { return Load(config); }

Dc09AccountsLoad Dc09Input::Load(const Dc09Config& config) {
  Dc09AccountsLoad load;
  load.path = config.accounts_path;
  load.at = std::chrono::system_clock::now();
  std::string text;
  std::string failure;
  Dc09Accounts accounts;
  // The unlisted policy is set even when the file cannot be read.
  accounts.unlisted = config.unlisted;
  // A file that cannot be read loads zero accounts and no table is set here; the reason becomes
  // the only skipped line.
  if (ReadFile(config.accounts_path, text, failure)) {
    dc09::AccountsFile file = dc09::ParseAccounts(text);
    load.accounts = static_cast<int>(file.accounts.size());
    // The parser's error lines become the skipped list that Summary counts.
    load.skipped = std::move(file.errors);
    accounts.table = std::make_shared<const dc09::AccountTable>(std::move(file.accounts));
  } else {
    load.skipped.push_back("cannot read " + config.accounts_path + ": " + failure);
  }
  // The relay's accounts are replaced on every load, whether it succeeded or not.
  relay_.SetAccounts(std::move(accounts));
  // Kept for Status, which reports the last load.
  last_load_ = load;
  return load;
}

Dc09Status Dc09Input::Status(const Dc09Config& config) const {
  Dc09Status status;
  status.listening = server_.Started();
  status.address = config.address;
  // While listening, this is the port the server actually holds; otherwise it is the configured
  // one.
  status.port = std::to_string(status.listening ? server_.LocalPort() : config.port);
  status.connections = server_.ConnectionCount();
  status.messages_last_minute = relay_.MessagesLastMinute();
  status.nulls_last_minute = relay_.NullsLastMinute();
  status.accounts_path = config.accounts_path;
  // Before any load only the configured path is known; after one, the loaded path and its results
  // take its place.
  if (last_load_) {
    status.accounts_path = last_load_->path;
    status.accounts_loaded_at = LocalTimeText(last_load_->at);
    status.accounts = last_load_->accounts;
    status.accounts_skipped = last_load_->skipped;
  }
  return status;
}

}  // namespace gateway
