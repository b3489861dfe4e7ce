#include "channels/server_stop.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <memory>
#include <stdexcept>
#include <thread>
#include <vector>

#include "fixtures/eventually.h"
#include "fixtures/loopback_client.h"
#include "frames/bytes.h"

namespace gateway {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr auto kPatience = 10s;

void Echo(TcpConnection& connection) {
  const std::string buffer = connection.Read();
  if (!buffer.empty()) connection.Write(BytesOf(buffer));
}

// Runs `work` aside and returns how long it took; a run that never ends fails the whole test
// binary at once, since the thread it hangs in holds what every teardown needs.
Clock::duration TimedOrFatal(const std::function<void()>& work) {
  std::packaged_task<Clock::duration()> task([&] {
    const auto start = Clock::now();
    work();
    return Clock::now() - start;
  });
  std::future<Clock::duration> done = task.get_future();
  std::thread(std::move(task)).detach();
  if (done.wait_for(kPatience) != std::future_status::ready) {
    std::fprintf(stderr, "the server's stop never ended\n");
    std::_Exit(1);
  }
  return done.get();
}

// The stop lets window events run while it works. Those events count the connection list (the
// supervision tick), and may start a second stop (a second click, a console failure handled
// meanwhile) while connections keep coming and going. Nothing may wait for the thread running
// the events: the inner stop returns at once, the outer one finishes the work.
TEST(ServerStop, StopStartedFromItsOwnEventsReturnsAndTheOuterEndsSoon) {
  TcpServer server({.on_connect = {}, .on_execute = Echo, .on_disconnect = {}});
  server.SetBinding("127.0.0.1", 0);
  server.Activate();
  const int port = server.LocalPort();
  std::vector<std::unique_ptr<LoopbackClient>> clients;
  for (int i = 0; i < 20; ++i) clients.push_back(std::make_unique<LoopbackClient>(port));
  ASSERT_TRUE(Eventually([&] { return server.ConnectionCount() == 20; }));

  std::jthread arrivals([port](std::stop_token stop) {
    while (!stop.stop_requested()) {
      try {
        LoopbackClient passing(port);
        passing.Send("5010 181234E13001005\x14");
      } catch (const std::runtime_error&) {
        // The server has stopped listening.
      }
      std::this_thread::sleep_for(1ms);
    }
  });

  ServerStop stop(server);
  int pumps = 0;
  int inner_pumps = 0;
  const Clock::duration elapsed = TimedOrFatal([&] {
    stop.Run([&] {
      ++pumps;
      server.ConnectionCount();
      std::this_thread::sleep_for(2ms);  // the events take a moment; connections arrive
      if (pumps == 3) stop.Run([&] { ++inner_pumps; });
    });
  });
  arrivals.request_stop();

  EXPECT_LT(elapsed, 1s);
  EXPECT_EQ(inner_pumps, 0);
  EXPECT_GE(pumps, 21);  // once before the walk, then before each connection
  EXPECT_FALSE(server.Active());
  for (auto& client : clients) EXPECT_TRUE(client->WaitClosed(kPatience));

  // Over, it can run again for the next Connect.
  server.Activate();
  LoopbackClient later(server.LocalPort());
  ASSERT_TRUE(Eventually([&] { return server.ConnectionCount() == 1; }));
  int later_pumps = 0;
  TimedOrFatal([&] { stop.Run([&] { ++later_pumps; }); });
  EXPECT_EQ(later_pumps, 2);
  EXPECT_FALSE(server.Active());
  EXPECT_TRUE(later.WaitClosed(kPatience));
}

}  // namespace
}  // namespace gateway
