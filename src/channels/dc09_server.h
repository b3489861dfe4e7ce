// The DC-09 port's sockets: a TCP listener and a UDP socket on the same address and port, served
// by one event-loop thread (epoll) however many panels keep a connection open. The loop finds
// the frames (a TCP connection's by FrameScanner, a datagram's by FrameOfDatagram) and hands
// each to the frame handler; whoever decided on it answers it exactly once, from any thread,
// with the reply's bytes or none. A TCP connection carries any number of messages and stays
// open after a reply; a frame over 4 KiB, 60 s without a byte from the panel, or 64 KiB of
// answers the panel leaves unread closes it.
#pragma once

#include <netinet/in.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "dc09/frame.h"

namespace gateway {

// Where a frame came from, and so where its answer goes.
struct Dc09Peer {
  enum class Transport { kTcp, kUdp };
  Transport transport = Transport::kTcp;
  // The TCP connection's number (1 for the first the server accepted, counting on across
  // stops); 0 for a datagram.
  std::int64_t connection = 0;
  // A datagram's source, where its reply goes.
  sockaddr_in udp_source{};
  // "127.0.0.1:40112/tcp", "127.0.0.1:5000/udp".
  std::string text;
};

// How long a TCP connection may stay silent before the server closes it.
inline constexpr std::chrono::seconds kDc09IdleLimit{60};
// From this many live TCP connections on, each new one closes the one silent for longest.
inline constexpr int kDc09ConnectionCap = 20000;

// The server's limits; the gateway keeps the defaults, tests shorten them.
struct Dc09Limits {
  std::chrono::milliseconds idle = kDc09IdleLimit;
  int connections = kDc09ConnectionCap;  // at least 1
};

class Dc09Server {
 public:
  // Runs on the loop thread for every frame found, in the order received on each connection.
  // It must return at once: whatever waits (the console) goes to another thread, which calls
  // Answer later. `peer` lasts only for the call: keep a copy. An exception from it closes that
  // frame's TCP connection (a datagram's is dropped).
  using FrameHandler = std::function<void(const dc09::Frame& frame, const Dc09Peer& peer)>;

  explicit Dc09Server(FrameHandler on_frame, Dc09Limits limits = {});
  // Stop().
  ~Dc09Server();
  Dc09Server(const Dc09Server&) = delete;
  Dc09Server& operator=(const Dc09Server&) = delete;

  // Binds TCP and UDP on `address` (IPv4 text; "0.0.0.0" is every local address) and `port`
  // (0: one the system chooses, the same number for both) and starts the loop. Throws
  // NetworkError naming the address, the port and the reason when either cannot be bound; then
  // nothing is left open. Does nothing when already started.
  void Start(const std::string& address, int port);
  // Closes every socket and ends the loop, waiting for its thread (which never waits for
  // anything but its sockets). Answers given later are dropped. Can be started again. Not
  // from the frame handler, whose thread it waits for.
  void Stop();
  bool Started() const;
  // The port bound while started; 0 otherwise.
  int LocalPort() const;

  // The answer to a frame from `peer`, from any thread (the loop's own too): `reply` is written
  // to its connection, or sent to its datagram's source; empty sends nothing. Every frame handed
  // to the handler gets exactly one answer: a TCP connection whose panel has closed its side
  // stays until its frames are answered (at most the idle limit after its last byte). An answer
  // for a connection that has gone is dropped. From the handler it is written before returning.
  void Answer(const Dc09Peer& peer, std::string reply);

  // Live TCP connections.
  int ConnectionCount() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace gateway
