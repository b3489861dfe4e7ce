// Zorvan_Server --service driven from outside, with no display: it relays, answers zorvan-ctl,
// comes back by itself when its console returns, stops cleanly on SIGTERM, and tells systemd
// (a notify socket of the test's own) that it is ready and that its main thread runs.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "e2e/child_process.h"
#include "e2e/console_sim_device.h"
#include "e2e/dev_link.h"
#include "e2e/gateway_process.h"
#include "e2e/scripted_console.h"
#include "e2e/station.h"
#include "fixtures/notify_socket.h"
#include "fixtures/temp_dir.h"

namespace gateway::e2e {
namespace {

using namespace std::chrono_literals;

constexpr auto kPatience = 20s;
// Without a display: the service needs none, and the window's plugin must not be loaded.
const std::vector<std::string> kNoDisplay = {"DISPLAY=", "WAYLAND_DISPLAY="};

std::string Line(const char* account) { return ReceiverLine(account, "E130", "01", "005"); }

TEST(ServiceCommandLineTest, HelpAndVersionNeedNoDisplay) {
  std::vector<std::string> environment = kNoDisplay;
  environment.push_back("QT_QPA_PLATFORM=");
  const CommandResult help = RunCommand({GATEWAY_PROGRAM, "--help"}, kPatience, environment);
  EXPECT_EQ(help.exit_code, 0) << help.output;
  EXPECT_NE(help.output.find("--service"), std::string::npos) << help.output;
  const CommandResult version = RunCommand({GATEWAY_PROGRAM, "--version"}, kPatience, environment);
  EXPECT_EQ(version.exit_code, 0);
  EXPECT_EQ(version.output, "Zorvan_Server 6.0\n");
  // A misspelt option, and kept days that would reach back before 1970.
  for (const std::vector<std::string>& line :
       {std::vector<std::string>{GATEWAY_PROGRAM, "--servce"},
        std::vector<std::string>{GATEWAY_PROGRAM, "--service", "--journal-days", "999999999"}}) {
    const CommandResult wrong = RunCommand(line, kPatience, environment);
    EXPECT_EQ(wrong.exit_code, 2) << line.back() << ": " << wrong.output;
  }
}

// Whether the process catches `signal` (its handler is installed), from /proc.
bool Catches(pid_t pid, int signal) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("SigCgt:", 0) == 0) {
      return (std::stoull(line.substr(7), nullptr, 16) >> (signal - 1)) & 1;
    }
  }
  return false;
}

// A stop that comes while the start-up still runs events (here: while a long object list loads)
// ends the service there: it must not go on to start an event loop that nothing ends any more.
TEST(ServiceStartUpTest, AStopDuringTheStartUpEndsIt) {
  TempDir folder;
  std::filesystem::create_directories(folder / "work");
  {
    std::ofstream list(folder / "work" / "Zorvan_Server.txt");
    list << "Objects under supervision\n";
    for (int line = 0; line < 200000; ++line) list << ":9000            FFF\n";
  }
  ChildOptions launch;
  launch.argv = {GATEWAY_PROGRAM, "--service",
                 "--journal",     (folder / "journal.sqlite").string(),
                 "--control",     (folder / "control").string()};
  launch.environment = kNoDisplay;
  launch.environment.push_back("XDG_CONFIG_HOME=" + (folder / "config").string());
  launch.working_folder = folder / "work";
  launch.output = folder / "output.log";
  ChildProcess service(launch);
  // As soon as it catches the signal: before that, SIGTERM would simply end it.
  ASSERT_TRUE(Eventually([&] { return Catches(service.pid(), SIGTERM); }, kPatience));
  ASSERT_EQ(::kill(service.pid(), SIGTERM), 0);
  const bool ended = service.WaitExit(6s);
  std::string log;
  std::getline(std::ifstream(folder / "output.log"), log, '\0');
  ASSERT_TRUE(ended) << "the service went on after the stop:\n" << log;
  const int status = *service.WaitStatus();
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << DescribeWaitStatus(status);
  EXPECT_NE(log.find("<5>stopped"), std::string::npos) << log;
}

