#include "channels/console_link.h"

#include <algorithm>
#include <utility>

#include "channels/port_error.h"

namespace gateway {

struct ConsoleLink::Waiter {
  explicit Waiter(int rank) : rank(rank) {}
  const int rank;
  // Only this waiter waits on it, so a release wakes no other.
  std::condition_variable_any turn;
  bool granted = false;
};

template <typename Io>
auto ConsoleLink::OnLine(Io io) -> decltype(io()) {
  try {
    return io();
  } catch (const LineHungUp& failure) {
    // The port is useless from here on; closing it at once tells every later exchange so, and
    // the handler hears of it only from the exchange that closed it.
    try {
      port_.Close();
    } catch (const PortError&) {
    }
    if (line_lost_) line_lost_(TextWithCause(failure));
    throw;
  }
}

LinkSession::~LinkSession() {
  // Only the port this exchange wrote to can still answer it late.
  if (awaiting_reply_ && !ClosedOnPurpose()) {
    link_.port_.DiscardUntilSilent(kLateReplySilence, kLateReplyLimit);
  }
  link_.Release();
}

void LinkSession::CheckSamePort(const char* text) const {
  if (link_.generation_.load() != generation_) {
    throw PortError(text, "the console port was closed by the gateway");
  }
}

void LinkSession::WriteByte(std::uint8_t byte) {
  CheckSamePort(kErrWrite);
  awaiting_reply_ = true;
  link_.OnLine([&] { return link_.port_.Write({&byte, 1}); });
}

Bytes LinkSession::Read(int max) {
  CheckSamePort(kErrRead);
  Bytes reply = link_.OnLine([&] { return link_.port_.Read(max); });
  if (IsAcknowledgement(reply)) awaiting_reply_ = false;
  return reply;
}

bool LinkSession::ClosedOnPurpose() const {
  return closed_at_start_ || link_.generation_.load() != generation_;
}

void LinkSession::ClosePort() {
  try {
    link_.port_.Close();
  } catch (const PortError&) {
    // The exchange only needs the port's reads and writes to fail from here on; a port that
    // refuses to close is dealt with by whoever closes it next.
  }
}

ConsoleLink::ConsoleLink(std::string device_root) : port_(std::move(device_root)) {}

void ConsoleLink::SetPortName(std::string name) { port_.SetPortName(std::move(name)); }

void ConsoleLink::SetBaudRate(int list_position) { port_.SetBaudRate(list_position); }

bool ConsoleLink::Open() {
  // Counted before the port opens: no session can begin on it with the old count.
  if (!port_.IsOpen()) ++generation_;
  return port_.Open();
}

bool ConsoleLink::Close() {
  // Counted first: whatever the close makes fail, fails on purpose.
  if (port_.IsOpen()) ++generation_;
  return port_.Close();
}

bool ConsoleLink::EnsureOpen() { return port_.IsOpen() || Open(); }

void ConsoleLink::SetLineLostHandler(std::function<void(const std::string&)> handler) {
  line_lost_ = std::move(handler);
}

bool ConsoleLink::IsOpen() const { return port_.IsOpen(); }

std::string ConsoleLink::PortName() const { return port_.PortName(); }

int ConsoleLink::BaudRate() const { return port_.BaudRate(); }

std::unique_ptr<LinkSession> ConsoleLink::Acquire(std::stop_token stop, int rank) {
  std::unique_lock lock(mutex_);
  // One whose stop came before it asked begins no exchange.
  if (stop.stop_requested()) return nullptr;
  if (held_) {
    Waiter self(rank);
    // Behind every waiter of its rank or a lower one, ahead of those of a higher rank.
    const auto behind = std::find_if(queue_.begin(), queue_.end(),
                                     [&](const Waiter* other) { return other->rank > rank; });
    const auto place = queue_.insert(behind, &self);
    if (!self.turn.wait(lock, stop, [&] { return self.granted; })) {
      queue_.erase(place);
      return nullptr;
    }
    // The release took it off the queue and made it the holder. A stop that came at the same
    // moment still ends it, but the turn must go on, or every later exchange stalls.
    if (stop.stop_requested()) {
      PassTurn();
      return nullptr;
    }
  } else {
    held_ = true;
  }
  return std::unique_ptr<LinkSession>(new LinkSession(*this, generation_.load(), !port_.IsOpen()));
}

std::unique_ptr<ConsoleSession> ConsoleLink::BeginExchange(std::stop_token stop) {
  return Acquire(stop, kConsoleJobRank);
}

void ConsoleLink::Release() {
  std::lock_guard lock(mutex_);
  PassTurn();
}

void ConsoleLink::PassTurn() {
  // Each wake happens under the mutex: a woken waiter lives on its stack and is gone as soon as
  // it can return, which it cannot before the mutex is free.
  if (queue_.empty()) {
    held_ = false;
    return;
  }
  Waiter* next = queue_.front();
  queue_.pop_front();
  next->granted = true;
  next->turn.notify_one();
}

bool ConsoleLink::Busy() const {
  std::lock_guard lock(mutex_);
  return held_;
}

int ConsoleLink::WaitingCount() const {
  std::lock_guard lock(mutex_);
  return static_cast<int>(queue_.size());
}

}  // namespace gateway
