// How the gateway is, as the control socket reports it: as `key: value` lines for people and
// as one JSON object for scripts.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace gateway {

// The last link test since the last Connect; none while not connected.
enum class LinkTestStatus { kNotRun, kPassed, kFailed };

// The DC-09 input, while its port is set.
struct Dc09Status {
  bool listening = false;
  std::string address;
  std::string port;
  int connections = 0;           // TCP connections
  int messages_last_minute = 0;  // received in the last minute, NULLs apart
  int nulls_last_minute = 0;
  // The last read of the accounts file: from where, when ("04:12:07", local time; empty when it
  // has not been read), the accounts loaded and the lines skipped.
  std::string accounts_path;
  std::string accounts_loaded_at;
  int accounts = 0;
  std::vector<std::string> accounts_skipped;
};

struct GatewayStatus {
  bool connected = false;
  std::string console_port;
  int console_baud = 0;  // the rate itself, 0 when none is chosen
  std::string listen_address;
  std::string listen_port;
  int connections = 0;
  LinkTestStatus link_test = LinkTestStatus::kNotRun;
  int link_test_age_s = 0;  // how long ago it ran, for kPassed and kFailed
  // While connected: whether the console answers, and since when it has not ("04:12:07", local
  // time; empty while it answers).
  std::optional<bool> answering;
  std::string silent_since;
  std::vector<std::string> faults;  // object numbers whose fault the console has taken
  std::optional<std::string> poll;  // the account a poll request is armed for
  // The last failed Connect or console failure with its cause ("connect: <text> (<cause>)"),
  // until a Connect succeeds; empty when there is none.
  std::string last_failure;
  std::optional<Dc09Status> dc09;  // none while DC-09 is off
  // Extra `key: value` pairs a front end or a later layer adds (the journal's state).
  std::vector<std::pair<std::string, std::string>> more;
};

// connected: yes|no, console: <port> <baud>, listening: <address>:<port>, connections: N,
// link-test: passed N s ago|failed N s ago|not run, answering: yes|no since HH:MM:SS|unknown,
// faults: <numbers, blank-separated>, poll: <account>|none, failure: <the last failure> (only
// while there is one), and while DC-09 is on: dc09: listening|not listening <address>:<port>,
// dc09-connections: N, dc09-last-minute: N messages, N nulls, dc09-accounts: N from <path> at
// HH:MM:SS|not read, dc09-accounts-skipped: <line N: reason> (one a skipped line); one a line,
// each ended by a line feed.
std::string StatusText(const GatewayStatus& status);

// The same as one JSON object on one line: {"connected":true,"console":{"port":..,"baud":..},
// "listening":{"address":..,"port":..},"connections":N,"link_test":"passed","link_test_age_s":N,
// "answering":true|false|null,"silent_since":"04:12:07"|null,"faults":[..],"poll":"0427"|null,
// "failure":..|null,"dc09":null|{"listening":..,"address":..,"port":..,"connections":N,
// "messages_last_minute":N,"nulls_last_minute":N,"accounts":{"path":..,"loaded_at":..|null,
// "count":N,"skipped":[..]}},...}.
std::string StatusJson(const GatewayStatus& status);

}  // namespace gateway
