// SIA DC-09 panels reporting to the real Zorvan_Server run as a service, played by
// communicator-sim --dc09 and by raw sockets: every event reaches the console once, over TCP
// and UDP, plain and encrypted, and is acknowledged only once the console took it; NULLs keep
// an object heard; the accounts file is read again without dropping a connection; the journal
// and the status say what happened.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "dc09/frame.h"
#include "e2e/child_process.h"
#include "e2e/dev_link.h"
#include "e2e/gateway_process.h"
#include "e2e/scripted_console.h"
#include "e2e/station.h"
#include "fixtures/held_reset.h"
#include "frames/console_frame.h"
#include "frames/translate_event.h"

namespace gateway::e2e {
namespace {

using namespace std::chrono_literals;

constexpr auto kPatience = 30s;

const char kKey128[] = "000102030405060708090A0B0C0D0E0F";
const char kKey192[] = "000102030405060708090A0B0C0D0E0F1011121314151617";
const char kKey256[] = "000102030405060708090A0B0C0D0E0F101112131415161718191A1B1C1D1E1F";

std::string AccountsFile() {
  return std::string("# the test's panels\n") +
         "A1B2 0427 -\n"
         "C3D4 0428 " +
         kKey128 +
         "\n"
         "C3D5 0429 " +
         kKey192 +
         "\n"
         "C3D6 0430 " +
         kKey256 +
         "\n"
         "B0B0 0431 -\n"
         "C0FFEE 0433 not-a-key\n";
}

// The console frame of an ADM-CID event of `object`, as the Contact ID line translates.
Bytes EventFrame(const std::string& object, const std::string& event, const std::string& zone) {
  HeldReset ignored;
  return TranslateEvent("5010 18" + object + event + "01" + zone + "\x14", ignored);
}

std::size_t CountOf(const std::vector<FrameEntry>& frames, const Bytes& frame) {
  return static_cast<std::size_t>(std::count_if(
      frames.begin(), frames.end(), [&](const FrameEntry& entry) { return entry.frame == frame; }));
}

// A TCP connection of a panel that the test writes raw frames on.
class RawPanel {
 public:
  explicit RawPanel(int port) {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    connected_ = ::connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    const timeval limit{5, 0};
    ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
  }
  ~RawPanel() { ::close(fd_); }
  bool connected() const { return connected_; }

  // Sends the frame of `body` and returns the reply frame (up to its CR), "" when none came.
  std::string Exchange(const std::string& body) {
    const std::string frame = dc09::FrameOf(body, dc09::CrcForm::kHex);
    if (::send(fd_, frame.data(), frame.size(), MSG_NOSIGNAL) !=
        static_cast<ssize_t>(frame.size())) {
      return "";
    }
    std::string reply;
    char byte;
    while (reply.empty() || reply.back() != '\r') {
      if (::recv(fd_, &byte, 1, 0) != 1) return "";
      reply += byte;
    }
    return reply;
  }

