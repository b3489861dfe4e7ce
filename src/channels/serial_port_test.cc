#include "channels/serial_port.h"

#include <dirent.h>
#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <functional>
#include <future>
#include <mutex>
#include <thread>

#include "channels/arbitrary_baud_rate.h"
#include "channels/port_error.h"
#include "fixtures/pty_pair.h"
#include "fixtures/queue_dispatcher.h"
#include "fixtures/temp_dir.h"
#include "supervision/console_exchange.h"

namespace gateway {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

std::string ErrorOf(const std::function<void()>& action) {
  try {
    action();
  } catch (const PortError& e) {
    return e.what();
  }
  return "";
}

// The cause a failed `action` gives beside its operator's text.
std::string CauseOfFailure(const std::function<void()>& action) {
  try {
    action();
  } catch (const PortError& e) {
    return e.Cause();
  }
  return "";
}

int OpenDescriptors() {
  int count = 0;
  DIR* dir = opendir("/proc/self/fd");
  while (dir && readdir(dir)) ++count;
  if (dir) closedir(dir);
  return count;
}

Bytes AllByteValues() {
  Bytes bytes;
  for (int value = 0; value < 256; ++value) bytes.push_back(static_cast<std::uint8_t>(value));
  return bytes;
}

class SerialPortTest : public ::testing::Test {
 protected:
  void SetUp() override {
    port_.SetPortName(console_.PortName());
    ASSERT_TRUE(port_.Open());
  }

  // Plays the console: writes `bytes` after `delay`, on its own thread.
  std::jthread ReplyAfter(std::chrono::milliseconds delay, Bytes bytes) {
    return std::jthread([this, delay, bytes] {
      std::this_thread::sleep_for(delay);
      console_.Write(bytes);
    });
  }

