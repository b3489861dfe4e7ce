// One panel's line to a DC-09 receiver: a TCP connection that carries any number of messages,
// or a UDP socket whose datagrams go to the receiver and whose replies are taken only from it.
// Nothing here waits: the runners wait on Descriptor() (and, for a TCP connection still sending,
// on POLLOUT).
#pragma once

#include <netinet/in.h>

#include <chrono>
#include <deque>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "communicator-sim/dc09_reply_reader.h"

namespace gateway {

class Dc09Link {
 public:
  Dc09Link(const sockaddr_in& receiver, bool udp);
  ~Dc09Link();
  Dc09Link(const Dc09Link&) = delete;
  Dc09Link& operator=(const Dc09Link&) = delete;

  // Starts opening: a UDP socket is ready at once, a TCP connection once Descriptor() is
  // writable and FinishOpen() said so. Returns why it failed at once, else the empty text.
  std::string BeginOpen();
  bool Opening() const { return opening_; }
  // Once an opening connection's descriptor is writable or its time is up: the empty text
  // when it is open, else why not (the link is then closed).
  std::string FinishOpen();
  // Opens within `timeout` unless open already. Returns why it cannot, else the empty text.
  std::string Ensure(std::chrono::milliseconds timeout);
  bool IsOpen() const { return fd_ >= 0 && !opening_; }
  // For poll and epoll; -1 while closed.
  int Descriptor() const { return fd_; }

  // Sends a frame: as one datagram, or onto the TCP stream, where what the socket cannot take
  // now waits for Flush. False when the send failed; the link is then closed and Failure() says
  // why.
  bool Send(std::string_view frame);
  // Bytes of the stream still to be written once the descriptor is writable.
  bool Unsent() const { return !unsent_.empty(); }
  std::size_t UnsentBytes() const { return unsent_.size(); }
  // Writes what it can of them; false when that failed (the link is then closed).
  bool Flush();

  // Takes whatever has arrived. Replies then come from NextReply; a receiver that closed the
  // connection (or, for UDP, whose port refused the datagram) shows in Closed() and Failure().
  void Receive();
  // The next reply: a frame or junk.
  std::optional<ReplyPiece> NextReply();
  // Once no more is to be waited for: bytes held that made no reply yet, as junk.
  std::optional<ReplyPiece> RestOfReply() { return reader_.Rest(); }
  // Forgets the replies and bytes held, returning how many replies there were.
  std::size_t DropReplies();
  bool Closed() const { return closed_; }
  const std::string& Failure() const { return failure_; }
  void Close();

 private:
  sockaddr_in receiver_;
  bool udp_;
  int fd_ = -1;
  bool opening_ = false;
  bool closed_ = false;
  std::string failure_;
  std::string unsent_;
  ReplyReader reader_;
  std::deque<ReplyPiece> datagrams_;
};

// Opens every link, one a millisecond (a burst would overflow the receiver's backlog, and each
// connection request dropped there is repeated only a second later), each given up to
// `timeout`. Returns once each is open or has failed (Failure() says why).
void OpenLinks(const std::vector<Dc09Link*>& links, std::chrono::milliseconds timeout);

}  // namespace gateway
