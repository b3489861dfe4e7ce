// The console port and its exclusive use: exchanges (a frame and the read of its reply) never
// interleave. Whoever exchanges asks for the link with a rank and is served the lowest rank
// first, in the order of asking within a rank: the console worker's jobs (kConsoleJobRank: the
// reserve relay, the fault and restore reports, the link tests, the operator's test frame), then
// alarms, other messages and buffers that are no message (the ranks of ServiceClass).
//
// Every user of the console port runs its whole exchange inside one session:
//   network relay (connection thread), once it has read its buffer:
//       session = link.Acquire(stop, rank of the buffer's service class); if (!session) the
//       connection is ending;
//       session->Read(40) (discarded); translate; WriteFrame(*session, frame);
//       reply = session->Read(100); IsAcknowledgement(reply) decides the sender's answer.
//       On a write failure: session->ClosePort(), so the reply read fails, then the failure
//       handling goes to the main thread by a queued call, unless session->ClosedOnPurpose().
//   the console worker's jobs: session = link.BeginExchange(stop) (rank 0), then their frame and
//       reads; a report waits for its reply with AwaitReply (console_exchange.h).
// A session is released when it is destroyed; keep it no longer than the exchange.
//
// The port's name, rate, opening and closing belong to the main thread and never wait for the
// link: a close ends the read or write in progress at once, and a session that began before the
// port was closed or opened again fails every later read and write. Such failures are no failure
// of the console (ClosedOnPurpose): the gateway closed the port itself.
//
// The console's reply carries nothing that says which frame it answers. A session whose last
// frame did not get a reply of exactly 4 bytes (nothing, too few, too many, a failed read) keeps
// the link when it ends and reads on, discarding, until the console has been silent for
// kLateReplySilence (at most kLateReplyLimit in all): a reply that comes late is never taken as
// the next exchange's acknowledgement. Acknowledged exchanges release the link at once.
//
// A read or write that finds the console's line hung up (the console or its adapter has gone)
// closes the port there and then and tells the line-lost handler, once: the gateway must not
// go on looking connected to a console that is not there.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <stop_token>
#include <string>

#include "channels/serial_port.h"
#include "supervision/console_exchange.h"

namespace gateway {

class ConsoleLink;

inline constexpr std::chrono::milliseconds kLateReplySilence{250};
inline constexpr std::chrono::milliseconds kLateReplyLimit{1000};
// The rank of the console worker's jobs: ahead of every relay.
inline constexpr int kConsoleJobRank = 0;

// Exclusive use of the console port, released when destroyed (after waiting out a late reply,
// see above).
class LinkSession : public ConsoleSession {
 public:
  ~LinkSession() override;
  // One write of one byte; throws PortError(kErrWrite), also when the port is closed or was
  // closed or opened again since the session began.
  void WriteByte(std::uint8_t byte) override;
  // One read under the port's read rule; throws PortError(kErrRead) as WriteByte does.
  Bytes Read(int max) override;
  // Either of the two above on a hung-up line closes the port and tells the line-lost handler
  // before it throws.
  bool ClosedOnPurpose() const override;
  // Closes the console port within this exchange, ignoring a failure of the close.
  void ClosePort();

 private:
  friend class ConsoleLink;
  LinkSession(ConsoleLink& link, std::uint64_t generation, bool closed_at_start)
      : link_(link), generation_(generation), closed_at_start_(closed_at_start) {}
  // Throws `text`'s PortError when the port is no longer the one this session began with.
  void CheckSamePort(const char* text) const;

  ConsoleLink& link_;
  // The port's opening this session belongs to, and whether it was closed at the start.
  const std::uint64_t generation_;
  const bool closed_at_start_;
  // A frame has gone out since the last reply of exactly 4 bytes.
  bool awaiting_reply_ = false;
};

class ConsoleLink : public ConsoleExchange {
 public:
  // `device_root` is prepended to port names ("/dev/").
  explicit ConsoleLink(std::string device_root = "/dev/");

  // Port settings, from the main thread; they do not wait for the link. They throw the port's
  // PortError.
  void SetPortName(std::string name);
  void SetBaudRate(int list_position);
  bool Open();
  // Ends the exchange in progress at its next read or write and closes the port.
  bool Close();
  // Opens the port with its current settings if it is closed. Returns whether it is open;
  // throws the port's error when opening fails.
  bool EnsureOpen();
  bool IsOpen() const;
  std::string PortName() const;
  int BaudRate() const;

  // Waits for the link behind those of a lower `rank` and those of its own rank that asked
  // before it; returns nullptr if `stop` is requested first.
  std::unique_ptr<LinkSession> Acquire(std::stop_token stop, int rank);

  // ConsoleExchange: Acquire at kConsoleJobRank.
  std::unique_ptr<ConsoleSession> BeginExchange(std::stop_token stop) override;

  // Runs on the thread whose read or write found the line hung up, right after the port was
  // closed, holding the link, with the failure's text and cause: it must hand its work on and
  // return at once. Set before use.
  void SetLineLostHandler(std::function<void(const std::string& failure)> handler);

  // Whether an exchange holds the link now.
  bool Busy() const;
  // Which opening of the port this is: it changes with every close and open by the main thread.
  // A failure of the console belongs to the opening it happened on.
  std::uint64_t Opening() const { return generation_.load(); }
  // How many wait for the link now; does not wait for it.
  int WaitingCount() const;

 private:
  friend class LinkSession;
  // A waiter in the queue; it lives on that thread's stack while it waits.
  struct Waiter;

  void Release();
  // With the mutex held and the link just given up: hands it to the first queued waiter, else
  // leaves it free. Wakes only the one it hands it to.
  void PassTurn();
  // Runs a read or write of a session; a hung-up line closes the port and is reported.
  template <typename Io>
  auto OnLine(Io io) -> decltype(io());

  SerialPort port_;
  std::function<void(const std::string&)> line_lost_;
  // Counts the main thread's closes and opens of the port.
  std::atomic<std::uint64_t> generation_{0};
  mutable std::mutex mutex_;
  // Free only while nobody waits: a release hands the link on directly.
  bool held_ = false;
  // Waiters in the order they are served: by rank, then by arrival.
  std::list<Waiter*> queue_;
};

}  // namespace gateway