class ServiceE2eTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!CanPlaceDevLinks()) GTEST_SKIP() << "needs root: the console is linked into /dev";
    DevLink::RemoveLeftovers();
    link_ = DevLink::UniqueName();
    console_ = std::make_unique<ScriptedConsole>(link_, [](const Bytes&) { return Reply{}; });
  }

  void TearDown() override {
    if (!gateway_) return;
    for (const std::string& report : gateway_->SanitizerReports()) ADD_FAILURE() << report;
  }

  void StartService(std::vector<std::string> environment = {},
                    std::vector<std::string> object_list = {}) {
    GatewayOptions options;
    options.program = GATEWAY_PROGRAM;
    options.console_port = console_->PortName();
    options.console_device = console_->SlavePath();
    options.heartbeat_period = "1000";
    options.environment = std::move(environment);
    if (!object_list.empty()) options.object_list = std::move(object_list);
    RunAsService(options);
    gateway_ = std::make_unique<GatewayProcess>(options);
  }

  // zorvan-ctl with `arguments`, asking this test's gateway.
  CommandResult Ctl(std::vector<std::string> arguments) {
    arguments.insert(arguments.begin(), {ZORVAN_CTL_PROGRAM, "--control", gateway_->ControlPath()});
    return RunCommand(arguments, kPatience);
  }

  std::string Send(const std::string& line, std::chrono::milliseconds limit = 5s) {
    return SendOnFreshConnection(gateway_->port(), line, limit);
  }

  std::string link_;
  std::unique_ptr<ScriptedConsole> console_;
  std::unique_ptr<GatewayProcess> gateway_;
};

TEST_F(ServiceE2eTest, RelaysAndAnswersZorvanCtl) {
  StartService();
  EXPECT_EQ(Send(Line("1234")), kAck);

  Peer idle(gateway_->port());
  // The connection counted by a supervision tick, a link test passed (3 s after the start).
  ASSERT_TRUE(Eventually(
      [&] {
        const std::string output = Ctl({"status"}).output;
        return output.find("connections: 1\n") != std::string::npos &&
               output.find("link-test: passed ") != std::string::npos;
      },
      kPatience));
  const CommandResult status = Ctl({"status"});
  EXPECT_EQ(status.exit_code, 0);
  EXPECT_NE(status.output.find("connected: yes\n"), std::string::npos) << status.output;
  EXPECT_NE(status.output.find("console: " + console_->PortName() + " 9600\n"), std::string::npos)
      << status.output;
  EXPECT_NE(status.output.find("listening: 127.0.0.1:" + std::to_string(gateway_->port()) + "\n"),
            std::string::npos)
      << status.output;
  EXPECT_NE(status.output.find("link-test: passed "), std::string::npos) << status.output;
  EXPECT_NE(status.output.find("answering: yes\n"), std::string::npos) << status.output;
  const CommandResult json = Ctl({"status", "--json"});
  EXPECT_EQ(json.output.rfind("{\"connected\":true,", 0), 0u) << json.output;

  const CommandResult refused = Ctl({"poll", "427"});
  EXPECT_EQ(refused.exit_code, 1);
  EXPECT_NE(refused.output.find("Номер об`єкту повинен бути 4-х значним!"), std::string::npos)
      << refused.output;
  EXPECT_EQ(Ctl({"poll", "0427"}).exit_code, 0);
  EXPECT_EQ(Send(Line("1234")), kAck);
  EXPECT_EQ(Send(Line("0427")), kPollReply);
  EXPECT_EQ(Send(Line("0427")), kAck);  // consumed: the next is acknowledged
  EXPECT_NE(Ctl({"status"}).output.find("poll: none\n"), std::string::npos);

  EXPECT_EQ(Ctl({"disconnect"}).output, "disconnected\n");
  EXPECT_FALSE(gateway_->Listening());
  EXPECT_EQ(Ctl({"connect"}).output, "connected\n");
  EXPECT_TRUE(gateway_->Listening());
  EXPECT_EQ(Send(Line("1234")), kAck);
}