  PtyPair console_;
  SerialPort port_;
};

// The reply read decides acknowledgement by length alone, so every length must come through
// whole and on time.
TEST_F(SerialPortTest, ReplyReadReturnsWhatTheConsoleSentAndEndsSoonAfterIt) {
  struct Case {
    int length;
    bool acknowledges;
  };
  for (const Case& c : {Case{0, false}, Case{3, false}, Case{4, true}, Case{5, false}}) {
    SCOPED_TRACE(c.length);
    Bytes reply;
    for (int i = 0; i < c.length; ++i) reply.push_back(static_cast<std::uint8_t>(0xA0 + i));
    // A long maximum where something comes, so that ending at the gap after the reply and
    // ending at the read's total limit stay far apart however slow the machine.
    const int max = c.length == 0 ? 100 : 2000;
    const auto start = Clock::now();
    Bytes got;
    {
      std::jthread console = ReplyAfter(10ms, reply);
      got = port_.Read(max);
    }
    const auto elapsed = Clock::now() - start;
    EXPECT_EQ(got, reply);
    EXPECT_EQ(IsAcknowledgement(got), c.acknowledges);
    if (c.length == 0) {
      EXPECT_GE(elapsed, 101ms);  // the whole N + 1 ms when nothing comes
    } else {
      EXPECT_LT(elapsed, 1000ms);
    }
  }
}

TEST_F(SerialPortTest, ReadOfNothingTakesItsMaximumPlusOneMillisecond) {
  const auto start = Clock::now();
  EXPECT_TRUE(port_.Read(40).empty());
  const auto elapsed = Clock::now() - start;
  EXPECT_GE(elapsed, 41ms);
  EXPECT_LT(elapsed, 1000ms);
}

TEST_F(SerialPortTest, TwoRepliesUnderAMillisecondApartReadAsOneThatDoesNotAcknowledge) {
  const Bytes both = {0x01, 0x02, 0x03, 0x04, 0x11, 0x12, 0x13, 0x14};
  std::jthread console = ReplyAfter(5ms, both);
  const Bytes got = port_.Read(100);
  EXPECT_EQ(got, both);
  EXPECT_FALSE(IsAcknowledgement(got));
}

TEST_F(SerialPortTest, RepliesFarApartAreReadOneAtATime) {
  std::jthread console([this] {
    std::this_thread::sleep_for(5ms);
    console_.Write(Bytes{1, 2, 3, 4});
    std::this_thread::sleep_for(150ms);
    console_.Write(Bytes{5, 6, 7, 8});
  });
  EXPECT_EQ(port_.Read(100), (Bytes{1, 2, 3, 4}));
  EXPECT_EQ(port_.Read(300), (Bytes{5, 6, 7, 8}));
}

TEST(SerialPortReadGapTest, GapCoversTwoAndAHalfCharactersAtThePortsRate) {
  struct Case {
    int rate;
    int gap_ms;
  };
  for (const Case& c :
       {Case{110, 228}, Case{1200, 21}, Case{2400, 11}, Case{4800, 6}, Case{9600, 3},
        Case{14400, 2}, Case{19200, 2}, Case{38400, 1}, Case{115200, 1}, Case{256000, 1}}) {
    EXPECT_EQ(ReadGap(c.rate), std::chrono::milliseconds(c.gap_ms)) << c.rate;
  }
}

// A real line hands a reply over byte by byte at its rate; the port must not take the pause
// between two bytes for the end of the reply. Here the bytes come 30 ms apart: within the gap
// at 110 baud (228 ms), far beyond it at 115200 (1 ms).
TEST_F(SerialPortTest, ReplyHandedOverByteByByteIsReadWholeAtASlowRate) {
  constexpr int kPosition110 = 0;
  const Bytes reply = {0x06, 0x06, 0x06, 0x06};
  const auto send_slowly = [&] {
    return std::jthread([this, reply] {
      for (std::uint8_t byte : reply) {
        std::this_thread::sleep_for(30ms);
        console_.Write(Bytes{byte});
      }
    });
  };
  port_.SetBaudRate(kPosition110);
  {
    std::jthread console = send_slowly();
    EXPECT_EQ(port_.Read(2000), reply);
  }
  port_.SetBaudRate(kBaudPosition115200);
  {
    std::jthread console = send_slowly();
    EXPECT_EQ(port_.Read(2000), Bytes{0x06});
  }
}

TEST_F(SerialPortTest, ReadEndsAtItsMaximumAndLeavesTheRestForTheNextRead) {
  console_.Write(Bytes{1, 2, 3, 4, 5, 6, 7, 8, 9});
  std::this_thread::sleep_for(20ms);  // the bytes wait in the input buffer meanwhile
  EXPECT_EQ(port_.Read(4), (Bytes{1, 2, 3, 4}));
  EXPECT_EQ(port_.Read(100), (Bytes{5, 6, 7, 8, 9}));
}

TEST_F(SerialPortTest, EveryByteValueCrossesTheLineUnchangedBothWays) {
  const Bytes all = AllByteValues();
  EXPECT_EQ(port_.Write(all), 256);
  EXPECT_EQ(console_.ReadExactly(256, 2s), all);

  console_.Write(all);
  Bytes got;
  for (int attempt = 0; attempt < 20 && got.size() < all.size(); ++attempt) {
    const Bytes part = port_.Read(300);
    got.insert(got.end(), part.begin(), part.end());
  }
  EXPECT_EQ(got, all);
}

TEST_F(SerialPortTest, LineIsRaw8N1WithoutFlowControl) {
  termios settings{};
  ASSERT_EQ(tcgetattr(console_.held_slave_fd(), &settings), 0);
  EXPECT_EQ(settings.c_cflag & CSIZE, static_cast<tcflag_t>(CS8));
  EXPECT_EQ(settings.c_cflag & (PARENB | CSTOPB | CRTSCTS), 0u);
  EXPECT_EQ(settings.c_cflag & (CLOCAL | CREAD), static_cast<tcflag_t>(CLOCAL | CREAD));
  EXPECT_EQ(settings.c_iflag & (IXON | IXOFF | IXANY | ICRNL | INLCR | ISTRIP), 0u);
  EXPECT_EQ(settings.c_lflag & (ICANON | ECHO | ISIG | IEXTEN), 0u);
  EXPECT_EQ(settings.c_oflag & OPOST, 0u);
  EXPECT_EQ(ReadBaudRate(console_.held_slave_fd()), 9600);
}

TEST_F(SerialPortTest, WriteThatRunsOutOfTimeReturnsShortWithoutError) {
  // Nobody reads the console side, so its buffers fill up; the kernel moves bytes between
  // them in the background, so only a write that got nothing at all shows they are full.
  const Bytes chunk(64, 0x55);
  int written = static_cast<int>(chunk.size());
  for (int i = 0; i < 10000 && written > 0; ++i) written = port_.Write(chunk);
  ASSERT_EQ(written, 0);
  const auto start = Clock::now();
  EXPECT_EQ(port_.Write(Bytes{1, 2, 3, 4, 5, 6, 7, 8, 9, 10}), 0);
  const auto elapsed = Clock::now() - start;
  EXPECT_GE(elapsed, 11ms);
  EXPECT_LT(elapsed, 1000ms);
}

TEST_F(SerialPortTest, ReadAndWriteFailWhenTheOtherSideHasGone) {
  console_.CloseMaster();
  EXPECT_EQ(ErrorOf([&] { port_.Write(Bytes{0x1E}); }), kErrWrite);
  EXPECT_EQ(ErrorOf([&] { port_.Read(40); }), kErrRead);
  // Told apart from other failures: the line has hung up for good.
  EXPECT_THROW(port_.Write(Bytes{0x1E}), LineHungUp);
  EXPECT_THROW(port_.Read(40), LineHungUp);
  // The line is dead, so closing it cannot fail on lowering its modem lines.
  EXPECT_TRUE(port_.Close());
  EXPECT_FALSE(port_.IsOpen());
}

TEST_F(SerialPortTest, ReadAndWriteFailOnAClosedPort) {
  ASSERT_TRUE(port_.Close());
  EXPECT_EQ(ErrorOf([&] { port_.Write(Bytes{0x1E}); }), kErrWrite);
  EXPECT_EQ(ErrorOf([&] { port_.Read(40); }), kErrRead);
  try {
    port_.Read(40);
  } catch (const LineHungUp&) {
    ADD_FAILURE() << "a port closed here is no hung-up line";
  } catch (const PortError&) {
  }
}

TEST_F(SerialPortTest, OpenAndCloseTwiceChangeNothing) {
  EXPECT_TRUE(port_.Open());
  EXPECT_TRUE(port_.IsOpen());
  port_.Write(Bytes{0x42});
  EXPECT_EQ(console_.ReadExactly(1, 1s), Bytes{0x42});
  EXPECT_TRUE(port_.Close());
  EXPECT_TRUE(port_.Close());
  EXPECT_FALSE(port_.IsOpen());
  // Reopening works: the lock and the exclusive flag went with the close.
  EXPECT_TRUE(port_.Open());
  SerialPort other;
  other.SetPortName(console_.PortName());
  EXPECT_EQ(ErrorOf([&] { other.Open(); }), kErrPortBusy);
}

TEST_F(SerialPortTest, CloseDiscardsPendingInputButNotOutput) {
  console_.Write(Bytes{9, 9, 9});
  std::this_thread::sleep_for(20ms);
  port_.Write(Bytes{1, 2, 3});
  ASSERT_TRUE(port_.Close());
  EXPECT_EQ(console_.ReadExactly(3, 1s), (Bytes{1, 2, 3}));
  ASSERT_TRUE(port_.Open());
  EXPECT_TRUE(port_.Read(20).empty());
}

TEST_F(SerialPortTest, RenamingAnOpenPortIsRefused) {
  EXPECT_EQ(ErrorOf([&] { port_.SetPortName("ttyS0"); }), kErrRenameOpen);
  EXPECT_EQ(port_.PortName(), console_.PortName());
  ASSERT_TRUE(port_.Close());
  port_.SetPortName("ttyS0");
  EXPECT_EQ(port_.PortName(), "ttyS0");
}

TEST_F(SerialPortTest, EveryListedRateReachesTheDriverAtOnce) {
  for (int position = 0; position < static_cast<int>(kBaudRates.size()); ++position) {
    SCOPED_TRACE(kBaudRates[position]);
    port_.SetBaudRate(position);
    EXPECT_EQ(port_.BaudRate(), position);
    EXPECT_EQ(ReadBaudRate(console_.held_slave_fd()), kBaudRates[position]);
  }
  port_.SetBaudRate(7);  // 14400: no termios constant, set through termios2
  ASSERT_TRUE(port_.Close());
  ASSERT_TRUE(port_.Open());
  EXPECT_EQ(ReadBaudRate(console_.held_slave_fd()), 14400);
}

TEST_F(SerialPortTest, RateOutsideTheListIsRefusedAndLeavesTheLineAsItWas) {
  port_.SetBaudRate(kBaudPosition115200);
  for (int position : {-1, static_cast<int>(kBaudRates.size())}) {
    EXPECT_EQ(ErrorOf([&] { port_.SetBaudRate(position); }), kErrSetCommState);
    EXPECT_EQ(port_.BaudRate(), kBaudPosition115200);
    EXPECT_EQ(ReadBaudRate(console_.held_slave_fd()), 115200);
    EXPECT_TRUE(port_.IsOpen());
  }
  ASSERT_TRUE(port_.Close());
  port_.SetBaudRate(15);
  EXPECT_EQ(ErrorOf([&] { port_.Open(); }), kErrSetCommState);
  EXPECT_FALSE(port_.IsOpen());
}

TEST(SerialPortOpenTest, FailedOpenReportsWhyAndLeavesThePortClosed) {
  PtyPair console;
  SerialPort holder;
  holder.SetPortName(console.PortName());
  ASSERT_TRUE(holder.Open());
  TempDir folder;
  std::ofstream(folder / "plain") << "not a device";

  struct Case {
    std::string root;
    std::string name;
    std::string error;
    std::string cause;  // how the cause beside the error begins
  };
  const std::string plain = folder.path().string() + "/plain";
  const Case cases[] = {
      {"/dev/", "ttyDoesNotExist0", kErrPortMissing,
       "/dev/ttyDoesNotExist0: No such file or directory"},
      {"/dev/", "", kErrPortMissing, "no port chosen"},
      // Already open elsewhere: its lock as root, the exclusive mark otherwise.
      {"/dev/", console.PortName(), kErrPortBusy, console.SlavePath() + ": "},
      {"/dev/", "null", kErrSetupComm, "/dev/null: Inappropriate ioctl for device"},  // no tty
      {folder.path().string() + "/", "plain", kErrSetupComm,
       plain + ": Inappropriate ioctl for device"},
      // A path stands for itself, whatever the root.
      {"/nonexistent/", plain, kErrSetupComm, plain + ": Inappropriate ioctl for device"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.root + c.name);
    SerialPort port(c.root);
    port.SetPortName(c.name);
    const int descriptors = OpenDescriptors();
    EXPECT_EQ(ErrorOf([&] { port.Open(); }), c.error);
    EXPECT_TRUE(CauseOfFailure([&] { port.Open(); }).starts_with(c.cause))
        << CauseOfFailure([&] { port.Open(); });
    EXPECT_FALSE(port.IsOpen());
    EXPECT_EQ(OpenDescriptors(), descriptors);
    EXPECT_TRUE(port.Close());
  }
}

// The commonest set-up mistake: the gateway's user is not in the group that owns the device. The
// operator's text stays, and the cause names the device, the user and the group. Run as another
// user in a child process, since root is refused nothing.
TEST(SerialPortOpenTest, ARefusedDeviceNamesTheUserAndTheGroupItMustBeIn) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to become another user";
  PtyPair console;
  const std::string device = console.SlavePath();
  ASSERT_EQ(chown(device.c_str(), 0, 5), 0);  // group 5: "tty" on Debian
  ASSERT_EQ(chmod(device.c_str(), 0660), 0);
  int result[2];
  ASSERT_EQ(pipe(result), 0);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    close(result[0]);
    std::string said = "could not become nobody";
    if (setgroups(0, nullptr) == 0 && setgid(65534) == 0 && setuid(65534) == 0) {
      SerialPort port;
      port.SetPortName(console.PortName());
      said = ErrorOf([&] { port.Open(); }) + "|" + CauseOfFailure([&] { port.Open(); });
    }
    [[maybe_unused]] const ssize_t written = write(result[1], said.data(), said.size());
    _exit(0);
  }
  close(result[1]);
  std::string said;
  char buffer[512];
  for (ssize_t got; (got = read(result[0], buffer, sizeof buffer)) > 0;) said.append(buffer, got);
  close(result[0]);
  waitpid(child, nullptr, 0);
  const group* tty = getgrgid(5);
  ASSERT_NE(tty, nullptr);
  EXPECT_EQ(said, std::string(kErrSetupComm) + "|" + device +
                      ": Permission denied; the user nobody must be in the device's group " +
                      tty->gr_name);
}