 private:
  int fd_ = -1;
  bool connected_ = false;
};

class Dc09E2eTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!CanPlaceDevLinks()) GTEST_SKIP() << "needs root: the console is linked into /dev";
    DevLink::RemoveLeftovers();
    console_ = std::make_unique<ScriptedConsole>(DevLink::UniqueName(), [this](const Bytes&) {
      return reply_.load() == ReplyKind::kLate ? Reply{ReplyKind::kLate, 70ms}
                                               : Reply{reply_.load(), 0ms};
    });
  }

  void TearDown() override {
    if (!gateway_) return;
    for (const std::string& report : gateway_->SanitizerReports()) ADD_FAILURE() << report;
  }

  void StartService(std::vector<std::string> object_list = {":9000            FFF"}) {
    GatewayOptions options;
    options.program = GATEWAY_PROGRAM;
    options.console_port = console_->PortName();
    options.console_device = console_->SlavePath();
    options.heartbeat_period = "1000";
    options.object_list = std::move(object_list);
    options.dc09_accounts = AccountsFile();
    RunAsService(options);
    gateway_ = std::make_unique<GatewayProcess>(options);
    // DC-09 opens right after the Contact ID port, in the same Connect.
    ASSERT_TRUE(Eventually([&] { return RawPanel(gateway_->dc09_port()).connected(); }, kPatience))
        << gateway_->Output();
  }

  // communicator-sim --dc09 against the gateway, one record a line.
  CommandResult Panel(std::vector<std::string> arguments) {
    arguments.insert(arguments.begin(),
                     {COMMUNICATOR_SIM_PROGRAM, "--dc09", "--machine", "--port",
                      std::to_string(gateway_->dc09_port()), "--timeout", "5000"});
    return RunCommand(arguments, 3 * kPatience);
  }

  CommandResult Ctl(std::vector<std::string> arguments) {
    arguments.insert(arguments.begin(), {ZORVAN_CTL_PROGRAM, "--control", gateway_->ControlPath()});
    return RunCommand(arguments, kPatience);
  }

  CommandResult Journal(std::vector<std::string> arguments) {
    arguments.insert(arguments.begin(),
                     {ZORVAN_JOURNAL_PROGRAM, "--db", gateway_->JournalPath().string()});
    return RunCommand(arguments, kPatience, {"TZ=UTC0"});
  }

  std::atomic<ReplyKind> reply_{ReplyKind::kAck};
  std::unique_ptr<ScriptedConsole> console_;
  std::unique_ptr<GatewayProcess> gateway_;
};

TEST_F(Dc09E2eTest, EveryEventReachesTheConsoleOverTcpAndUdpPlainAndEncrypted) {
  StartService();
  struct Case {
    const char* name;
    std::vector<std::string> arguments;
    std::string object;
    std::string zone;
  };
  const std::vector<Case> cases = {
      {"TCP plain", {"--account", "A1B2"}, "0427", "011"},
      {"UDP plain", {"--udp", "--account", "A1B2"}, "0427", "012"},
      {"TCP AES-128", {"--account", "C3D4", "--key", kKey128}, "0428", "013"},
      {"UDP AES-192", {"--udp", "--account", "C3D5", "--key", kKey192}, "0429", "014"},
      {"TCP AES-256, binary CRC, lower case",
       {"--account", "C3D6", "--key", kKey256, "--binary-crc", "--lowercase"},
       "0430",
       "015"},
      {"UDP AES-256 without L",
       {"--udp", "--account", "C3D6", "--key", kKey256, "--no-line"},
       "0430",
       "016"},
      {"unlisted 4-digit account", {"--account", "0777"}, "0777", "017"},
  };
  for (const Case& c : cases) {
    std::vector<std::string> arguments = c.arguments;
    arguments.insert(arguments.end(), {"--event", "E130", "--zone", c.zone, "--expect", "ack"});
    const CommandResult run = Panel(arguments);
    EXPECT_EQ(run.exit_code, 0) << c.name << "\n" << run.output;
    EXPECT_NE(run.output.find("verdict=ack"), std::string::npos) << c.name << "\n" << run.output;
    EXPECT_EQ(CountOf(console_->Frames(), EventFrame(c.object, "E130", c.zone)), 1u) << c.name;
  }

  // The ACK waits for the console: none while it is silent, late while it is late.
  reply_ = ReplyKind::kNone;
  CommandResult run =
      Panel({"--account", "A1B2", "--event", "E130", "--zone", "021", "--expect", "none"});
  EXPECT_NE(run.output.find("verdict=silent"), std::string::npos) << run.output;
  EXPECT_EQ(CountOf(console_->Frames(), EventFrame("0427", "E130", "021")), 1u);
  reply_ = ReplyKind::kLate;
  run = Panel({"--account", "A1B2", "--event", "E130", "--zone", "022", "--seq", "40"});
  ASSERT_NE(run.output.find("verdict=ack"), std::string::npos) << run.output;
  const std::size_t at = run.output.find("latency_ms=");
  ASSERT_NE(at, std::string::npos);
  EXPECT_GE(std::stod(run.output.substr(at + 11)), 70.0) << run.output;
}

