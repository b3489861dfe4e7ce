// Supervision and link tests of the real gateway against a console on a pseudo-terminal: the
// object list as a station has it (written on Linux or copied from its Windows PC), fault and
// restore reports against the console simulator itself, and the link tests' period.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "e2e/child_process.h"
#include "e2e/console_sim_device.h"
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
const Bytes kFault1234 = {0x1E, 0x05, 0x02, 0xD1, 0x04, 0x01, 0x61, 0x03};
const Bytes kFault0427 = {0x1E, 0x05, 0x02, 0xAA, 0x01, 0x01, 0x61, 0x0A};

GatewayOptions OptionsFor(const std::string& port, const std::string& device) {
  GatewayOptions options;
  options.program = GATEWAY_PROGRAM;
  options.console_port = port;
  options.console_device = device;
  return options;
}

bool Received(const std::vector<FrameEntry>& frames, const Bytes& frame) {
  return std::any_of(frames.begin(), frames.end(),
                     [&](const FrameEntry& entry) { return entry.frame == frame; });
}

class SupervisionE2eTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!CanPlaceDevLinks()) GTEST_SKIP() << "needs root: the console is linked into /dev";
    DevLink::RemoveLeftovers();
  }
};

// Object 1234 has the limit "000" (due at the first connected tick) behind a name in Cyrillic
// letters, object 0427 a long one. Counted in bytes, the UTF-8 name would push the limit out of
// its place and 1234 would never be supervised.
TEST_F(SupervisionE2eTest, ObjectListInEitherEncodingSupervisesByCharacterPositions) {
  const std::vector<std::string> utf8 = {"Объекты станции", ":1234 склад      000",
                                         ":0427 киоск      180"};
  const std::vector<std::string> windows_1251 = {
      "\xCE\xE1\xFA\xE5\xEA\xF2\xFB \xF1\xF2\xE0\xED\xF6\xE8\xE8",
      ":1234 \xF1\xEA\xEB\xE0\xE4      000", ":0427 \xEA\xE8\xEE\xF1\xEA      180"};
  for (const auto* list : {&utf8, &windows_1251}) {
    SCOPED_TRACE(list == &utf8 ? "UTF-8" : "windows-1251");
    ScriptedConsole console(DevLink::UniqueName(), [](const Bytes&) { return Reply{}; });
    GatewayOptions options = OptionsFor(console.PortName(), console.SlavePath());
    options.object_list = *list;
    GatewayProcess gateway(options);
    EXPECT_TRUE(console.WaitUntil(
        [](const std::vector<FrameEntry>& frames) { return Received(frames, kFault1234); },
        kPatience))
        << "no fault report for the object with the limit 000";
    EXPECT_FALSE(Received(console.Frames(), kFault0427));
    EXPECT_EQ(gateway.Stop(), "");
  }
}

// A limit of 000 reaches its fault at once, and the fault stays until the object is heard; a
// message brings its restore (and, the object being at its limit again at once, a new fault).
// It used to send fault and restore in turn every second for as long as the gateway ran.
TEST_F(SupervisionE2eTest, AnObjectWithTheLimitZeroStaysInFaultUntilItIsHeard) {
  const Bytes kRestore0427 = {0x1E, 0x05, 0x02, 0xAA, 0x01, 0x01, 0x60, 0x54};
  ScriptedConsole console(DevLink::UniqueName(), [](const Bytes&) { return Reply{}; });
  GatewayOptions options = OptionsFor(console.PortName(), console.SlavePath());
  options.object_list = {":0427            000"};
  GatewayProcess gateway(options);
  const auto reports = [&] {
    std::vector<Bytes> frames;
    for (const FrameEntry& entry : console.Frames()) {
      if (entry.frame == kFault0427 || entry.frame == kRestore0427) frames.push_back(entry.frame);
    }
    return frames;
  };
  std::this_thread::sleep_for(10s);
  EXPECT_EQ(reports(), std::vector<Bytes>{kFault0427});
  EXPECT_EQ(SendOnFreshConnection(gateway.port(), ReceiverLine("0427", "E602", "01", "000"), 5s),
            kAck);
  EXPECT_TRUE(Eventually([&] { return reports().size() >= 3; }, kPatience));
  std::this_thread::sleep_for(3s);
  EXPECT_EQ(reports(), (std::vector<Bytes>{kFault0427, kRestore0427, kFault0427}));
  EXPECT_EQ(gateway.Stop(), "");
}

// One frame of the console simulator's record: its bytes and the reply it was given.
struct SimFrame {
  std::string bytes;
  std::string reply;
};