// The exclusive mark and the line settings belong to the device and outlive a descriptor while
// anyone else holds it (here the console's side): a failed open must leave both as it found
// them, or an ordinary user is then refused a port that nobody holds.
TEST(SerialPortOpenTest, FailedOpenLeavesTheDeviceAsItFoundIt) {
  PtyPair console;
  const auto exclusive = [&] {
    int mark = -1;
    EXPECT_EQ(ioctl(console.held_slave_fd(), TIOCGEXCL, &mark), 0);
    return mark != 0;
  };
  termios before{};
  ASSERT_EQ(tcgetattr(console.held_slave_fd(), &before), 0);
  SerialPort port;
  port.SetPortName(console.PortName());
  port.SetBaudRate(15);  // beyond the list: refused after the device was marked exclusive
  EXPECT_EQ(ErrorOf([&] { port.Open(); }), kErrSetCommState);
  EXPECT_FALSE(exclusive());
  termios after{};
  ASSERT_EQ(tcgetattr(console.held_slave_fd(), &after), 0);
  EXPECT_EQ(cfgetospeed(&after), cfgetospeed(&before));
  EXPECT_EQ(after.c_lflag, before.c_lflag);

  // A device that someone else had marked keeps its mark.
  ASSERT_EQ(ioctl(console.held_slave_fd(), TIOCEXCL), 0);
  EXPECT_EQ(ErrorOf([&] { port.Open(); }), kErrSetCommState);
  EXPECT_TRUE(exclusive());
  ASSERT_EQ(ioctl(console.held_slave_fd(), TIOCNXCL), 0);

  port.SetBaudRate(kBaudPosition9600);
  ASSERT_TRUE(port.Open());
  EXPECT_TRUE(exclusive());
  ASSERT_TRUE(port.Close());
  EXPECT_FALSE(exclusive());
}

