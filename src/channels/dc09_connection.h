// One panel's TCP connection on the DC-09 port: its socket, the frames found in its bytes so
// far, the answers it has not taken yet, and how many of its frames still wait for an answer.
// Thousands stay open at once, so it is small and holds no thread or lock: only the server's
// loop thread touches it.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "channels/dc09_server.h"
#include "dc09/frame_scanner.h"

namespace gateway {

// Answers a panel leaves unread beyond this: it does not read, and it loses its connection
// rather than the gateway its memory.
inline constexpr std::size_t kDc09MaxWaitingOutput = 64 * 1024;

class Dc09Connection {
 public:
  using Clock = std::chrono::steady_clock;

  enum class Input {
    kData,     // bytes went to the scanner
    kDrained,  // nothing more to read now
    kEnd,      // the panel has closed its side
    kFailed,   // the connection is broken
  };
  enum class Output {
    kSent,     // nothing waits
    kWaiting,  // bytes wait for the socket to take them
    kFailed,   // the connection is broken, or the panel reads nothing
  };

  // Takes `fd`, a connected non-blocking socket.
  Dc09Connection(int fd, Dc09Peer peer, Clock::time_point now);
  // Closes the socket.
  ~Dc09Connection();
  Dc09Connection(const Dc09Connection&) = delete;
  Dc09Connection& operator=(const Dc09Connection&) = delete;

  int Fd() const { return fd_; }
  const Dc09Peer& Peer() const { return peer_; }
  // Closes the socket at once (the object stays until its caller is done with it).
  void Close();
  bool Closed() const { return fd_ < 0; }

  // One receive into `buffer`, whose bytes go to the scanner.
  Input Receive(std::span<char> buffer);
  // The next frame, or the last ones once the panel has closed its side; a frame returned
  // counts as handed over and awaits an answer.
  dc09::ScanResult NextFrame();
  bool InputEnded() const { return input_ended_; }

  // Sends `bytes` after whatever waits; what the socket does not take waits.
  Output Send(std::string_view bytes);
  // Sends what waits, for when the socket can take more.
  Output Flush();
  bool OutputWaiting() const { return output_sent_ < output_.size(); }

  void CountAnswer() { ++answered_; }
  // The panel has closed its side, and every frame found is answered and its answer sent: the
  // connection has nothing left to do.
  bool Finished() const;

  Clock::time_point LastReceived() const { return last_received_; }
  void SetLastReceived(Clock::time_point at) { last_received_ = at; }
  // The epoll events the server watches for this socket.
  std::uint32_t Watched() const { return watched_; }
  void SetWatched(std::uint32_t events) { watched_ = events; }

 private:
  int fd_;
  const Dc09Peer peer_;
  dc09::FrameScanner scanner_;
  std::string output_;
  std::size_t output_sent_ = 0;  // the part of output_ already sent
  std::int64_t handed_over_ = 0;
  std::int64_t answered_ = 0;
  bool input_ended_ = false;
  bool all_found_ = false;  // after the end: the scanner has given its last frame
  Clock::time_point last_received_;
  std::uint32_t watched_ = 0;
};

}  // namespace gateway
