// The DC-09 port's event loop. One thread waits in epoll for the listener, the UDP socket, every
// connection and an eventfd (answers from other threads, and Stop), so that thousands of idle
// panels cost a few hundred bytes each and no thread. Connections are kept in the order they
// were last heard from: the idle limit and the cap look only at the front.
#include "channels/dc09_server.h"

#include <arpa/inet.h>
#include <netinet/tcp.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstring>
#include <list>
#include <mutex>
#include <optional>
#include <span>
#include <system_error>
#include <thread>
#include <unordered_map>
#include <utility>
#include <vector>

#include "channels/dc09_connection.h"
#include "channels/dc09_port_sockets.h"
#include "channels/network_error.h"
#include "dc09/frame_scanner.h"

namespace gateway {

namespace {

using Clock = std::chrono::steady_clock;
using Transport = Dc09Peer::Transport;

constexpr int kEventBatch = 256;
// Work done for one socket per wake, so that a flood on one does not starve the others; epoll
// reports the socket again for the rest.
constexpr int kAcceptBatch = 256;
constexpr int kDatagramBatch = 256;
constexpr int kReadsPerWake = 16;
// A TCP read feeds the scanner, which moves the bytes after every frame it takes: small reads
// keep that cheap. A datagram is read whole.
constexpr std::size_t kTcpReadBytes = 16 * 1024;
constexpr std::size_t kDatagramBytes = 64 * 1024;
// Replies are a few dozen bytes. Left to itself the system lets a connection's send queue grow
// to megabytes, which a panel that reads nothing would hold for each of thousands.
constexpr int kTcpSendBufferBytes = 16 * 1024;
// Out of descriptors, the listener stays readable: it rests this long instead of spinning.
constexpr auto kAcceptPause = std::chrono::seconds(1);

// The eventfd's epoll token; connections use their numbers, which start at 1.
constexpr std::uint64_t kWakeToken = 0;
constexpr std::uint64_t kListenerToken = ~std::uint64_t{0};
constexpr std::uint64_t kUdpToken = kListenerToken - 1;

// The loop whose thread this is, so that Answer from the handler writes without a queue.
thread_local const void* loop_of_this_thread = nullptr;

std::string TextOf(const sockaddr_in& address, const char* transport) {
  char text[INET_ADDRSTRLEN] = {};
  ::inet_ntop(AF_INET, &address.sin_addr, text, sizeof text);
  return std::string(text) + ":" + std::to_string(ntohs(address.sin_port)) + "/" + transport;
}

}  // namespace

struct Dc09Server::Impl {
  using Connections = std::list<Dc09Connection>;

  // An answer from another thread, waiting for the loop.
  struct Posted {
    Transport transport;
    std::int64_t connection;
    sockaddr_in source;
    std::string reply;
  };

  Impl(FrameHandler on_frame, Dc09Limits limits) : on_frame(std::move(on_frame)), limits(limits) {}

  // Binds the sockets and makes the loop's epoll set; throws NetworkError, leaving none open.
  void Open(const std::string& address, int port);
  // Closes every socket, once the loop has ended (or never started).
  void CloseAll();
  void Wake();

  // The loop thread's own.
  void Run();
  // After a wake: true when the loop is to end.
  bool OnWake();
  void Accept(Clock::time_point now);
  void Admit(int fd, const sockaddr_in& from, Clock::time_point now);
  void OnConnection(std::uint64_t number, std::uint32_t events, Clock::time_point now);
  void Read(Connections::iterator connection, Clock::time_point now);
  // Hands every whole frame found to the handler; false once the connection has closed.
  bool HandOver(Connections::iterator connection);
  void ReceiveDatagrams();
  void Deliver(Transport transport, std::int64_t number, const sockaddr_in& source,
               std::string_view reply);
  // Watches the socket for what the connection waits for: input until its end, room for
  // output while some waits.
  void Watch(Connections::iterator connection);
  void CloseIfFinished(Connections::iterator connection);
  void Close(Connections::iterator connection);
  void CloseIdle(Clock::time_point now);
  // Milliseconds until the next connection reaches the idle limit or accepting resumes.
  int WaitMs(Clock::time_point now) const;
  void SetListening(bool on);

  const FrameHandler on_frame;
  const Dc09Limits limits;

  std::mutex control_mutex;  // Start and Stop one at a time
  std::atomic<bool> started{false};
  std::atomic<bool> stopping{false};
  std::atomic<int> local_port{0};
  std::atomic<int> connection_count{0};
  std::thread loop;
  int epoll_fd = -1;
  int wake_fd = -1;
  int listen_fd = -1;
  int udp_fd = -1;

  std::mutex posted_mutex;
  bool taking_answers = false;  // while started
  std::vector<Posted> posted;

