// Alarms first: the real gateway, with routine reports from many communicators waiting for the
// console link, serves an alarm that comes behind them before them.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "e2e/dev_link.h"
#include "e2e/gateway_process.h"
#include "e2e/scripted_console.h"
#include "e2e/station.h"
#include "frames/bytes.h"

namespace gateway::e2e {
namespace {

using namespace std::chrono_literals;

constexpr int kRoutine = 40;

TEST(AlarmPriorityE2eTest, AlarmBehindABurstOfRoutineReportsIsAcknowledgedBeforeThem) {
  if (!CanPlaceDevLinks()) GTEST_SKIP() << "needs root: the console is linked into /dev";
  DevLink::RemoveLeftovers();
  ScriptedConsole console(DevLink::UniqueName(), [](const Bytes&) { return Reply{}; });
  GatewayOptions options;
  options.program = GATEWAY_PROGRAM;
  options.console_port = console.PortName();
  options.console_device = console.SlavePath();
  GatewayProcess gateway(options);

  std::vector<std::unique_ptr<Peer>> peers;
  for (int i = 0; i <= kRoutine; ++i) peers.push_back(std::make_unique<Peer>(gateway.port()));
  std::this_thread::sleep_for(200ms);  // every connection accepted and waiting for its buffer

  std::mutex mutex;
  std::vector<std::pair<Clock::time_point, int>> acknowledged;  // when, and which peer
  {
    std::vector<std::jthread> waits;
    for (int i = 0; i <= kRoutine; ++i) {
      // The openings of the hour on the first peers, then the alarm on the last.
      char account[8];
      std::snprintf(account, sizeof account, "%04d", i + 1);
      const std::string line = i < kRoutine ? ReceiverLine(account, "E401", "01", "003")
                                            : ReceiverLine(account, "E130", "01", "005");
      ASSERT_TRUE(peers[i]->Send(line));
      waits.emplace_back([&, i] {
        bool closed = false;
        const std::string reply = peers[i]->AwaitReply(30s, closed);
        if (reply != "\x06") return;
        std::lock_guard lock(mutex);
        acknowledged.emplace_back(Clock::now(), i);
      });
    }
  }
  ASSERT_EQ(acknowledged.size(), static_cast<std::size_t>(kRoutine + 1)) << "not all answered";
  std::sort(acknowledged.begin(), acknowledged.end());
  const auto alarm = std::find_if(acknowledged.begin(), acknowledged.end(),
                                  [](const auto& entry) { return entry.second == kRoutine; });
  const auto routine_before = alarm - acknowledged.begin();
  std::printf("the alarm was acknowledged after %td of %d routine reports sent before it\n",
              routine_before, kRoutine);
  // At most the exchanges already under way or begun before the alarm's buffer was read.
  EXPECT_LE(routine_before, 3);
  EXPECT_EQ(gateway.Stop(), "");
}

}  // namespace
}  // namespace gateway::e2e