// The frames in console-sim's tab-separated record, in order.
std::vector<SimFrame> SimFrames(const std::filesystem::path& record) {
  std::vector<SimFrame> frames;
  std::ifstream file(record);
  std::string line;
  while (std::getline(file, line)) {
    std::vector<std::string> fields;
    std::istringstream columns(line);
    std::string field;
    while (std::getline(columns, field, '\t')) fields.push_back(field);
    if (fields.size() >= 9 && fields[0] != "time") frames.push_back({fields[1], fields[8]});
  }
  return frames;
}

// The console simulator answers frames in turn with 3 bytes, an acknowledgement and another. A
// link test answered with 3 bytes is followed by the second link-test frame, whose answer comes
// when no read waits for it; the report that came next used to read that answer together with
// its own acknowledgement (8 bytes) and was sent again although the console had taken it.
// Object 1234, whose limit 000 makes its fault due at once and whose messages make its restore
// due, must go from fault to restore and back exactly as the console acknowledges: an
// acknowledged report is never sent again, an unacknowledged one is.
TEST_F(SupervisionE2eTest, ConsoleSimulatorsAcknowledgementsDecideEveryReport) {
  TempDir folder;
  const std::string link = DevLink::UniqueName();
  ChildOptions launch;
  launch.argv = {CONSOLE_SIM_PROGRAM, "--link=/dev/" + link, "--reply=short,ack,ack",
                 "--format=tsv"};
  launch.output = folder / "console.tsv";
  ChildProcess console(launch);
  const std::string device = WaitForConsoleSimDevice(folder / "console.tsv", kPatience);
  ASSERT_FALSE(device.empty()) << "console-sim did not say its device";
  GatewayOptions options = OptionsFor(link, device);
  options.object_list = {":1234            000"};
  options.heartbeat_period = "700";
  GatewayProcess gateway(options);
  // A message from 1234 every 1.5 s (a code without a console event, so that the console's
  // answers go to the reports and the link tests alone).
  const auto end = Clock::now() + 12s;
  while (Clock::now() < end) {
    SendOnFreshConnection(gateway.port(), ReceiverLine("1234", "E602", "01", "000"), 1s);
    std::this_thread::sleep_for(1500ms);
  }
  EXPECT_EQ(gateway.Stop(), "");
  console.Stop();

  const std::string fault = HexPairs(kFault1234);
  const std::string restore = "1E 05 02 D1 04 01 60 5D";
  std::vector<SimFrame> reports;
  int link_tests = 0;
  for (const SimFrame& frame : SimFrames(folder / "console.tsv")) {
    if (frame.bytes == fault || frame.bytes == restore) reports.push_back(frame);
    if (frame.bytes == "1E 01 01 24") ++link_tests;
  }
  ASSERT_GE(reports.size(), 6u);
  EXPECT_GE(link_tests, 8);
  EXPECT_EQ(reports.front().bytes, fault);
  for (std::size_t i = 1; i < reports.size(); ++i) {
    SCOPED_TRACE("report " + std::to_string(i) + " after " + reports[i - 1].bytes + " -> " +
                 reports[i - 1].reply);
    const bool acknowledged = reports[i - 1].reply == "ack";
    const std::string& other = reports[i - 1].bytes == fault ? restore : fault;
    EXPECT_EQ(reports[i].bytes, acknowledged ? other : reports[i - 1].bytes);
  }
}

// The link tests go out at their period to within a few milliseconds, not at a rounded one (a
// timer that may round its time to the whole second sent them 11.0 s apart).
TEST_F(SupervisionE2eTest, LinkTestsComeAtTheirPeriod) {
  ScriptedConsole console(DevLink::UniqueName(), [](const Bytes&) { return Reply{}; });
  GatewayOptions options = OptionsFor(console.PortName(), console.SlavePath());
  options.heartbeat_period = "11234";
  GatewayProcess gateway(options);
  const auto link_tests = [&] {
    std::vector<Clock::time_point> times;
    for (const FrameEntry& entry : console.Frames()) {
      if (IsLinkTestFrame(entry.frame)) times.push_back(entry.received);
    }
    return times;
  };
  // The first comes 3 s after the start and sets the period for the next.
  ASSERT_TRUE(Eventually([&] { return link_tests().size() >= 2; }, 30s));
  const std::vector<Clock::time_point> times = link_tests();
  const double period_ms = std::chrono::duration<double, std::milli>(times[1] - times[0]).count();
  EXPECT_NEAR(period_ms, 11234.0, 100.0);
  EXPECT_EQ(gateway.Stop(), "");
}

}  // namespace
}  // namespace gateway::e2e