TEST(SerialPortOpenTest, PortFreedByItsHolderCanBeOpenedElsewhere) {
  PtyPair console;
  SerialPort first;
  SerialPort second;
  first.SetPortName(console.PortName());
  second.SetPortName(console.PortName());
  ASSERT_TRUE(first.Open());
  EXPECT_EQ(ErrorOf([&] { second.Open(); }), kErrPortBusy);
  ASSERT_TRUE(first.Close());
  EXPECT_TRUE(second.Open());
}

// The main thread closes the console port while an exchange waits in its read (a Disconnect):
// the read ends at once, and so does one that begins while the close waits for the port.
TEST(SerialPortCloseTest, CloseFromAnotherThreadEndsAReadInProgressAtOnce) {
  PtyPair console;
  SerialPort port;
  port.SetPortName(console.PortName());
  ASSERT_TRUE(port.Open());
  std::promise<std::string> read_error;
  std::jthread reader([&] { read_error.set_value(ErrorOf([&] { port.Read(3000); })); });
  std::this_thread::sleep_for(50ms);  // the read waits for its 3 s
  const auto start = Clock::now();
  EXPECT_TRUE(port.Close());
  EXPECT_LT(Clock::now() - start, 1000ms);
  auto error = read_error.get_future();
  ASSERT_EQ(error.wait_for(1s), std::future_status::ready);
  EXPECT_EQ(error.get(), kErrRead);
  // Open again, reads wait as usual.
  ASSERT_TRUE(port.Open());
  const auto begun = Clock::now();
  EXPECT_TRUE(port.Read(30).empty());
  EXPECT_GE(Clock::now() - begun, 25ms);
}