TEST_F(Dc09E2eTest, ARetransmittedMessageReachesTheConsoleOnce) {
  StartService();
  for (const bool udp : {false, true}) {
    const std::string zone = udp ? "032" : "031";
    std::vector<std::string> arguments = {"--account", "C3D4", "--key",  kKey128,
                                          "--event",   "E110", "--zone", zone,
                                          "--repeat",  "3",    "--seq",  udp ? "200" : "100"};
    if (udp) arguments.push_back("--udp");
    const CommandResult run = Panel(arguments);
    EXPECT_EQ(run.exit_code, 0) << run.output;
    EXPECT_EQ(std::count(run.output.begin(), run.output.end(), '\n') >= 3, true) << run.output;
    std::size_t acks = 0;
    for (std::size_t at = run.output.find("verdict=ack"); at != std::string::npos;
         at = run.output.find("verdict=ack", at + 1)) {
      ++acks;
    }
    EXPECT_EQ(acks, 3u) << run.output;
    EXPECT_EQ(CountOf(console_->Frames(), EventFrame("0428", "E110", zone)), 1u)
        << (udp ? "UDP" : "TCP");
  }
  // A header and two repeats of each message, once the journal has written them.
  CommandResult duplicates;
  EXPECT_TRUE(Eventually(
      [&] {
        duplicates = Journal({"query", "--channel", "dc09", "--outcome", "duplicate-acknowledged"});
        return std::count(duplicates.output.begin(), duplicates.output.end(), '\n') >= 5;
      },
      kPatience));
  EXPECT_EQ(std::count(duplicates.output.begin(), duplicates.output.end(), '\n'), 5)
      << duplicates.output;
}

// Object 0431 (account B0B0) has a two-minute limit and its panel sends NULLs every 10 s, object
// 0432 a one-minute limit and no panel. After 75 s the console has 0432's fault and not 0431's.
// (A one-minute limit is reached at the tick after the minute's count moves on, whenever the
// object was heard within that minute.)
TEST_F(Dc09E2eTest, NullsKeepTheirObjectHeard) {
  StartService({":0431            002", ":0432            001"});
  const CommandResult run =
      Panel({"--udp", "--account", "B0B0", "--null", "--count", "8", "--interval", "10000"});
  EXPECT_EQ(run.exit_code, 0) << run.output;
  ASSERT_TRUE(console_->WaitUntil(
      [](const std::vector<FrameEntry>& frames) { return CountOf(frames, FaultFrame(432)) > 0; },
      kPatience));
  const std::vector<FrameEntry> frames = console_->Frames();
  EXPECT_EQ(CountOf(frames, FaultFrame(432)), 1u);
  EXPECT_EQ(CountOf(frames, FaultFrame(431)), 0u);
  // Nothing of a NULL goes to the console.
  for (const FrameEntry& entry : frames) {
    EXPECT_TRUE(IsLinkTestFrame(entry.frame) || entry.frame == FaultFrame(432))
        << "a frame of its own";
  }
}

