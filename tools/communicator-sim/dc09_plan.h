// What a DC-09 run sends and how, as the command line gives it: the messages of a sequence, the
// accounts of a flood or a load, the form of the frames and the reply each message must get.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "communicator-sim/dc09_message.h"
#include "communicator-sim/dc09_verdict.h"
#include "dc09/aes_cbc.h"
#include "dc09/clock.h"

namespace gateway {

// The kinds of message a load mixes, by their ID.
inline constexpr const char* kNullId = "NULL";
inline constexpr const char* kAdmCidId = "ADM-CID";
inline constexpr const char* kSiaDcsId = "SIA-DCS";

// How often each kind comes in a load: out of every (null + adm_cid + sia) messages.
struct Dc09Mix {
  int null = 8;
  int adm_cid = 1;
  int sia = 1;
};

struct Dc09Plan {
  bool udp = false;
  // The first message; the next ones count its sequence up (NextSeq). Its id, event and
  // extended blocks are those of every message of a sequence unless `events` is given.
  Dc09Message message;
  // ADM-CID event parts ("1130 01 005"): a sequence sends one message each in turn, a load
  // draws its ADM-CID messages from them.
  std::vector<std::string> events;
  std::string sia;        // a load's SIA-DCS data; empty: drawn
  std::size_t count = 0;  // messages of a sequence; 0: one, or one per event
  int repeat = 1;         // each message sent so many times with the same sequence number
  Dc09Style style;
  std::optional<dc09::AesKey> key;
  std::chrono::seconds clock_offset{0};   // the panel's clock minus the true time
  bool local_time = false;                // the panel's timestamps in local time
  std::optional<Dc09Expectation> expect;  // nullopt: ExpectedReply decides
  std::chrono::milliseconds timeout{1000};
  std::chrono::milliseconds interval{0};  // between a message's outcome and the next send
  // Flood and load.
  double null_flood_rate = 0;  // NULLs per second; 0: no flood
  std::size_t account_count = 100;
  Dc09Mix mix;
  std::uint64_t seed = 1;
};

// The reply every message of the run must get: --expect, or else none to a bad CRC, DUH to an
// ID the receiver does not know, NAK to an encrypted message whose timestamp lies outside the
// window a receiver allows (40 s behind to 20 s ahead), ACK otherwise.
Dc09Expectation ExpectedReply(const Dc09Plan& plan);

// The messages of a sequence in the order they go out, a repeated one as often as it is sent.
std::vector<Dc09Message> SequenceMessages(const Dc09Plan& plan);

// The `n`th account counting up from `first` (n = 0 is `first`) in its width: in decimal when
// `first` is all decimal digits, else in hex. Throws std::invalid_argument when the count runs
// past the width.
std::string NthAccount(const std::string& first, std::size_t n);

// The time a panel writes into its timestamp when `clock` says now.
std::chrono::sys_seconds PanelTime(const Dc09Plan& plan, const dc09::Clock& clock);

}  // namespace gateway