class ReceiveEventTest : public ::testing::Test {
 protected:
  void SetUp() override { port_.SetPortName(console_.PortName()); }

  PtyPair console_;
  QueueDispatcher dispatcher_;
  SerialPort port_;
};

TEST_F(ReceiveEventTest, BurstRaisesOneEventHandledOnTheDispatchersThread) {
  std::vector<int> counts;
  Bytes read;
  std::thread::id handler_thread;
  port_.SetReceiveHandler(
      [&](int count, std::function<void()> done) {
        counts.push_back(count);
        handler_thread = std::this_thread::get_id();
        const Bytes part = port_.Read(400);
        read.insert(read.end(), part.begin(), part.end());
        done();
      },
      &dispatcher_);
  ASSERT_TRUE(port_.Open());
  const Bytes message = BytesOf("5010 181234E13001005\x14");
  console_.Write(message);
  EXPECT_TRUE(dispatcher_.RunUntil([&] { return read.size() >= message.size(); }, 2s));
  dispatcher_.RunFor(100ms);  // nothing further may come
  EXPECT_EQ(counts, std::vector<int>{21});
  EXPECT_EQ(read, message);
  EXPECT_EQ(handler_thread, std::this_thread::get_id());
}

// The handler may hand the event on (the gateway queues it for the console worker): the next
// event waits until the handling says it is done, on whatever thread.
TEST_F(ReceiveEventTest, NextEventWaitsUntilTheHandlingIsDone) {
  std::atomic<int> calls{0};
  std::atomic<int> posted_while_handled{-1};
  std::vector<std::jthread> handlers;
  port_.SetReceiveHandler(
      [&](int, std::function<void()> done) {
        const int call = ++calls;
        handlers.emplace_back([&, call, done] {
          port_.Read(10);
          if (call == 1) {
            const int posted = dispatcher_.posted();
            console_.Write(Bytes{2});
            std::this_thread::sleep_for(60ms);
            posted_while_handled = dispatcher_.posted() - posted;
          }
          done();
        });
      },
      &dispatcher_);
  ASSERT_TRUE(port_.Open());
  console_.Write(Bytes{1});
  EXPECT_TRUE(dispatcher_.RunUntil([&] { return calls >= 2; }, 2s));
  EXPECT_EQ(posted_while_handled, 0);
  handlers.clear();
}