  // The loop thread's (and Start's and Stop's while it does not run).
  std::int64_t accepted = 0;  // connections numbered so far, across stops
  Connections by_silence;     // the longest silent first
  Connections closed;         // closed in this turn of the loop; freed at its end
  std::unordered_map<std::int64_t, Connections::iterator> by_number;
  std::optional<Clock::time_point> accept_resumes;
  std::vector<Posted> delivering;
  std::vector<char> buffer = std::vector<char>(kDatagramBytes);
  Dc09Peer udp_peer{.transport = Transport::kUdp, .text = {}};
};

void Dc09Server::Impl::Open(const std::string& address, int port) {
  Dc09PortSockets sockets = BindDc09Port(address, port);
  Descriptor epoll(::epoll_create1(EPOLL_CLOEXEC));
  Descriptor wake(::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC));
  const auto watch = [&](int fd, std::uint64_t token) {
    epoll_event event{};
    event.events = EPOLLIN;
    event.data.u64 = token;
    return ::epoll_ctl(epoll.Get(), EPOLL_CTL_ADD, fd, &event) == 0;
  };
  if (epoll.Get() < 0 || wake.Get() < 0 || !watch(wake.Get(), kWakeToken) ||
      !watch(sockets.listener.Get(), kListenerToken) || !watch(sockets.udp.Get(), kUdpToken)) {
    throw BindFailure("socket", address, port, std::strerror(errno));
  }
  epoll_fd = epoll.Release();
  wake_fd = wake.Release();
  listen_fd = sockets.listener.Release();
  udp_fd = sockets.udp.Release();
  local_port = sockets.port;
}

void Dc09Server::Impl::CloseAll() {
  by_number.clear();
  by_silence.clear();
  closed.clear();
  accept_resumes.reset();
  for (int* fd : {&listen_fd, &udp_fd, &wake_fd, &epoll_fd}) {
    if (*fd >= 0) ::close(*fd);
    *fd = -1;
  }
  connection_count = 0;
  local_port = 0;
  started = false;
}

void Dc09Server::Impl::Wake() {
  const std::uint64_t one = 1;
  // Fails only when the counter is full, and then the loop is woken anyway.
  [[maybe_unused]] const ssize_t written = ::write(wake_fd, &one, sizeof one);
}

void Dc09Server::Impl::Run() {
  loop_of_this_thread = this;
  epoll_event events[kEventBatch];
  for (;;) {
    const int ready = ::epoll_wait(epoll_fd, events, kEventBatch, WaitMs(Clock::now()));
    // Only an invalid epoll set fails otherwise, which Open never leaves.
    if (ready < 0 && errno != EINTR) return;
    const Clock::time_point now = Clock::now();
    for (int i = 0; i < ready; ++i) {
      const std::uint64_t token = events[i].data.u64;
      if (token == kWakeToken) {
        if (OnWake()) return;
      } else if (token == kListenerToken) {
        Accept(now);
      } else if (token == kUdpToken) {
        ReceiveDatagrams();
      } else {
        OnConnection(token, events[i].events, now);
      }
    }
    CloseIdle(now);
    if (accept_resumes && now >= *accept_resumes) SetListening(true);
    closed.clear();
  }
}

bool Dc09Server::Impl::OnWake() {
  // Read before the queue is taken: an answer posted after the take wakes the loop again.
  std::uint64_t count = 0;
  [[maybe_unused]] const ssize_t got = ::read(wake_fd, &count, sizeof count);
  if (stopping) return true;
  {
    std::lock_guard lock(posted_mutex);
    delivering.swap(posted);
  }
  for (const Posted& answer : delivering) {
    Deliver(answer.transport, answer.connection, answer.source, answer.reply);
  }
  delivering.clear();
  return false;
}

void Dc09Server::Impl::Accept(Clock::time_point now) {
  for (int i = 0; i < kAcceptBatch; ++i) {
    sockaddr_in from{};
    socklen_t size = sizeof from;
    const int fd = ::accept4(listen_fd, reinterpret_cast<sockaddr*>(&from), &size,
                             SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (fd >= 0) {
      Admit(fd, from, now);
    } else if (errno == EAGAIN || errno == EWOULDBLOCK) {
      return;
    } else if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM) {
      // The pending connection stays and the listener readable: rest rather than spin.
      SetListening(false);
      accept_resumes = now + kAcceptPause;
      return;
    }
    // Anything else (ECONNABORTED, EPROTO, ...) concerns that one connection only.
  }
}

