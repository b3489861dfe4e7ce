// The service stopped and started again, as an upgrade, a reboot or the watchdog does it: the
// supervision goes on from what its journal knew. An object's silence counts from its last
// message, the time the gateway was stopped included; a fault the console took is not sent
// again, and its restore comes when the object is heard (or at once when it was heard before the
// stop). Without a journal each start counts from zero, as it always did.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "e2e/child_process.h"
#include "e2e/dev_link.h"
#include "e2e/gateway_process.h"
#include "e2e/scripted_console.h"
#include "e2e/station.h"
#include "fixtures/temp_dir.h"
#include "frames/bytes.h"

namespace gateway::e2e {
namespace {

using namespace std::chrono_literals;

constexpr auto kPatience = 20s;
const Bytes kFault0427 = {0x1E, 0x05, 0x02, 0xAA, 0x01, 0x01, 0x61, 0x0A};
const Bytes kRestore0427 = {0x1E, 0x05, 0x02, 0xAA, 0x01, 0x01, 0x60, 0x54};

double SecondsBetween(Clock::time_point from, Clock::time_point to) {
  return std::chrono::duration<double>(to - from).count();
}

std::size_t CountOf(const std::string& text, const std::string& part) {
  std::size_t count = 0;
  for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) {
    ++count;
  }
  return count;
}

class SupervisionRestartE2eTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!CanPlaceDevLinks()) GTEST_SKIP() << "needs root: the console is linked into /dev";
    DevLink::RemoveLeftovers();
    console_ = std::make_unique<ScriptedConsole>(DevLink::UniqueName(), [this](const Bytes& frame) {
      return refuse_restores_ && frame == kRestore0427 ? Reply{ReplyKind::kNone} : Reply{};
    });
  }

  // The service on this test's console with the object list `objects`, keeping its journal at
  // `journal` (the same file from one start to the next).
  std::unique_ptr<GatewayProcess> StartService(const std::vector<std::string>& objects,
                                               const std::filesystem::path& journal) {
    GatewayOptions options;
    options.program = GATEWAY_PROGRAM;
    options.console_port = console_->PortName();
    options.console_device = console_->SlavePath();
    options.object_list = objects;
    options.arguments = {"--journal", journal.string()};
    RunAsService(options);
    return std::make_unique<GatewayProcess>(options);
  }

  // Ends `gateway` with SIGTERM as systemd does, checking that it ended cleanly.
  static void StopService(std::unique_ptr<GatewayProcess>& gateway) {
    const int status = gateway->Terminate(10s);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << DescribeWaitStatus(status);
    for (const std::string& report : gateway->SanitizerReports()) ADD_FAILURE() << report;
    gateway.reset();
  }

  // The fault and restore frames of 0427 that reached the console after `since`, in order.
  std::vector<FrameEntry> Reports(Clock::time_point since = {}) const {
    std::vector<FrameEntry> reports;
    for (const FrameEntry& entry : console_->Frames()) {
      if ((entry.frame == kFault0427 || entry.frame == kRestore0427) && entry.received > since) {
        reports.push_back(entry);
      }
    }
    return reports;
  }
  static std::vector<Bytes> FramesOf(const std::vector<FrameEntry>& entries) {
    std::vector<Bytes> frames;
    for (const FrameEntry& entry : entries) frames.push_back(entry.frame);
    return frames;
  }

  // An alarm from 0427: an event frame that the console acknowledges, whether or not a link
  // test has passed yet.
  static std::string Hear0427(const GatewayProcess& gateway) {
    return SendOnFreshConnection(gateway.port(), ReceiverLine("0427", "E130", "01", "005"), 5s);
  }

  TempDir folder_;
  const std::filesystem::path journal_ = folder_ / "journal.sqlite";
  std::atomic<bool> refuse_restores_{false};
  std::unique_ptr<ScriptedConsole> console_;
};

// An object with a one-minute limit is heard, and the service is stopped 40 s later and started
// again: its fault comes about a minute after the message, not a minute after the restart.
TEST_F(SupervisionRestartE2eTest, SilenceCountsFromTheLastMessageAcrossTheRestart) {
  std::unique_ptr<GatewayProcess> gateway = StartService({":0427            001"}, journal_);
  ASSERT_EQ(Hear0427(*gateway), kAck);
  const Clock::time_point heard = Clock::now();
  std::this_thread::sleep_for(40s);
  StopService(gateway);
  EXPECT_TRUE(Reports().empty()) << "a fault before its limit";

  const Clock::time_point restarted = Clock::now();
  gateway = StartService({":0427            001"}, journal_);
  ASSERT_TRUE(Eventually([&] { return !Reports().empty(); }, 90s)) << gateway->Output();
  const Clock::time_point fault = Reports().front().received;
  EXPECT_EQ(Reports().front().frame, kFault0427);
  // A second or two past the minute (the counter moves at whole ticks); counted from the
  // restart it would have come some 100 s after the message.
  EXPECT_GT(SecondsBetween(heard, fault), 57.0);
  EXPECT_LT(SecondsBetween(heard, fault), 80.0);
  EXPECT_LT(SecondsBetween(restarted, fault), 40.0);
  const std::string output = gateway->Output();
  EXPECT_EQ(
      CountOf(output, "supervision from the journal: 1 of 1 objects heard before, 0 in fault"), 1u)
      << output;
  StopService(gateway);
}