TEST_F(Dc09E2eTest, TheAccountsFileIsReadAgainWithoutDroppingAConnectionAndTheJournalKeepsAll) {
  StartService();
  EXPECT_NE(gateway_->Output().find("<4>skipped in the DC-09 accounts file: line 7: "),
            std::string::npos)
      << gateway_->Output();
  CommandResult status = Ctl({"status"});
  EXPECT_NE(status.output.find(
                "dc09: listening 127.0.0.1:" + std::to_string(gateway_->dc09_port()) + "\n"),
            std::string::npos)
      << status.output;
  EXPECT_NE(status.output.find("dc09-accounts: 5 from "), std::string::npos) << status.output;
  EXPECT_NE(status.output.find("dc09-accounts-skipped: line 7: "), std::string::npos)
      << status.output;

  // A panel whose account is not listed yet, with a key: refused.
  CommandResult run = Panel({"--account", "E5F6", "--key", kKey128, "--expect", "nak"});
  EXPECT_EQ(run.exit_code, 0) << run.output;

  RawPanel open(gateway_->dc09_port());
  ASSERT_TRUE(open.connected());
  EXPECT_EQ(open.Exchange("\"NULL\"0001L0#A1B2[]"),
            dc09::FrameOf("\"ACK\"0001L0#A1B2[]", dc09::CrcForm::kHex));

  {
    std::ofstream file(gateway_->ConfigFolder() / "dc09-accounts.conf", std::ios::app);
    file << "E5F6 0434 " << kKey128 << "\n";
  }
  const CommandResult reload = Ctl({"reload"});
  EXPECT_EQ(reload.exit_code, 0) << reload.output;
  EXPECT_NE(reload.output.find("reloaded: 6 DC-09 accounts from "), std::string::npos)
      << reload.output;
  EXPECT_NE(reload.output.find("skipped: line 7: "), std::string::npos) << reload.output;
  run = Panel({"--account", "E5F6", "--key", kKey128, "--event", "E120", "--zone", "009"});
  EXPECT_EQ(run.exit_code, 0) << run.output;
  EXPECT_EQ(CountOf(console_->Frames(), EventFrame("0434", "E120", "009")), 1u);
  // The connection opened before the reload is still served.
  EXPECT_EQ(open.Exchange("\"NULL\"0002L0#A1B2[]"),
            dc09::FrameOf("\"ACK\"0002L0#A1B2[]", dc09::CrcForm::kHex));

  // SIGHUP reads it too.
  ASSERT_EQ(::kill(gateway_->pid(), SIGHUP), 0);
  EXPECT_TRUE(Eventually(
      [&] {
        const std::string log = gateway_->Output();
        std::size_t count = 0;
        for (std::size_t at = log.find("6 DC-09 accounts from "); at != std::string::npos;
             at = log.find("6 DC-09 accounts from ", at + 1)) {
          ++count;
        }
        return count == 2;  // the reload over the control socket, then SIGHUP's
      },
      kPatience))
      << gateway_->Output();

  // A message that does not read, and a bad CRC.
  EXPECT_EQ(RawPanel(gateway_->dc09_port()).Exchange("\"ADM-CID\"0003L0#A1B2[#A1B2|1130 01]"),
            dc09::FrameOf("\"DUH\"0003L0#A1B2[]", dc09::CrcForm::kHex));
  run = Panel({"--account", "A1B2", "--bad-crc"});
  EXPECT_EQ(run.exit_code, 0) << run.output;

  status = Ctl({"status", "--json"});
  EXPECT_NE(status.output.find("\"dc09\":{\"listening\":true"), std::string::npos) << status.output;
  // At least the two NULLs of the open connection, a few seconds ago.
  const std::size_t nulls_at = status.output.find("\"nulls_last_minute\":");
  ASSERT_NE(nulls_at, std::string::npos) << status.output;
  EXPECT_GE(std::stoi(status.output.substr(nulls_at + 20)), 2) << status.output;

  // Once the journal has written the last of them.
  const auto has = [](const CommandResult& journal, const std::string& outcome) {
    return journal.output.find(" " + outcome + " ") != std::string::npos;
  };
  CommandResult journal;
  Eventually(
      [&] {
        journal = Journal({"query", "--channel", "dc09"});
        return has(journal, "rejected");
      },
      kPatience);
  EXPECT_EQ(journal.exit_code, 0) << journal.output;
  for (const char* outcome : {"refused", "acknowledged", "not-understood", "rejected"}) {
    EXPECT_TRUE(has(journal, outcome)) << outcome << "\n" << journal.output;
  }
  // Of the two NULLs from A1B2 only the first is kept; the message it did not understand too.
  const CommandResult nulls = Journal({"query", "--channel", "dc09", "--account", "0427"});
  EXPECT_EQ(std::count(nulls.output.begin(), nulls.output.end(), '\n'), 3) << nulls.output;
  const CommandResult loads = Journal({"query", "--outcome", "accounts-loaded"});
  EXPECT_EQ(std::count(loads.output.begin(), loads.output.end(), '\n'), 4) << loads.output;
}

}  // namespace
}  // namespace gateway::e2e