// Clients that connect to the control socket and say nothing take its places for a moment only,
// and zorvan-ctl meanwhile hears that the gateway is busy, not that it cannot be reached.
TEST_F(ServiceE2eTest, SilentControlClientsMakeItBusyForAMomentNotDead) {
  StartService();
  std::vector<int> silent;
  for (int i = 0; i < 8; ++i) {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, gateway_->ControlPath().c_str(), sizeof address.sun_path - 1);
    ASSERT_EQ(::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
    silent.push_back(fd);
  }
  std::this_thread::sleep_for(100ms);  // the eight are being served
  const CommandResult busy = Ctl({"status"});
  EXPECT_EQ(busy.exit_code, 1);
  EXPECT_EQ(busy.output, "zorvan-ctl: the gateway is busy; try again\n");
  // The silent ones are dropped after a second, the places free again.
  ASSERT_TRUE(Eventually([&] { return Ctl({"status"}).exit_code == 0; }, 3s));
  for (const int fd : silent) ::close(fd);
}

TEST_F(ServiceE2eTest, ComesBackByItselfWhenTheConsoleReturns) {
  StartService();
  EXPECT_EQ(Send(Line("1234")), kAck);
  console_->VanishNow();
  // The next exchange on the console meets the hung-up line: nothing is acknowledged.
  EXPECT_NE(Send(Line("1234"), 2s), kAck);
  ASSERT_TRUE(Eventually([&] { return !gateway_->Listening(); }, kPatience)) << gateway_->Output();

  console_.reset();  // its link goes with it
  console_ = std::make_unique<ScriptedConsole>(link_, [](const Bytes&) { return Reply{}; });
  const auto back = Clock::now();
  bool relayed = false;
  while (!relayed && Clock::now() - back < 15s) {
    relayed = Send(Line("1234"), 1s) == kAck;
    if (!relayed) std::this_thread::sleep_for(200ms);
  }
  const double seconds = std::chrono::duration<double>(Clock::now() - back).count();
  EXPECT_TRUE(relayed) << gateway_->Output();
  EXPECT_LE(seconds, 6.0) << "relayed again only " << seconds << " s after the console returned";
  const std::string log = gateway_->Output();
  EXPECT_NE(log.find("<3>the console failed"), std::string::npos) << log;
  EXPECT_NE(log.find("<5>connected again after"), std::string::npos) << log;
}

TEST_F(ServiceE2eTest, SigtermEndsItWithinSixSecondsLettingEverythingGo) {
  StartService();
  Peer communicator(gateway_->port());
  ASSERT_TRUE(Eventually([&] { return gateway_->ThreadCount() > 3; }, kPatience));
  const auto start = Clock::now();
  const int status = gateway_->Terminate(10s);
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << DescribeWaitStatus(status);
  EXPECT_LT(seconds, 6.0);
  bool closed = false;
  communicator.AwaitReply(2s, closed);
  EXPECT_TRUE(closed);
  const std::string log = gateway_->Output();
  EXPECT_NE(log.find("<5>stopped"), std::string::npos) << log;
}

