// The DC-09 port's figures, in-process on loopback: a NULL flood over UDP answered from inside
// the frame handler (the loop's processor time a datagram, and whether 20,000 a second fit in
// one core), and what 5,000 idle TCP connections cost (the loop's processor time while they
// idle, and memory a connection).
#include <netinet/in.h>
#include <poll.h>
#include <pthread.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "channels/dc09_server.h"
#include "dc09/frame.h"
#include "fixtures/eventually.h"
#include "fixtures/loopback_client.h"

namespace gateway {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr double kFloodTarget = 20000;  // datagrams a second, on one core
constexpr auto kFloodTime = 3s;
constexpr int kIdleConnections = 5000;
constexpr auto kIdleTime = 3s;

const char* Verdict(bool met) { return met ? "met" : "MISSED"; }

// The processor time of the server's loop thread, which the handler makes known.
class LoopClock {
 public:
  void CaptureHere() {
    clockid_t id;
    if (!captured_ && pthread_getcpuclockid(pthread_self(), &id) == 0) {
      id_ = id;
      captured_ = true;
    }
  }
  double Seconds() const {
    timespec now{};
    if (!captured_ || ::clock_gettime(id_, &now) != 0) return 0;
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
  }

 private:
  std::atomic<clockid_t> id_{0};
  std::atomic<bool> captured_{false};
};

std::size_t ResidentBytes() {
  std::ifstream statm("/proc/self/statm");
  std::size_t size = 0;
  std::size_t resident = 0;
  statm >> size >> resident;
  return resident * static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
}

sockaddr_in Loopback(int port) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(static_cast<std::uint16_t>(port));
  return address;
}

void Flood() {
  LoopClock loop_clock;
  std::unique_ptr<Dc09Server> server;
  server = std::make_unique<Dc09Server>([&](const dc09::Frame&, const Dc09Peer& peer) {
    loop_clock.CaptureHere();
    // The reply's bytes as the decision would give them for a NULL.
    server->Answer(peer, dc09::FrameOf(R"("ACK"0001R0L0#1234[])", dc09::CrcForm::kHex));
  });
  server->Start("127.0.0.1", 0);

  const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  const int receive_buffer = 4 * 1024 * 1024;
  ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &receive_buffer, sizeof receive_buffer);
  const sockaddr_in to = Loopback(server->LocalPort());
  const std::string null = dc09::FrameOf(R"("NULL"0001R0L0#1234[])", dc09::CrcForm::kHex);

  std::atomic<bool> sending{true};
  std::atomic<long> replies{0};
  std::thread receiver([&] {
    char buffer[512];
    for (;;) {
      pollfd watched{fd, POLLIN, 0};
      if (::poll(&watched, 1, 200) <= 0) {
        if (!sending) return;
        continue;
      }
      while (::recv(fd, buffer, sizeof buffer, MSG_DONTWAIT) > 0) ++replies;
    }
  });

  // One first, so that the loop's clock is known before the count starts.
  ::sendto(fd, null.data(), null.size(), 0, reinterpret_cast<const sockaddr*>(&to), sizeof to);
  Eventually([&] { return replies == 1; }, 5s);
  replies = 0;

  // Paced in steps of a millisecond, as a crowd of panels sends.
  const auto start = Clock::now();
  const double loop_before = loop_clock.Seconds();
  long sent = 0;
  const auto step = 1ms;
  const long per_step = static_cast<long>(kFloodTarget / 1000);
  for (auto next = start; Clock::now() - start < kFloodTime; next += step) {
    for (long i = 0; i < per_step; ++i) {
      ::sendto(fd, null.data(), null.size(), 0, reinterpret_cast<const sockaddr*>(&to), sizeof to);
      ++sent;
    }
    std::this_thread::sleep_until(next + step);
  }
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  Eventually([&] { return replies >= sent; }, 2s);
  const double loop_seconds = loop_clock.Seconds() - loop_before;
  sending = false;
  receiver.join();
  server->Stop();
  ::close(fd);

  const double share = loop_seconds / seconds;
  const double per_datagram_us = sent > 0 ? loop_seconds * 1e6 / static_cast<double>(sent) : 0;
  std::printf("UDP NULL flood, answered from the handler\n");
  std::printf("  sent %ld at %.0f/s, answered %ld (%.2f%%)\n", sent,
              static_cast<double>(sent) / seconds, replies.load(),
              100.0 * static_cast<double>(replies) / static_cast<double>(sent));
  std::printf("  loop thread: %.1f%% of a core, %.2f us a datagram (about %.0f/s on one core)\n",
              100 * share, per_datagram_us, per_datagram_us > 0 ? 1e6 / per_datagram_us : 0);
  std::printf("  target %.0f/s within one core: %s\n", kFloodTarget,
              Verdict(share < 1.0 && replies >= sent * 99 / 100));
}

void IdleConnections() {
  rlimit limit{};
  ::getrlimit(RLIMIT_NOFILE, &limit);
  limit.rlim_cur = limit.rlim_max;
  ::setrlimit(RLIMIT_NOFILE, &limit);

  LoopClock loop_clock;
  std::unique_ptr<Dc09Server> server;
  server = std::make_unique<Dc09Server>([&](const dc09::Frame& frame, const Dc09Peer& peer) {
    loop_clock.CaptureHere();
    server->Answer(peer, std::string(frame.Body()));
  });
  server->Start("127.0.0.1", 0);
  const std::string null = dc09::FrameOf(R"("NULL"0001R0L0#1234[])", dc09::CrcForm::kHex);

  const std::size_t memory_before = ResidentBytes();
  std::vector<std::unique_ptr<LoopbackClient>> clients;
  clients.reserve(kIdleConnections);
  for (int i = 0; i < kIdleConnections; ++i) {
    clients.push_back(std::make_unique<LoopbackClient>(server->LocalPort()));
    // One message each, so that every connection's state has been used once.
    clients.back()->Send(null);
  }
  for (const auto& client : clients) client->Receive(1, 5s);
  Eventually([&] { return server->ConnectionCount() == kIdleConnections; }, 20s);
  const std::size_t memory_after = ResidentBytes();

  const double loop_before = loop_clock.Seconds();
  std::this_thread::sleep_for(kIdleTime);
  const double loop_idle = loop_clock.Seconds() - loop_before;
  const int live = server->ConnectionCount();
  server->Stop();

  std::printf("%d idle TCP connections (%d live)\n", kIdleConnections, live);
  std::printf(
      "  loop thread while idle: %.3f ms of processor time in %lld s\n", loop_idle * 1e3,
      static_cast<long long>(std::chrono::duration_cast<std::chrono::seconds>(kIdleTime).count()));
  std::printf("  process memory: %.0f bytes a connection (server and client side)\n",
              static_cast<double>(memory_after - memory_before) / kIdleConnections);
  std::printf("  nearly no processor time while idle (< 10 ms): %s\n",
              Verdict(live == kIdleConnections && loop_idle < 0.010));
}

}  // namespace
}  // namespace gateway

int main() {
  gateway::Flood();
  gateway::IdleConnections();
  return 0;
}