TEST_F(ReceiveEventTest, HandlerMayCloseItsOwnPort) {
  bool closed = false;
  port_.SetReceiveHandler(
      [&](int, std::function<void()> done) {
        closed = port_.Close();
        done();
      },
      &dispatcher_);
  ASSERT_TRUE(port_.Open());
  console_.Write(Bytes{1, 2, 3});
  EXPECT_TRUE(dispatcher_.RunUntil([&] { return closed; }, 2s));
  EXPECT_FALSE(port_.IsOpen());
  // Events start again with the next open.
  closed = false;
  ASSERT_TRUE(port_.Open());
  console_.Write(Bytes{4});
  EXPECT_TRUE(dispatcher_.RunUntil([&] { return closed; }, 2s));
}

TEST(ReceiveEventLifetimeTest, CallQueuedBeforeTheCloseDoesNothing) {
  for (bool destroy : {false, true}) {
    SCOPED_TRACE(destroy ? "port destroyed" : "port closed");
    PtyPair console;
    QueueDispatcher dispatcher;
    int calls = 0;
    auto port = std::make_unique<SerialPort>();
    port->SetPortName(console.PortName());
    port->SetReceiveHandler(
        [&](int, std::function<void()> done) {
          ++calls;
          done();
        },
        &dispatcher);
    ASSERT_TRUE(port->Open());
    console.Write(Bytes{1});
    ASSERT_TRUE(dispatcher.WaitForPosted(2s));
    if (destroy) {
      port.reset();
    } else {
      ASSERT_TRUE(port->Close());
    }
    dispatcher.RunFor(50ms);
    EXPECT_EQ(calls, 0);
  }
}