// A console whose program hangs (its line still there) while objects are due for their reports:
// each report waits 5 s for a reply that never comes. The service's main thread waits for none
// of it: the watchdog goes on every second, zorvan-ctl is answered at once, the objects' silence
// is counted as it passes (the fault of a one-minute object goes out after about a minute and
// the reports due before it), and SIGTERM ends it at once with the stop as the journal's last
// record.
TEST_F(ServiceE2eTest, ASilentConsoleHoldsUpNothingButTheReports) {
  console_.reset();
  console_ = std::make_unique<ScriptedConsole>(link_, [](const Bytes&) {
    return Reply{ReplyKind::kNone, {}};
  });
  TempDir folder;
  NotifySocket notify((folder / "notify").string());
  const auto start = Clock::now();
  StartService({"NOTIFY_SOCKET=" + notify.path(), "WATCHDOG_USEC=10000000"},
               {":0001            000", ":0002            000", ":0427            001"});
  const Bytes fault_0427 = {0x1E, 0x05, 0x02, 0xAA, 0x01, 0x01, 0x61, 0x0A};
  std::vector<double> status_ms;
  std::optional<double> fault_after_s;
  while (Clock::now() - start < 80s && !fault_after_s) {
    const auto asked = Clock::now();
    const CommandResult status = Ctl({"status"});
    status_ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - asked).count());
    EXPECT_EQ(status.exit_code, 0) << status.output;
    for (const FrameEntry& entry : console_->Frames()) {
      if (entry.frame == fault_0427) {
        fault_after_s = std::chrono::duration<double>(entry.received - start).count();
      }
    }
    std::this_thread::sleep_for(500ms);
  }
  // Counted from the start: a minute of silence, then at most the two reports waiting before it
  // (5 s each). Ticks that waited for the reports used to stop the counting meanwhile.
  ASSERT_TRUE(fault_after_s) << "no fault of the one-minute object in 80 s";
  EXPECT_GE(*fault_after_s, 60.0);
  EXPECT_LE(*fault_after_s, 75.0);
  // zorvan-ctl answered at once all along (the process's own start-up and exit dominate).
  EXPECT_LT(*std::max_element(status_ms.begin(), status_ms.end()), 1000.0);
  ASSERT_GE(notify.TimesOf("WATCHDOG=1").size(), 50u);
  EXPECT_LT(notify.LongestGapSeconds("WATCHDOG=1"), 2.0)
      << "the watchdog went quiet while the reports waited";

  // SIGTERM while a report waits: the end comes at once, and nothing after the stop.
  ASSERT_FALSE(console_->Frames().empty());
  const auto stopping = Clock::now();
  const int exit_status = gateway_->Terminate(10s);
  EXPECT_LT(Clock::now() - stopping, 6s);
  EXPECT_TRUE(WIFEXITED(exit_status) && WEXITSTATUS(exit_status) == 0)
      << DescribeWaitStatus(exit_status);
  const CommandResult last =
      RunCommand({ZORVAN_JOURNAL_PROGRAM, "--db", gateway_->JournalPath().string(), "export",
                  "--format", "json"},
                 kPatience);
  ASSERT_EQ(last.exit_code, 0) << last.output;
  const std::string records = last.output;
  const std::size_t final_line = records.rfind('\n', records.size() - 2);
  const std::string final_record =
      records.substr(final_line == std::string::npos ? 0 : final_line + 1);
  EXPECT_NE(final_record.find("\"outcome\":\"stop\""), std::string::npos) << records;
}

