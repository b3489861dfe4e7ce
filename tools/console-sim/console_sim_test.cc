// The built simulator, run as the gateway meets it: through a link in a folder or a socat pair,
// opened by the gateway's own console link.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "channels/arbitrary_baud_rate.h"
#include "channels/console_link.h"
#include "channels/port_list.h"
#include "channels/serial_port.h"
#include "fixtures/eventually.h"
#include "fixtures/pty_pair.h"
#include "fixtures/temp_dir.h"
#include "supervision/console_exchange.h"

namespace gateway {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// The simulator (or another program, found on PATH) as a child process, its output read line by
// line.
class SimProcess {
 public:
  explicit SimProcess(const std::vector<std::string>& arguments,
                      const std::string& program = CONSOLE_SIM_PATH) {
    int out[2];
    int err[2];
    if (pipe2(out, O_CLOEXEC) != 0 || pipe2(err, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, err[1], STDERR_FILENO);
    std::vector<std::string> all = {program};
    all.insert(all.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    for (std::string& a : all) argv.push_back(a.data());
    argv.push_back(nullptr);
    const int failed =
        posix_spawnp(&pid_, program.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    close(out[1]);
    close(err[1]);
    out_ = out[0];
    err_ = err[0];
    if (failed != 0) pid_ = -1;
  }

  ~SimProcess() {
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
    close(out_);
    close(err_);
  }

  std::optional<std::string> OutputLine(std::chrono::milliseconds timeout) {
    return LineFrom(out_, out_buffer_, timeout);
  }
  std::optional<std::string> ErrorLine(std::chrono::milliseconds timeout) {
    return LineFrom(err_, err_buffer_, timeout);
  }

  void Signal(int number) { kill(pid_, number); }

  // Whether the process was started and has not ended; leaves an ended one for Wait.
  bool Running() {
    siginfo_t info{};
    return pid_ > 0 && waitid(P_PID, pid_, &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
           info.si_pid == 0;
  }

  // The exit code, or -1 when the process has not ended within `timeout` (it is then killed).
  int Wait(std::chrono::milliseconds timeout) {
    const auto deadline = Clock::now() + timeout;
    int status = 0;
    while (waitpid(pid_, &status, WNOHANG) == 0) {
      if (Clock::now() > deadline) return -1;
      std::this_thread::sleep_for(5ms);
    }
    pid_ = -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

 private:
  static std::optional<std::string> LineFrom(int fd, std::string& buffer,
                                             std::chrono::milliseconds timeout) {
    const auto deadline = Clock::now() + timeout;
    while (true) {
      const std::size_t end = buffer.find('\n');
      if (end != std::string::npos) {
        std::string line = buffer.substr(0, end);
        buffer.erase(0, end + 1);
        return line;
      }
      const auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
      pollfd pfd{fd, POLLIN, 0};
      if (left.count() <= 0 || poll(&pfd, 1, static_cast<int>(left.count())) <= 0) {
        return std::nullopt;
      }
      char chunk[512];
      const ssize_t n = read(fd, chunk, sizeof chunk);
      if (n <= 0) return std::nullopt;
      buffer.append(chunk, static_cast<std::size_t>(n));
    }
  }

  pid_t pid_ = -1;
  int out_ = -1;
  int err_ = -1;
  std::string out_buffer_;
  std::string err_buffer_;
};

bool Contains(const std::optional<std::string>& line, const std::string& part) {
  return line && line->find(part) != std::string::npos;
}

class ConsoleSimTest : public ::testing::Test {
 protected:
  // Starts the simulator linked as folder/ttyV0 and waits until it is ready.
  std::unique_ptr<SimProcess> Start(std::vector<std::string> arguments) {
    arguments.insert(arguments.begin(), "--link=" + link_.string());
    auto sim = std::make_unique<SimProcess>(arguments);
    const std::optional<std::string> ready = sim->ErrorLine(10s);
    EXPECT_TRUE(Contains(ready, "console-sim: console on /dev/pts/")) << ready.value_or("");
    return sim;
  }

  TempDir folder_;
  const fs::path link_ = folder_ / "ttyV0";
};

TEST_F(ConsoleSimTest, AnswersEachFrameAsToldAndRecordsItAsJson) {
  std::unique_ptr<SimProcess> sim = Start({"--format=json", "--reply=ack,none,short,long"});
  ConsoleLink link(folder_.path().string() + "/");
  link.SetPortName("ttyV0");
  ASSERT_TRUE(link.Open());
  const Bytes alarm = {0x1E, 0x06, 0x02, 0xD1, 0x04, 0x01, 0x50, 0x14, 0xB0};
  for (std::size_t expected : {4u, 0u, 3u, 5u}) {
    std::unique_ptr<ConsoleSession> session = link.BeginExchange({});
    WriteFrame(*session, alarm);
    EXPECT_EQ(session->Read(100).size(), expected);
  }
  const std::optional<std::string> first = sim->OutputLine(5s);
  EXPECT_TRUE(Contains(first, R"("bytes":"1E 06 02 D1 04 01 50 14 B0","kind":"event",)"
                              R"("checksum_ok":true,"object":1234,"type":"01","payload":"50 14",)"))
      << first.value_or("");
  EXPECT_TRUE(Contains(first, R"(E130/)")) << first.value_or("");
  EXPECT_TRUE(Contains(first, R"("reply":"ack","reply_bytes":"06 06 06 06","reply_delay_ms":0})"));
  EXPECT_TRUE(Contains(sim->OutputLine(5s), R"("reply":"none")"));
  EXPECT_TRUE(Contains(sim->OutputLine(5s), R"("reply":"short")"));
  EXPECT_TRUE(Contains(sim->OutputLine(5s), R"("reply":"long")"));
  ASSERT_TRUE(link.Close());

  sim->Signal(SIGTERM);
  EXPECT_EQ(sim->Wait(5s), 0);
  EXPECT_FALSE(fs::exists(fs::symlink_status(link_)));
}

TEST_F(ConsoleSimTest, EndsAfterItsFramesAndRemovesItsLink) {
  std::unique_ptr<SimProcess> sim = Start({"--frames=1", "--delay=20"});
  ConsoleLink link(folder_.path().string() + "/");
  link.SetPortName("ttyV0");
  ASSERT_TRUE(link.Open());
  std::unique_ptr<ConsoleSession> session = link.BeginExchange({});
  WriteFrame(*session, Bytes{0x1E, 0x01, 0x01, 0x24});
  EXPECT_EQ(session->Read(100), (Bytes{0x06, 0x06, 0x06, 0x06}));
  EXPECT_TRUE(Contains(sim->OutputLine(5s), "1E 01 01 24  crc ok  link test  -> ack"));
  EXPECT_EQ(sim->Wait(5s), 0);
  EXPECT_FALSE(fs::exists(fs::symlink_status(link_)));
}

TEST_F(ConsoleSimTest, ReplacesOnlyAStaleLinkOfItsKind) {
  fs::create_symlink("/dev/pts/999999", link_);  // its pseudo-terminal has gone
  {
    std::unique_ptr<SimProcess> sim = Start({});
    EXPECT_TRUE(fs::exists(link_));  // now leads to a live pseudo-terminal
    EXPECT_NE(fs::read_symlink(link_), "/dev/pts/999999");
    sim->Signal(SIGINT);
    EXPECT_EQ(sim->Wait(5s), 0);
  }

  PtyPair other;  // a live line linked by someone else, as socat does
  fs::create_symlink(other.SlavePath(), link_);
  {
    SimProcess sim({"--link=" + link_.string()});
    EXPECT_TRUE(Contains(sim.ErrorLine(10s), "in use"));
    EXPECT_EQ(sim.Wait(5s), 1);
    EXPECT_EQ(fs::read_symlink(link_), other.SlavePath());
  }
  fs::remove(link_);

  std::ofstream(link_) << "operator's notes";
  {
    SimProcess sim({"--link=" + link_.string()});
    EXPECT_TRUE(Contains(sim.ErrorLine(10s), "no link"));
    EXPECT_EQ(sim.Wait(5s), 1);
  }
  std::ifstream kept(link_);
  std::string text;
  std::getline(kept, text);
  EXPECT_EQ(text, "operator's notes");
}

TEST(ConsoleSimUsageTest, HelpSucceedsAndBadOptionsFail) {
  {
    SimProcess sim({"--help"});
    EXPECT_TRUE(Contains(sim.OutputLine(10s), "Usage: console-sim"));
    EXPECT_EQ(sim.Wait(5s), 0);
  }
  {
    SimProcess sim({"--reply=sometimes"});
    EXPECT_TRUE(Contains(sim.ErrorLine(10s), "\"sometimes\""));
    EXPECT_EQ(sim.Wait(5s), 2);
  }
}

// Scripts find the index that the gateway stores for a port ("cbPort.ItemIndex") in this list, so
// it must be the gateway's own list, in its order, with the simulators' links in /dev.
TEST(ConsoleSimUsageTest, ListPortsPrintsTheGatewaysPortListOneNameALine) {
  // Linking into /dev needs root; without it the list is still compared, just without a line of
  // the simulator's own.
  std::unique_ptr<SimProcess> linked;
  const std::string link_name = "ttyVlist" + std::to_string(getpid());
  if (access("/dev", W_OK) == 0) {
    linked = std::make_unique<SimProcess>(std::vector<std::string>{"--link=/dev/" + link_name});
    ASSERT_TRUE(Contains(linked->ErrorLine(10s), "linked as /dev/" + link_name));
  }

  // Other programs may add or remove ports meanwhile: a listing counts only when the lists
  // taken just before and just after it agree.
  std::vector<std::string> printed;
  std::vector<std::string> expected;
  for (int attempt = 0; attempt < 5; ++attempt) {
    expected = ListSerialPorts();
    SimProcess lister({"--list-ports"});
    printed.clear();
    while (std::optional<std::string> line = lister.OutputLine(10s)) printed.push_back(*line);
    EXPECT_EQ(lister.Wait(5s), 0);
    if (ListSerialPorts() == expected) break;
  }
  EXPECT_EQ(printed, expected);
  if (linked) {
    EXPECT_NE(std::find(printed.begin(), printed.end(), link_name), printed.end());
    linked->Signal(SIGTERM);
    EXPECT_EQ(linked->Wait(5s), 0);
    EXPECT_FALSE(fs::exists(fs::symlink_status("/dev/" + link_name)));
  }
}

const Bytes kAck = {0x06, 0x06, 0x06, 0x06};
const Bytes kAlarmFrame = {0x1E, 0x06, 0x02, 0xD1, 0x04, 0x01, 0x50, 0x14, 0xB0};
const Bytes kLinkTestFrame = {0x1E, 0x01, 0x01, 0x24};

// One exchange as the network relay makes it: the frame a byte per write, then the reply read.
Bytes Exchange(ConsoleLink& link, const Bytes& frame) {
  std::unique_ptr<ConsoleSession> session = link.BeginExchange({});
  WriteFrame(*session, frame);
  return session->Read(100);
}

// The simulator started on an existing device, once it says it has the line.
std::unique_ptr<SimProcess> StartOnDevice(const std::string& device,
                                          std::vector<std::string> arguments = {}) {
  arguments.insert(arguments.begin(), "--device=" + device);
  auto sim = std::make_unique<SimProcess>(arguments);
  const std::optional<std::string> ready = sim->ErrorLine(10s);
  EXPECT_TRUE(Contains(ready, "console-sim: console on " + device)) << ready.value_or("");
  return sim;
}

// The README's virtual port pair, word for word but for the folder of its links: the gateway
// takes ttyV0 and the console /dev/ttyV1.
TEST(ConsoleSimDeviceTest, ServesTheGatewayThroughASocatPairAcrossReconnectsAndRestarts) {
  TempDir folder;
  const std::string v0 = (folder / "ttyV0").string();
  const std::string v1 = (folder / "ttyV1").string();
  SimProcess socat({"-d", "-d", "pty,raw,echo=0,link=" + v0, "pty,raw,echo=0,link=" + v1}, "socat");
  ASSERT_TRUE(socat.Running()) << "socat is missing (scripts/install-deps installs it)";
  ASSERT_TRUE(Eventually([&] { return fs::exists(v0) && fs::exists(v1); }));

  std::unique_ptr<SimProcess> console = StartOnDevice(v1);
  ConsoleLink link(folder.path().string() + "/");
  link.SetPortName("ttyV0");
  ASSERT_TRUE(link.Open());
  for (int i = 0; i < 3; ++i) EXPECT_EQ(Exchange(link, kAlarmFrame), kAck) << i;
  EXPECT_TRUE(Contains(console->OutputLine(5s), "1E 06 02 D1 04 01 50 14 B0  crc ok  event"));

  // Disconnect and Connect on the gateway's side.
  ASSERT_TRUE(link.Close());
  ASSERT_TRUE(link.Open());
  EXPECT_EQ(Exchange(link, kLinkTestFrame), kAck);
  EXPECT_TRUE(socat.Running());

  // The console goes away: nothing answers, and the frame of that moment must not be answered
  // by the next console, whose reply would then come twice.
  console->Signal(SIGTERM);
  EXPECT_EQ(console->Wait(5s), 0);
  EXPECT_TRUE(Exchange(link, kAlarmFrame).empty());
  EXPECT_TRUE(socat.Running());

  console = StartOnDevice(v1, {"--format=tsv"});
  EXPECT_TRUE(Contains(console->OutputLine(5s), "time\tbytes"));  // the header
  for (int i = 0; i < 3; ++i) EXPECT_EQ(Exchange(link, kLinkTestFrame), kAck) << i;
  for (int i = 0; i < 3; ++i) {
    EXPECT_TRUE(Contains(console->OutputLine(5s), "1E 01 01 24\t")) << i;
  }
  EXPECT_EQ(console->OutputLine(300ms), std::nullopt) << "a frame answered that was not sent";

  ASSERT_TRUE(link.Close());
  console->Signal(SIGTERM);
  EXPECT_EQ(console->Wait(5s), 0);
  EXPECT_TRUE(socat.Running());
  socat.Signal(SIGTERM);
  socat.Wait(5s);
}

TEST(ConsoleSimDeviceTest, TakesTheDeviceRawAndGivesItsSettingsBack) {
  PtyPair pair;
  termios cooked{};
  ASSERT_EQ(tcgetattr(pair.held_slave_fd(), &cooked), 0);
  cooked.c_lflag |= ICANON | ISIG;
  cooked.c_iflag |= IXON | ICRNL;
  cooked.c_oflag |= OPOST;
  cooked.c_cflag = (cooked.c_cflag & ~CSIZE) | CS7 | PARENB | CSTOPB | CRTSCTS;
  cfsetspeed(&cooked, B1200);
  ASSERT_EQ(tcsetattr(pair.held_slave_fd(), TCSANOW, &cooked), 0);
  ASSERT_EQ(tcgetattr(pair.held_slave_fd(), &cooked), 0);
  pair.Write(kLinkTestFrame);  // waiting before the console came: not for it to answer

  std::unique_ptr<SimProcess> console = StartOnDevice(pair.SlavePath(), {"--line-rate=2400"});
  termios taken{};
  ASSERT_EQ(tcgetattr(pair.held_slave_fd(), &taken), 0);
  EXPECT_EQ(taken.c_lflag & (ICANON | ISIG | ECHO | IEXTEN), 0u);
  EXPECT_EQ(taken.c_iflag & (IXON | IXOFF | ICRNL | ISTRIP), 0u);
  EXPECT_EQ(taken.c_oflag & OPOST, 0u);
  EXPECT_EQ(taken.c_cflag & (CSIZE | PARENB | CSTOPB | CRTSCTS), static_cast<tcflag_t>(CS8));
  EXPECT_EQ(ReadBaudRate(pair.held_slave_fd()), 2400);

  pair.Write(kAlarmFrame);
  EXPECT_EQ(pair.ReadExactly(4, 5s), kAck);
  EXPECT_TRUE(pair.ReadFor(300ms).empty());
  EXPECT_TRUE(Contains(console->OutputLine(5s), "1E 06 02 D1 04 01 50 14 B0"));
  EXPECT_EQ(console->OutputLine(300ms), std::nullopt) << "the frame from before was answered";

  console->Signal(SIGINT);
  EXPECT_EQ(console->Wait(5s), 0);
  termios given_back{};
  ASSERT_EQ(tcgetattr(pair.held_slave_fd(), &given_back), 0);
  EXPECT_EQ(given_back.c_lflag, cooked.c_lflag);
  EXPECT_EQ(given_back.c_iflag, cooked.c_iflag);
  EXPECT_EQ(given_back.c_oflag, cooked.c_oflag);
  EXPECT_EQ(given_back.c_cflag, cooked.c_cflag);
  EXPECT_EQ(cfgetospeed(&given_back), static_cast<speed_t>(B1200));
}

TEST(ConsoleSimDeviceTest, RefusesADeviceItCannotUseWithTheReason) {
  TempDir folder;
  const std::string missing = (folder / "ttyV1").string();
  const std::string file = (folder / "notes").string();
  std::ofstream(file) << "operator's notes";
  PtyPair pair;
  std::unique_ptr<SimProcess> holder = StartOnDevice(pair.SlavePath());

  struct Case {
    std::vector<std::string> arguments;
    std::string message;
    int status;
  };
  const Case cases[] = {
      {{"--device=" + missing}, "cannot open " + missing + ": No such file or directory", 1},
      {{"--device", file}, file + " is no serial device", 1},
      {{"--device=" + pair.SlavePath()}, pair.SlavePath() + " is in use by another program", 1},
      {{"--device=" + pair.SlavePath(), "--link=" + missing}, "--device and --link cannot both", 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    SimProcess sim(c.arguments);
    EXPECT_TRUE(Contains(sim.ErrorLine(10s), "console-sim: " + c.message));
    EXPECT_EQ(sim.Wait(5s), c.status);
  }
  EXPECT_FALSE(fs::exists(fs::symlink_status(missing)));
  std::ifstream kept(file);
  std::string text;
  std::getline(kept, text);
  EXPECT_EQ(text, "operator's notes");
  // The refused ones took nothing from the one that holds the device.
  pair.Write(kLinkTestFrame);
  EXPECT_EQ(pair.ReadExactly(4, 5s), kAck);
}

TEST(ConsoleSimDeviceTest, EndsWhenTheDevicesLineHangsUp) {
  PtyPair pair;
  std::unique_ptr<SimProcess> console = StartOnDevice(pair.SlavePath());
  pair.CloseMaster();  // socat, or the adapter, gone
  EXPECT_TRUE(
      Contains(console->ErrorLine(10s), "the line on " + pair.SlavePath() + " has hung up"));
  EXPECT_EQ(console->Wait(5s), 1);
}

int BaudPosition(int rate) {
  const auto it = std::find(kBaudRates.begin(), kBaudRates.end(), rate);
  return static_cast<int>(it - kBaudRates.begin());
}

// At a line rate the reply's bytes come one a character time; the gateway set to the same
// rate must still read each reply whole in its one reply read.
class ConsoleSimLineRateTest : public ConsoleSimTest, public ::testing::WithParamInterface<int> {};

TEST_P(ConsoleSimLineRateTest, TheGatewayAtTheSameRateReadsEveryReplyWhole) {
  const int rate = GetParam();
  std::unique_ptr<SimProcess> sim = Start({"--line-rate=" + std::to_string(rate)});
  ConsoleLink link(folder_.path().string() + "/");
  link.SetPortName("ttyV0");
  link.SetBaudRate(BaudPosition(rate));
  ASSERT_TRUE(link.Open());
  for (int i = 0; i < 20; ++i) EXPECT_EQ(Exchange(link, kAlarmFrame), kAck) << "exchange " << i;
  ASSERT_TRUE(link.Close());
  sim->Signal(SIGTERM);
  EXPECT_EQ(sim->Wait(5s), 0);
}

INSTANTIATE_TEST_SUITE_P(Rates, ConsoleSimLineRateTest, ::testing::Values(9600, 2400));

TEST_F(ConsoleSimTest, AtALineRateTheReplyWaitsForTheFrameAndLeavesAByteACharacterTime) {
  // 300 baud: 33 ms a character, long beside the moments a busy machine keeps a reader waiting.
  std::unique_ptr<SimProcess> sim = Start({"--line-rate=300", "--delay=50"});
  const auto character = std::chrono::microseconds(33'333);
  ConsoleLink link(folder_.path().string() + "/");
  link.SetPortName("ttyV0");
  link.SetBaudRate(BaudPosition(300));
  ASSERT_TRUE(link.Open());
  std::unique_ptr<ConsoleSession> session = link.BeginExchange({});
  const auto sent = Clock::now();
  WriteFrame(*session, kAlarmFrame);
  Bytes reply;
  std::vector<Clock::time_point> arrivals;
  for (const auto give_up = sent + 10s; reply.size() < 4 && Clock::now() < give_up;) {
    for (std::uint8_t byte : session->Read(1)) {
      reply.push_back(byte);
      arrivals.push_back(Clock::now());
    }
  }
  ASSERT_EQ(reply, kAck);
  // The 9 bytes' own line time from the first, then the delay.
  EXPECT_GE(arrivals.front() - sent, 9 * character + 50ms);
  // Three character times from the first byte to the last on the line; two are asked for here,
  // so that a reader woken late for the first byte does not fail the test.
  EXPECT_GE(arrivals.back() - arrivals.front(), 2 * character);
  session.reset();
  ASSERT_TRUE(link.Close());
  sim->Signal(SIGTERM);
  EXPECT_EQ(sim->Wait(5s), 0);
}

}  // namespace
}  // namespace gateway
