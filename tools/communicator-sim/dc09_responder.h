// For tests: a DC-09 receiver on 127.0.0.1, TCP and UDP on one port, that decides each message
// as the gateway does (the protocol library's Decide, with an accounts file's text) and answers
// at once, without a console; or, for the accounts given a fault, answers wrongly.
#pragma once

#include <atomic>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "dc09/decision.h"

namespace gateway {

// A wrong answer, to show that the dialler's checks catch it.
enum class ResponderFault {
  kSilent,         // no reply at all
  kClose,          // closes the TCP connection instead of replying
  kWrongSeq,       // the ACK echoes the next sequence number
  kDropLine,       // the ACK leaves out the L the message had
  kStaleNak,       // a NAK whose time is an hour behind
  kBadCrc,         // the ACK with a CRC one above the right one
  kCrcWithCr,      // the ACK's CRC over its body and CR
  kWrongKey,       // the *ACK encrypted with another key
  kTwoReplies,     // the right reply and an ACK with the sequence 9999, in one write
  kOneByteAtATime  // the right reply, one byte per write (TCP)
};

class Dc09Responder {
 public:
  // Listens on a free port of 127.0.0.1 for both transports; throws std::runtime_error when
  // it cannot.
  explicit Dc09Responder(const std::string& accounts_file = "",
                         std::map<std::string, ResponderFault> faults = {},
                         dc09::UnlistedAccounts unlisted = dc09::UnlistedAccounts::kAccept);
  // Stops and waits for the serving thread.
  ~Dc09Responder();
  Dc09Responder(const Dc09Responder&) = delete;
  Dc09Responder& operator=(const Dc09Responder&) = delete;

  int Port() const { return port_; }
  // The frames received so far, in order, as received.
  std::vector<std::string> Frames() const;
  // How many frames were received.
  std::size_t Count() const { return count_; }
  // TCP connections accepted so far.
  int Connections() const { return connections_; }

 private:
  void Serve();
  // The bytes to send for `frame`; sets `close` for a connection to be closed instead.
  std::vector<std::string> Answer(const dc09::Frame& frame, bool& close);

  dc09::AccountTable accounts_;
  std::map<std::string, ResponderFault> faults_;
  dc09::UnlistedAccounts unlisted_;
  int listener_ = -1;
  int udp_ = -1;
  int stop_[2] = {-1, -1};
  int port_ = 0;
  mutable std::mutex mutex_;
  std::vector<std::string> frames_;
  std::atomic<std::size_t> count_{0};
  std::atomic<int> connections_{0};
  std::thread thread_;
};

}  // namespace gateway