void Dc09Server::Impl::Admit(int fd, const sockaddr_in& from, Clock::time_point now) {
  if (!by_silence.empty() && static_cast<int>(by_silence.size()) >= limits.connections) {
    Close(by_silence.begin());
  }
  // Replies are single small frames a panel waits for: no delayed sending.
  const int on = 1;
  ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
  ::setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &kTcpSendBufferBytes, sizeof kTcpSendBufferBytes);
  const std::int64_t number = ++accepted;
  by_silence.emplace_back(
      fd, Dc09Peer{.transport = Transport::kTcp, .connection = number, .text = TextOf(from, "tcp")},
      now);
  const auto connection = std::prev(by_silence.end());
  epoll_event event{};
  event.events = EPOLLIN;
  event.data.u64 = static_cast<std::uint64_t>(number);
  if (::epoll_ctl(epoll_fd, EPOLL_CTL_ADD, fd, &event) != 0) {
    by_silence.erase(connection);
    return;
  }
  connection->SetWatched(EPOLLIN);
  by_number.emplace(number, connection);
  connection_count = static_cast<int>(by_silence.size());
}

void Dc09Server::Impl::OnConnection(std::uint64_t number, std::uint32_t events,
                                    Clock::time_point now) {
  const auto found = by_number.find(static_cast<std::int64_t>(number));
  if (found == by_number.end()) return;  // closed earlier in this turn
  const Connections::iterator connection = found->second;
  if (events & (EPOLLIN | EPOLLERR | EPOLLHUP)) {
    // After the panel's end only a failure is reported: the socket is gone.
    if (connection->InputEnded()) return Close(connection);
    Read(connection, now);
    if (connection->Closed()) return;
  }
  if (events & EPOLLOUT) {
    if (connection->Flush() == Dc09Connection::Output::kFailed) return Close(connection);
    Watch(connection);
    CloseIfFinished(connection);
  }
}

void Dc09Server::Impl::Read(Connections::iterator connection, Clock::time_point now) {
  const std::span<char> into(buffer.data(), kTcpReadBytes);
  for (int i = 0; i < kReadsPerWake; ++i) {
    switch (connection->Receive(into)) {
      case Dc09Connection::Input::kData:
        connection->SetLastReceived(now);
        by_silence.splice(by_silence.end(), by_silence, connection);
        if (!HandOver(connection)) return;
        break;
      case Dc09Connection::Input::kDrained:
        return;
      case Dc09Connection::Input::kEnd:
        // The panel may have shut only its sending side and wait for its answers.
        if (!HandOver(connection)) return;
        Watch(connection);
        return CloseIfFinished(connection);
      case Dc09Connection::Input::kFailed:
        return Close(connection);
    }
  }
}

bool Dc09Server::Impl::HandOver(Connections::iterator connection) {
  for (;;) {
    const dc09::ScanResult found = connection->NextFrame();
    if (found.kind == dc09::ScanResult::Kind::kNeedMore) return true;
    if (found.kind == dc09::ScanResult::Kind::kTooLong) {
      Close(connection);
      return false;
    }
    try {
      on_frame(found.frame, connection->Peer());
    } catch (...) {
      Close(connection);
    }
    // The handler's own answer may have found the connection broken.
    if (connection->Closed()) return false;
  }
}

void Dc09Server::Impl::ReceiveDatagrams() {
  for (int i = 0; i < kDatagramBatch; ++i) {
    sockaddr_in source{};
    socklen_t size = sizeof source;
    const ssize_t got = ::recvfrom(udp_fd, buffer.data(), buffer.size(), 0,
                                   reinterpret_cast<sockaddr*>(&source), &size);
    if (got < 0) {
      if (errno == EINTR) continue;
      return;
    }
    const std::optional<dc09::Frame> frame =
        dc09::FrameOfDatagram({buffer.data(), static_cast<std::size_t>(got)});
    if (!frame) continue;
    // A flood comes from few sources: the text is made again only for a new one.
    if (udp_peer.text.empty() || source.sin_addr.s_addr != udp_peer.udp_source.sin_addr.s_addr ||
        source.sin_port != udp_peer.udp_source.sin_port) {
      udp_peer.udp_source = source;
      udp_peer.text = TextOf(source, "udp");
    }
    try {
      on_frame(*frame, udp_peer);
    } catch (...) {
      // A datagram has no connection to close: it is dropped.
    }
  }
}

void Dc09Server::Impl::Deliver(Transport transport, std::int64_t number, const sockaddr_in& source,
                               std::string_view reply) {
  if (transport == Transport::kUdp) {
    // A reply the socket cannot take now is lost, as a datagram may be anyway.
    if (!reply.empty()) {
      ::sendto(udp_fd, reply.data(), reply.size(), MSG_DONTWAIT | MSG_NOSIGNAL,
               reinterpret_cast<const sockaddr*>(&source), sizeof source);
    }
    return;
  }
  const auto found = by_number.find(number);
  if (found == by_number.end()) return;  // the connection has gone
  const Connections::iterator connection = found->second;
  connection->CountAnswer();
  if (!reply.empty() && connection->Send(reply) == Dc09Connection::Output::kFailed) {
    return Close(connection);
  }
  Watch(connection);
  CloseIfFinished(connection);
}