// A console program that hangs looks like a console that does not answer: the service says so in
// one warning line with the port and the time, in its status to systemd and in zorvan-ctl's
// status, and once more when it answers again.
TEST_F(ServiceE2eTest, AConsoleThatStopsAnsweringIsSaidAndSoIsItsReturn) {
  auto answering = std::make_shared<std::atomic<bool>>(true);
  console_.reset();
  console_ = std::make_unique<ScriptedConsole>(link_, [answering](const Bytes&) {
    return Reply{answering->load() ? ReplyKind::kAck : ReplyKind::kNone, {}};
  });
  TempDir folder;
  NotifySocket notify((folder / "notify").string());
  StartService({"NOTIFY_SOCKET=" + notify.path()});
  const auto status_has = [&](const std::string& text) {
    return Ctl({"status"}).output.find(text) != std::string::npos;
  };
  const auto told = [&](const std::string& text) {
    for (const auto& [when, message] : notify.Messages()) {
      if (message.find(text) != std::string::npos) return true;
    }
    return false;
  };
  ASSERT_TRUE(Eventually([&] { return status_has("link-test: passed "); }, kPatience));
  EXPECT_TRUE(status_has("answering: yes\n"));

  answering->store(false);
  const std::string silent =
      "<4>the console on " + console_->PortName() + " has not answered link tests since ";
  ASSERT_TRUE(
      Eventually([&] { return gateway_->Output().find(silent) != std::string::npos; }, kPatience))
      << gateway_->Output();
  const std::string log = gateway_->Output();
  const std::string since = log.substr(log.find(silent) + silent.size(), 8);
  EXPECT_TRUE(
      Eventually([&] { return status_has("answering: no since " + since + "\n"); }, kPatience));
  EXPECT_TRUE(status_has("link-test: failed "));
  EXPECT_TRUE(Eventually(
      [&] { return told("STATUS=connected, console not answering since " + since + ", "); },
      kPatience));
  std::this_thread::sleep_for(3s);  // further failed link tests say nothing more
  const std::string later = gateway_->Output();
  EXPECT_EQ(later.find(silent, later.find(silent) + 1), std::string::npos) << later;

  answering->store(true);
  ASSERT_TRUE(Eventually(
      [&] {
        return gateway_->Output().find("<5>the console on " + console_->PortName() +
                                       " answers link tests again") != std::string::npos;
      },
      kPatience))
      << gateway_->Output();
  EXPECT_TRUE(Eventually([&] { return status_has("answering: yes\n"); }, kPatience));
  EXPECT_TRUE(Eventually(
      [&] {
        const auto messages = notify.Messages();
        return !messages.empty() &&
               messages.back().second.rfind("STATUS=connected, 0 conn", 0) == 0;
      },
      kPatience));
}

// A console that answers in 70 ms acknowledges relayed messages (read for 101 ms) but never a
// link test (read for 51 ms): the status shows both.
TEST_F(ServiceE2eTest, AConsoleAnsweringIn70MsRelaysButFailsEveryLinkTest) {
  console_.reset();
  TempDir folder;
  ChildOptions launch;
  launch.argv = {CONSOLE_SIM_PROGRAM, "--link=/dev/" + link_, "--delay=70"};
  launch.output = folder / "console.log";
  ChildProcess console(launch);
  const std::string device = WaitForConsoleSimDevice(folder / "console.log", kPatience);
  ASSERT_FALSE(device.empty()) << "console-sim did not say its device";
  GatewayOptions options;
  options.program = GATEWAY_PROGRAM;
  options.console_port = link_;
  options.console_device = device;
  options.heartbeat_period = "1000";
  RunAsService(options);
  gateway_ = std::make_unique<GatewayProcess>(options);
  EXPECT_EQ(Send(Line("1234")), kAck);
  ASSERT_TRUE(Eventually(
      [&] { return Ctl({"status"}).output.find("link-test: failed ") != std::string::npos; },
      kPatience));
  EXPECT_EQ(Send(Line("1234")), kAck);
  EXPECT_NE(Ctl({"status"}).output.find("answering: no since "), std::string::npos);
}

TEST_F(ServiceE2eTest, TellsSystemdItIsReadyAndThatItsMainThreadRuns) {
  TempDir folder;
  NotifySocket notify((folder / "notify").string());
  StartService({"NOTIFY_SOCKET=" + notify.path(), "WATCHDOG_USEC=10000000"});
  const auto has = [&](const std::string& message) {
    for (const auto& [when, text] : notify.Messages()) {
      if (text.find(message) != std::string::npos) return true;
    }
    return false;
  };
  ASSERT_TRUE(Eventually([&] { return has("READY=1"); }, kPatience));
  EXPECT_TRUE(Eventually([&] { return has("STATUS=connected, 0 connections"); }, kPatience));
  std::this_thread::sleep_for(4s);
  const std::vector<Clock::time_point> watchdog = notify.TimesOf("WATCHDOG=1");
  ASSERT_GE(watchdog.size(), 3u);
  for (std::size_t i = 1; i < watchdog.size(); ++i) {
    EXPECT_LE(watchdog[i] - watchdog[i - 1], 5s);  // half of WATCHDOG_USEC
  }
}

}  // namespace
}  // namespace gateway::e2e