TEST_F(ReceiveEventTest, BytesLeftByTheHandlerRaiseALaterEventWithoutFurtherInput) {
  std::vector<Clock::time_point> calls;
  Bytes read;
  port_.SetReceiveHandler(
      [&](int, std::function<void()> done) {
        calls.push_back(Clock::now());
        // Standing back the first two times: the bytes stay in the input buffer.
        if (calls.size() >= 3) read = port_.Read(100);
        done();
      },
      &dispatcher_);
  ASSERT_TRUE(port_.Open());
  console_.Write(Bytes{7, 8, 9});
  EXPECT_TRUE(dispatcher_.RunUntil([&] { return !read.empty(); }, 2s));
  EXPECT_EQ(read, (Bytes{7, 8, 9}));
  ASSERT_EQ(calls.size(), 3u);
  EXPECT_GE(calls[1] - calls[0], 15ms);  // a pause, not a spin
  EXPECT_GE(calls[2] - calls[1], 15ms);
  dispatcher_.RunFor(100ms);
  EXPECT_EQ(calls.size(), 3u);  // nothing left, nothing raised
}

// A port raises its event for input that came while the handler ran, even when the handler
// has read that input already: the event owed then finds nothing waiting.
TEST_F(ReceiveEventTest, InputArrivingWhileTheHandlerRunsRaisesOneMoreEventThatFindsNothing) {
  std::vector<int> counts;
  std::vector<Bytes> reads;
  port_.SetReceiveHandler(
      [&](int count, std::function<void()> done) {
        counts.push_back(count);
        if (counts.size() == 1) console_.Write(Bytes{4, 5, 6});  // the rest comes meanwhile
        std::this_thread::sleep_for(40ms);
        reads.push_back(port_.Read(100));
        done();
      },
      &dispatcher_);
  ASSERT_TRUE(port_.Open());
  console_.Write(Bytes{1, 2, 3});
  EXPECT_TRUE(dispatcher_.RunUntil([&] { return reads.size() == 2; }, 2s));
  ASSERT_EQ(reads.size(), 2u);
  EXPECT_EQ(reads[0], (Bytes{1, 2, 3, 4, 5, 6}));
  EXPECT_EQ(counts[1], 0);
  EXPECT_TRUE(reads[1].empty());
  dispatcher_.RunFor(300ms);
  EXPECT_EQ(reads.size(), 2u);  // owed once, not again and again
}

TEST_F(ReceiveEventTest, HandlerThatNeverReadsIsCalledAtAPaceNotInALoop) {
  int calls = 0;
  port_.SetReceiveHandler(
      [&](int, std::function<void()> done) {
        ++calls;
        done();
      },
      &dispatcher_);
  ASSERT_TRUE(port_.Open());
  console_.Write(Bytes{1});
  dispatcher_.RunFor(400ms);
  EXPECT_GE(calls, 2);
  EXPECT_LE(calls, 400 / 15);
}

TEST_F(ReceiveEventTest, VanishedOtherSideRaisesNoStreamOfEvents) {
  int calls = 0;
  port_.SetReceiveHandler(
      [&](int, std::function<void()> done) {
        ++calls;
        done();
      },
      &dispatcher_);
  ASSERT_TRUE(port_.Open());
  console_.CloseMaster();
  dispatcher_.RunFor(200ms);
  EXPECT_LE(calls, 1);
  EXPECT_TRUE(port_.Close());
}

}  // namespace
}  // namespace gateway