void Dc09Server::Impl::Watch(Connections::iterator connection) {
  const std::uint32_t wanted = (connection->InputEnded() ? 0u : std::uint32_t{EPOLLIN}) |
                               (connection->OutputWaiting() ? std::uint32_t{EPOLLOUT} : 0u);
  if (wanted == connection->Watched()) return;
  epoll_event event{};
  event.events = wanted;
  event.data.u64 = static_cast<std::uint64_t>(connection->Peer().connection);
  if (::epoll_ctl(epoll_fd, EPOLL_CTL_MOD, connection->Fd(), &event) != 0) {
    return Close(connection);
  }
  connection->SetWatched(wanted);
}

void Dc09Server::Impl::CloseIfFinished(Connections::iterator connection) {
  if (connection->Finished()) Close(connection);
}

void Dc09Server::Impl::Close(Connections::iterator connection) {
  if (connection->Closed()) return;
  // The count drops before the socket closes, so a peer that sees the close never finds the
  // connection still counted. Closing the socket takes it out of the epoll set; the object
  // stays until the end of this turn, for the calls still using it.
  by_number.erase(connection->Peer().connection);
  closed.splice(closed.end(), by_silence, connection);
  connection_count = static_cast<int>(by_silence.size());
  connection->Close();
}

void Dc09Server::Impl::CloseIdle(Clock::time_point now) {
  while (!by_silence.empty() && by_silence.front().LastReceived() + limits.idle <= now) {
    Close(by_silence.begin());
  }
}

int Dc09Server::Impl::WaitMs(Clock::time_point now) const {
  std::optional<Clock::time_point> due = accept_resumes;
  if (!by_silence.empty()) {
    const Clock::time_point idle_at = by_silence.front().LastReceived() + limits.idle;
    if (!due || idle_at < *due) due = idle_at;
  }
  if (!due) return -1;
  if (*due <= now) return 0;
  // Rounded up: a wake a little early would find nothing due and wait again at once.
  const auto ms = std::chrono::ceil<std::chrono::milliseconds>(*due - now).count();
  return static_cast<int>(std::min<decltype(ms)>(ms, INT_MAX));
}

void Dc09Server::Impl::SetListening(bool on) {
  epoll_event event{};
  event.events = on ? std::uint32_t{EPOLLIN} : 0u;
  event.data.u64 = kListenerToken;
  ::epoll_ctl(epoll_fd, EPOLL_CTL_MOD, listen_fd, &event);
  if (on) accept_resumes.reset();
}

Dc09Server::Dc09Server(FrameHandler on_frame, Dc09Limits limits)
    : impl_(std::make_unique<Impl>(std::move(on_frame), limits)) {}

Dc09Server::~Dc09Server() { Stop(); }

void Dc09Server::Start(const std::string& address, int port) {
  Impl& impl = *impl_;
  std::lock_guard control(impl.control_mutex);
  if (impl.started) return;
  impl.Open(address, port);
  impl.stopping = false;
  {
    std::lock_guard lock(impl.posted_mutex);
    impl.taking_answers = true;
  }
  try {
    impl.loop = std::thread([&impl] { impl.Run(); });
  } catch (const std::system_error& error) {
    {
      std::lock_guard lock(impl.posted_mutex);
      impl.taking_answers = false;
    }
    impl.CloseAll();
    throw BindFailure("socket", address, port, error.what());
  }
  impl.started = true;
}

void Dc09Server::Stop() {
  Impl& impl = *impl_;
  std::lock_guard control(impl.control_mutex);
  if (!impl.started) return;
  {
    // From here on Answer neither queues nor touches the eventfd, which is about to close.
    std::lock_guard lock(impl.posted_mutex);
    impl.taking_answers = false;
    impl.posted.clear();
  }
  impl.stopping = true;
  impl.Wake();
  impl.loop.join();
  impl.CloseAll();
}

bool Dc09Server::Started() const { return impl_->started; }

int Dc09Server::LocalPort() const { return impl_->local_port; }

void Dc09Server::Answer(const Dc09Peer& peer, std::string reply) {
  Impl& impl = *impl_;
  if (loop_of_this_thread == &impl) {
    return impl.Deliver(peer.transport, peer.connection, peer.udp_source, reply);
  }
  std::lock_guard lock(impl.posted_mutex);
  if (!impl.taking_answers) return;
  // One wake serves every answer posted before the loop takes the queue.
  const bool wake = impl.posted.empty();
  impl.posted.push_back({peer.transport, peer.connection, peer.udp_source, std::move(reply)});
  if (wake) impl.Wake();
}

int Dc09Server::ConnectionCount() const { return impl_->connection_count; }

}  // namespace gateway