// An object in fault before the restart (the limit 000 puts it there at the first tick) gets no
// second fault frame after it; its restore goes out when it is heard, and then, its limit being
// 000, its fault again as always.
TEST_F(SupervisionRestartE2eTest, AFaultTheConsoleTookIsNotSentAgainAndItsRestoreComesWhenHeard) {
  std::unique_ptr<GatewayProcess> gateway = StartService({":0427            000"}, journal_);
  ASSERT_TRUE(Eventually([&] { return !Reports().empty(); }, kPatience));
  std::this_thread::sleep_for(2s);
  EXPECT_EQ(FramesOf(Reports()), std::vector<Bytes>{kFault0427});
  StopService(gateway);

  const Clock::time_point restarted = Clock::now();
  gateway = StartService({":0427            000"}, journal_);
  const CommandResult status =
      RunCommand({ZORVAN_CTL_PROGRAM, "--control", gateway->ControlPath(), "status"}, kPatience);
  EXPECT_NE(status.output.find("faults: 0427"), std::string::npos) << status.output;
  std::this_thread::sleep_for(8s);
  EXPECT_TRUE(Reports(restarted).empty()) << "the fault was sent again";
  EXPECT_EQ(CountOf(gateway->Output(), "1 in fault"), 1u) << gateway->Output();

  const Clock::time_point heard = Clock::now();
  ASSERT_EQ(Hear0427(*gateway), kAck);
  EXPECT_TRUE(Eventually([&] { return Reports(heard).size() >= 2; }, kPatience));
  std::this_thread::sleep_for(2s);
  EXPECT_EQ(FramesOf(Reports(restarted)), (std::vector<Bytes>{kRestore0427, kFault0427}));
  StopService(gateway);
}

// The object was heard after its fault, but the console took none of its restores before the
// stop: the restore goes out at the next start without waiting for another message.
TEST_F(SupervisionRestartE2eTest, ARestoreTheConsoleDidNotTakeGoesOutAtTheNextStart) {
  std::unique_ptr<GatewayProcess> gateway = StartService({":0427            000"}, journal_);
  ASSERT_TRUE(Eventually([&] { return !Reports().empty(); }, kPatience));
  refuse_restores_ = true;
  const Clock::time_point heard = Clock::now();
  ASSERT_EQ(Hear0427(*gateway), kAck);
  ASSERT_TRUE(Eventually([&] { return !Reports(heard).empty(); }, kPatience));
  EXPECT_EQ(Reports(heard).front().frame, kRestore0427);
  StopService(gateway);

  refuse_restores_ = false;
  const Clock::time_point restarted = Clock::now();
  gateway = StartService({":0427            000"}, journal_);
  EXPECT_TRUE(Eventually([&] { return Reports(restarted).size() >= 2; }, kPatience))
      << gateway->Output();
  EXPECT_EQ(FramesOf(Reports(restarted)), (std::vector<Bytes>{kRestore0427, kFault0427}));
  StopService(gateway);
}

// A journal that cannot be opened (a file stands where its folder should be): each start counts
// from zero as before, so the limit 000 sends the fault again, and the log says why, once.
TEST_F(SupervisionRestartE2eTest, WithoutAJournalEachStartCountsFromZero) {
  std::ofstream(folder_ / "state") << "not a folder";
  const std::filesystem::path unreadable = folder_ / "state" / "journal.sqlite";
  for (int start = 1; start <= 2; ++start) {
    SCOPED_TRACE("start " + std::to_string(start));
    const Clock::time_point started = Clock::now();
    std::unique_ptr<GatewayProcess> gateway = StartService({":0427            000"}, unreadable);
    EXPECT_TRUE(Eventually([&] { return !Reports(started).empty(); }, kPatience));
    EXPECT_EQ(FramesOf(Reports(started)), std::vector<Bytes>{kFault0427});
    const std::string output = gateway->Output();
    EXPECT_EQ(CountOf(output, "supervision starts from zero: journal " + unreadable.string()), 1u)
        << output;
    StopService(gateway);
  }
}

}  // namespace
}  // namespace gateway::e2e
