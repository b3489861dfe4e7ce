/*
 * Runs SerialLine against a pseudo-terminal pair: the raw settings it applies and hands back, the
 * reasons it gives when it cannot open a device, and, with ReservePortStandIn answering on the
 * other end, how RunSequence judges replies, drops a late byte and copes with a line that hangs
 * up. Each SerialLine lives only in its test's scope, so its lock on the slave device ends there
 * too.
 */
#include "communicator-sim/serial_line.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <termios.h>

#include <fstream>
#include <stdexcept>

#include "communicator-sim/reserve_port_stand_in.h"
#include "communicator-sim/sim_runner.h"
#include "fixtures/pty_pair.h"
#include "fixtures/temp_dir.h"

namespace gateway {
namespace {

using namespace std::chrono_literals;
using ::testing::ElementsAre;
using ::testing::StartsWith;

TEST(SerialLineTest, HoldsTheLineRaw8N1At115200WithoutFlowControlAndGivesItBack) {
  PtyPair pair;
  termios cooked{};
  ASSERT_EQ(tcgetattr(pair.held_slave_fd(), &cooked), 0);
  // Every flag the raw setup must clear is set first, along with a 7-bit, parity, two-stop-bit,
  // RTS/CTS frame at 9600 baud, so each check below sees a real change.
  cooked.c_lflag |= ICANON | ECHO | ISIG;
  cooked.c_iflag |= IXON | IXOFF | ICRNL;
  cooked.c_oflag |= OPOST | ONLCR;
  cooked.c_cflag = (cooked.c_cflag & ~CSIZE) | CS7 | PARENB | CSTOPB | CRTSCTS;
  cfsetspeed(&cooked, B9600);
  ASSERT_EQ(tcsetattr(pair.held_slave_fd(), TCSANOW, &cooked), 0);
  // Read back after setting, so the restore is compared with the settings the device actually kept
  // rather than those requested.
  ASSERT_EQ(tcgetattr(pair.held_slave_fd(), &cooked), 0);
  {
    // Leaving the block destroys the line, which must give back the settings checked after it.
    SerialLine line(pair.SlavePath());
    termios held{};
    ASSERT_EQ(tcgetattr(pair.held_slave_fd(), &held), 0);
    EXPECT_EQ(held.c_lflag & (ICANON | ECHO | ISIG | IEXTEN), 0u);
    EXPECT_EQ(held.c_iflag & (IXON | IXOFF | ICRNL | ISTRIP), 0u);
    EXPECT_EQ(held.c_oflag & OPOST, 0u);
    EXPECT_EQ(held.c_cflag & (CSIZE | PARENB | CSTOPB | CRTSCTS), static_cast<tcflag_t>(CS8));
    EXPECT_EQ(cfgetospeed(&held), static_cast<speed_t>(B115200));
    EXPECT_EQ(cfgetispeed(&held), static_cast<speed_t>(B115200));

    // The line leaves untouched by the line discipline: a CR or LF in it stays what it was.
    ASSERT_EQ(line.Ensure(1s), "");
    // CR and LF are bytes a cooked line discipline would translate, so getting them back unchanged
    // shows that no such translation is left on.
    const std::string line_with_ends = "5010 181234E13001005\r\n";
    ASSERT_TRUE(line.Send(line_with_ends));
    const std::vector<std::uint8_t> received = pair.ReadExactly(line_with_ends.size(), 5s);
    EXPECT_EQ(std::string(received.begin(), received.end()), line_with_ends);
  }
  termios given_back{};
  ASSERT_EQ(tcgetattr(pair.held_slave_fd(), &given_back), 0);
  EXPECT_EQ(given_back.c_lflag, cooked.c_lflag);
  EXPECT_EQ(given_back.c_iflag, cooked.c_iflag);
  EXPECT_EQ(given_back.c_oflag, cooked.c_oflag);
  EXPECT_EQ(given_back.c_cflag, cooked.c_cflag);
}

TEST(SerialLineTest, RefusesADeviceItCannotUseWithTheReason) {
  TempDir folder;
  const std::string missing = (folder / "ttyV2").string();
  const std::string file = (folder / "notes").string();
  std::ofstream(file) << "operator's notes";
  PtyPair pair;
  // The holder keeps the slave locked, so the third case fails at flock and reports the device as
  // in use.
  SerialLine holder(pair.SlavePath());
  struct Case {
    std::string path;
    std::string message;
  };
  const Case cases[] = {
      {missing, "cannot open " + missing + ": No such file or directory"},
      {file, file + " is no serial device"},
      {pair.SlavePath(), pair.SlavePath() + " is in use by another program"},
  };
  for (const Case& c : cases) {
    try {
      SerialLine line(c.path);
      ADD_FAILURE() << "opened " << c.path;
    } catch (const std::runtime_error& error) {
      EXPECT_EQ(error.what(), c.message);
    }
  }
}

// The reserve port answers each line in its own way; the simulator judges what came back as
// it does on TCP.
TEST(RunSequenceOverSerialTest, JudgesEachReplyAndDropsOneThatCameLate) {
  PtyPair pair;
  SerialLine line(pair.SlavePath());
  ReservePortStandIn gateway(pair);
  const std::vector<std::string> lines = {LineFrom("0001"), LineFrom("0002"), LineFrom("0003"),
                                          LineFrom("0001"), LineFrom("0005")};
  std::vector<Exchange> exchanges;
  // The late 0x06 of the third line comes 300 ms after it, within the pause before the fourth.
  const RunResult result =
      RunSequence(line, lines, {.timeout = 200ms, .interval = 500ms},
                  [&](const Exchange& exchange) { exchanges.push_back(exchange); });

  ASSERT_EQ(exchanges.size(), 5u);
  std::vector<ReplyOutcome> outcomes;
  std::vector<std::string> replies;
  for (const Exchange& exchange : exchanges) {
    outcomes.push_back(exchange.outcome);
    replies.push_back(exchange.reply);
    EXPECT_EQ(exchange.detail, "");
  }
  // The first line is acked and the second gets silence; the third's reply comes only after its
  // 200 ms time-out, so it is silent too, and Ensure drops that late byte before the fourth line,
  // which then gets its own ack.
  EXPECT_THAT(outcomes,
              ElementsAre(ReplyOutcome::kAck, ReplyOutcome::kSilent, ReplyOutcome::kSilent,
                          ReplyOutcome::kAck, ReplyOutcome::kOther));
  EXPECT_THAT(replies, ElementsAre("\x06", "", "", "\x06", "\x15"));
  EXPECT_GE(exchanges[1].latency_ms, 200);  // silence is known only at the time-out
  EXPECT_EQ(gateway.Lines(), lines);        // each line whole, and nothing else
  // Only the two acks count as answered; the silent lines and the one judged other do not.
  EXPECT_EQ(result.statistics.Answered(), 2u);
}

TEST(RunSequenceOverSerialTest, ALineThatHangsUpIsClosedAndTheNextFindsNoLine) {
  PtyPair pair;
  SerialLine line(pair.SlavePath());
  ReservePortStandIn gateway(pair);
  std::vector<Exchange> exchanges;
  // With a 5 s time-out, a closed outcome well before it shows that Collect saw the hang-up by
  // reading it, not by expiry.
  RunSequence(line, {LineFrom("0001"), LineFrom("0006"), LineFrom("0001")},
              {.timeout = 5000ms, .interval = 0ms},
              [&](const Exchange& exchange) { exchanges.push_back(exchange); });
  ASSERT_EQ(exchanges.size(), 3u);
  EXPECT_EQ(exchanges[0].outcome, ReplyOutcome::kAck);
  EXPECT_EQ(exchanges[1].outcome, ReplyOutcome::kClosed);
  EXPECT_LT(exchanges[1].latency_ms, 5000) << "the hang-up was known only at the time-out";
  // Collect closed the line on the hang-up, so the third line's Ensure calls Open, and the open
  // itself fails, reported as an error with Open's reason.
  EXPECT_EQ(exchanges[2].outcome, ReplyOutcome::kError);
  EXPECT_THAT(exchanges[2].detail, StartsWith("cannot open " + pair.SlavePath() + ": "));
}

}  // namespace
}  // namespace gateway
