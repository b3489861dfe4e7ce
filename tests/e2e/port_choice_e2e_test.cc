// The service finds its console port by the name its settings keep, never by position alone, and
// says why a port fails: a device that comes before a restart does not move it to another port,
// a named port that is not there is waited for, and a port that cannot be opened is named with
// the system's reason in the log, the status and the journal.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "channels/port_list.h"
#include "e2e/child_process.h"
#include "e2e/dev_link.h"
#include "e2e/gateway_process.h"
#include "e2e/scripted_console.h"
#include "e2e/station.h"

namespace gateway::e2e {
namespace {

using namespace std::chrono_literals;

constexpr auto kPatience = 20s;

std::string Line(const char* account) { return ReceiverLine(account, "E130", "01", "005"); }

class PortChoiceE2eTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!CanPlaceDevLinks()) GTEST_SKIP() << "needs root: the console is linked into /dev";
    DevLink::RemoveLeftovers();
  }

  void TearDown() override {
    if (!gateway_) return;
    for (const std::string& report : gateway_->SanitizerReports()) ADD_FAILURE() << report;
  }

  static std::unique_ptr<ScriptedConsole> Console(const std::string& name) {
    return std::make_unique<ScriptedConsole>(name, [](const Bytes&) { return Reply{}; });
  }

  GatewayOptions ServiceOptions(const std::string& console_port) {
    GatewayOptions options;
    options.program = GATEWAY_PROGRAM;
    options.console_port = console_port;
    options.ports_by_name = true;
    RunAsService(options);
    return options;
  }

  CommandResult Ctl(std::vector<std::string> arguments) {
    arguments.insert(arguments.begin(), {ZORVAN_CTL_PROGRAM, "--control", gateway_->ControlPath()});
    return RunCommand(arguments, kPatience);
  }

  // The journal's records of `outcome`, one JSON object a line.
  std::string JournalRecords(const std::string& outcome) {
    return RunCommand({ZORVAN_JOURNAL_PROGRAM, "--db", gateway_->JournalPath().string(), "export",
                       "--format", "json", "--outcome", outcome},
                      kPatience)
        .output;
  }

  std::unique_ptr<GatewayProcess> gateway_;
};

// The settings were written while another device stood in the list before the console's port;
// it has gone, so the stored position now leads to the next port. The name keeps the console.
TEST_F(PortChoiceE2eTest, TheStoredNameKeepsTheConsoleWhenAPortBeforeItHasGone) {
  std::unique_ptr<ScriptedConsole> console = Console(DevLink::UniqueName());
  std::unique_ptr<ScriptedConsole> neighbour = Console(DevLink::UniqueName());
  const std::vector<std::string> ports = ListSerialPorts();
  const auto index_of = [&](const std::string& name) {
    return static_cast<int>(std::find(ports.begin(), ports.end(), name) - ports.begin());
  };
  GatewayOptions options = ServiceOptions(console->PortName());
  options.console_device = console->SlavePath();
  options.console_index_offset = index_of(neighbour->PortName()) - index_of(console->PortName());
  // The start checks that the gateway holds the console's device, not the neighbour's.
  gateway_ = std::make_unique<GatewayProcess>(options);
  EXPECT_FALSE(gateway_->Holds(neighbour->SlavePath()));
  EXPECT_EQ(SendOnFreshConnection(gateway_->port(), Line("1234"), 5s), kAck);
  EXPECT_EQ(console->Frames().size(), 1u);
  EXPECT_TRUE(neighbour->Frames().empty());
}

TEST_F(PortChoiceE2eTest, ANamedPortThatIsNotThereIsWaitedForAndTakenWhenItComes) {
  const std::string name = DevLink::UniqueName();
  GatewayOptions options = ServiceOptions(name);
  options.wait_connected = false;
  gateway_ = std::make_unique<GatewayProcess>(options);
  const std::string missing =
      "not connected: Попытка открыть несуществующий COM-порт (the console "
      "port " +
      name + " is not among the serial ports (";
  ASSERT_TRUE(Eventually(
      [&] { return gateway_->Output().find("<3>" + missing) != std::string::npos; }, kPatience))
      << gateway_->Output();
  EXPECT_FALSE(gateway_->Listening());
  EXPECT_TRUE(gateway_->TerminalDescriptors().empty());  // it opened no other port instead
  const std::string status = Ctl({"status"}).output;
  EXPECT_NE(status.find("connected: no\n"), std::string::npos) << status;
  EXPECT_NE(status.find("failure: connect: Попытка открыть несуществующий COM-порт (the console "
                        "port " +
                        name + " is not among"),
            std::string::npos)
      << status;

  std::unique_ptr<ScriptedConsole> console = Console(name);
  ASSERT_TRUE(Eventually([&] { return gateway_->Listening(); }, 8s)) << gateway_->Output();
  EXPECT_TRUE(gateway_->Holds(console->SlavePath()));
  EXPECT_EQ(SendOnFreshConnection(gateway_->port(), Line("1234"), 5s), kAck);
  EXPECT_NE(gateway_->Output().find("<5>connected again after"), std::string::npos);
  EXPECT_EQ(Ctl({"status"}).output.find("failure:"), std::string::npos);
}

// A port that exists but is no serial line: the operator's text, and beside it the device and
// the system's reason, wherever the failure is told.
TEST_F(PortChoiceE2eTest, APortThatCannotBeOpenedIsNamedWithTheReason) {
  GatewayOptions options = ServiceOptions("/dev/null");
  options.wait_connected = false;
  gateway_ = std::make_unique<GatewayProcess>(options);
  const std::string why = "Ошибка функции SetupComm (/dev/null: Inappropriate ioctl for device)";
  ASSERT_TRUE(Eventually(
      [&] {
        return gateway_->Output().find("<3>not connected: " + why + "; trying again every 5 s") !=
               std::string::npos;
      },
      kPatience))
      << gateway_->Output();
  EXPECT_NE(Ctl({"status"}).output.find("failure: connect: " + why + "\n"), std::string::npos);
  ASSERT_TRUE(Eventually(
      [&] { return JournalRecords("connect-failed").find(why) != std::string::npos; }, kPatience))
      << JournalRecords("connect-failed");
}

}  // namespace
}  // namespace gateway::e2e
