// The built simulator in DC-09 mode against a stand-in receiver on 127.0.0.1, over TCP and UDP,
// and the flood's loop in this process against the same stand-in.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <iostream>
#include <string>
#include <vector>

#include "communicator-sim/communicator_link.h"
#include "communicator-sim/dc09_flood.h"
#include "communicator-sim/dc09_responder.h"
#include "communicator-sim/sim_process.h"
#include "dc09/clock.h"
#include "fixtures/dc09_fakes.h"

namespace gateway {
namespace {

using ::testing::AllOf;
using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::EndsWith;
using ::testing::HasSubstr;
using ::testing::MatchesRegex;
using ::testing::StartsWith;

// Keys of 128 and 256 bits written as 32 and 64 hex digits. Each one is used both in the
// responder's account list and on the simulator's --key, and a case that sends 5678 with the
// shorter key expects a NAK.
const std::string kKey128 = "000102030405060708090A0B0C0D0E0F";
const std::string kKey256 = "00112233445566778899AABBCCDDEEFF00112233445566778899AABBCCDDEEFF";

// The stand-in's accounts; unlisted accounts of 4 decimal digits are taken as they are.
const std::string kAccounts =
    "ABC123 0002 -\n"
    "5678 0003 " +
    kKey256 +
    "\n"
    "5679 0006 " +
    kKey256 +
    "\n"
    "4321 0004 - crc-includes-cr\n"
    "8765 0005 " +
    kKey128 + " timestamps=local\n";

// Prefixes every run with DC-09 mode, the responder's own port and a 2000 ms time-out, adds --udp
// for the UDP instance, then appends the case's arguments. Because these come last, a case's own
// --timeout 300 is the one its output reports.
std::vector<std::string> Dc09Run(const Dc09Responder& receiver, bool udp,
                                 std::vector<std::string> arguments) {
  std::vector<std::string> all = {"--dc09", "--port", std::to_string(receiver.Port()), "--timeout",
                                  "2000"};
  if (udp) all.push_back("--udp");
  all.insert(all.end(), arguments.begin(), arguments.end());
  return all;
}

// Every message line's verdict, from the human output.
std::vector<std::string> Verdicts(const RunOutput& run) {
  std::vector<std::string> verdicts;
  for (const std::string& line : run.out) {
    // A message line is told from other lines by spaces at columns 5 and 6 and the "  ->  " arrow;
    // its verdict is the word from column 7 to the next space. The size check keeps those columns
    // in range on short lines.
    if (line.size() > 14 && line[5] == ' ' && line[6] == ' ' && line.find("  ->  ") != line.npos) {
      verdicts.push_back(line.substr(7, line.find(' ', 7) - 7));
    }
  }
  return verdicts;
}

// Each TEST_P below runs once per transport: the parameter is true for UDP and false for TCP.
class Dc09LoopbackTest : public ::testing::TestWithParam<bool> {
 protected:
  bool Udp() const { return GetParam(); }
};

// Runs one simulator process per case against a single responder, so the responder's counts add up
// across cases: 1+3+1+1+1+2+1+1+2+1+1+4 gives the 19 frames checked at the end.
TEST_P(Dc09LoopbackTest, EveryKindAndFormGetsItsCheckedAck) {
  Dc09Responder receiver(kAccounts);
  struct Case {
    std::vector<std::string> arguments;
    std::size_t messages;
  };
  // Each case pairs its arguments with the number of messages they send. --events E130:1,R130:1
  // sends two, and --repeat 2 with --count 2 sends four, all expected to be acknowledged.
  const Case cases[] = {
      {{}, 1},
      {{"--count", "3"}, 3},
      {{"--event", "E130", "--zone", "5"}, 1},
      {{"--sia", "Nri1/BA5/BR5", "--extended", "X023.54", "--extended", "Y047.37"}, 1},
      {{"--account", "ABC123", "--receiver", "12", "--line", "3", "--lowercase", "--event", "R401",
        "--zone", "3"},
       1},
      {{"--binary-crc", "--timestamp", "--events", "E130:1,R130:1"}, 2},
      {{"--no-line", "--sia", "Nri1ti03:23:23BA5"}, 1},
      {{"--account", "5678", "--key", kKey256, "--event", "E110"}, 1},
      {{"--account", "5678", "--key", kKey256, "--lowercase", "--binary-crc", "--count", "2"}, 2},
      {{"--account", "4321", "--crc-includes-cr"}, 1},
      {{"--account", "8765", "--key", kKey128, "--local-time"}, 1},
      {{"--repeat", "2", "--event", "E130", "--seq", "9999", "--count", "2"}, 4},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.arguments));
    const RunOutput run = RunSimulator(Dc09Run(receiver, Udp(), c.arguments));
    // On a wrong status the test prints stderr and every output line, so the failing case can be
    // read off.
    EXPECT_EQ(run.status, 0) << run.err << ::testing::PrintToString(run.out);
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(Verdicts(run), std::vector<std::string>(c.messages, "ack"));
    // The summary says "message" for one and "messages" otherwise, so the expected line is built
    // to match that count.
    const std::string n = std::to_string(c.messages);
    EXPECT_THAT(run.out, Contains(n + (c.messages == 1 ? " message" : " messages") + ": ack " + n +
                                  ", nak 0, duh 0, silent 0, closed 0, bad 0, error 0"));
  }
  // One message a frame; over TCP one connection for every message of a run.
  EXPECT_EQ(receiver.Count(), 19u);
  // Twelve runs each use one TCP connection, however many messages they send; UDP opens none.
  EXPECT_EQ(receiver.Connections(), Udp() ? 0 : 12);
}

// Each case also fixes the exit status: 1 exactly where the line ends with an "[expected ...]"
// note, and 0 where the verdict matched.
TEST_P(Dc09LoopbackTest, SaysWhatCameBackAndWhetherItWasExpected) {
  Dc09Responder receiver(kAccounts);
  struct Case {
    std::vector<std::string> arguments;
    int status;
    std::string verdict;
    std::string line_ends;  // the end of the message's line
  };
  // An encrypted message carries the panel's time, so --clock-offset draws a NAK for account 5678.
  // The plain message on the unlisted account 1234 is acknowledged despite the offset. The wrong
  // key length, 5678 sent without its key, and the unlisted 5-digit 99999 also draw NAKs.
  const Case cases[] = {
      {{"--id", "FOO"}, 0, "duh", "[]\\x0D"},
      {{"--bad-crc", "--timeout", "300"}, 0, "silent", "  ->  nothing  (no reply within 300 ms)"},
      // The NAK carries the receiver's time, for the panel to set its clock by.
      {{"--account", "5678", "--key", kKey256, "--clock-offset", "3600"},
       0,
       "nak",
       " our UTC clock)"},
      {{"--account", "5678", "--key", kKey256, "--clock-offset", "-60", "--expect", "ack"},
       1,
       "nak",
       " our UTC clock)  [expected ack]"},
      {{"--clock-offset", "3600"}, 0, "ack", "[]\\x0D"},
      {{"--account", "5678", "--expect", "nak"}, 0, "nak", " our UTC clock)"},
      {{"--account", "5678"}, 1, "nak", "  [expected ack]"},
      {{"--account", "5678", "--key", kKey128, "--expect", "nak"}, 0, "nak", " our UTC clock)"},
      {{"--account", "99999", "--expect", "nak"}, 0, "nak", " our UTC clock)"},
      {{"--expect", "duh"}, 1, "ack", "[]\\x0D  [expected duh]"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.arguments));
    const RunOutput run = RunSimulator(Dc09Run(receiver, Udp(), c.arguments));
    EXPECT_EQ(run.status, c.status) << run.err;
    EXPECT_EQ(Verdicts(run), std::vector<std::string>{c.verdict});
    // Guards front() below, since each case's message line is the first line of output.
    ASSERT_FALSE(run.out.empty());
    EXPECT_THAT(run.out.front(), EndsWith(c.line_ends));
  }
}

TEST_P(Dc09LoopbackTest, CatchesWhatAReceiverGetsWrong) {
  // Each listed account draws one kind of faulty reply. Every case sends from one of them and
  // expects status 1; the reply is judged bad, except for 0001, whose reply never comes and is
  // judged silent.
  Dc09Responder receiver(kAccounts, {{"0001", ResponderFault::kSilent},
                                     {"0003", ResponderFault::kWrongSeq},
                                     {"0004", ResponderFault::kDropLine},
                                     {"0005", ResponderFault::kStaleNak},
                                     {"0006", ResponderFault::kBadCrc},
                                     {"0007", ResponderFault::kCrcWithCr},
                                     {"5679", ResponderFault::kWrongKey}});
  struct Case {
    std::vector<std::string> arguments;
    std::string verdict;
    std::string detail;
  };
  // The details are matched as substrings of the first line. With --seq 9999 the sent sequence
  // differs plainly from the echoed "0001".
  const Case cases[] = {
      {{"--account", "0001", "--timeout", "300"}, "silent", "(no reply within 300 ms)"},
      {{"--account", "0003", "--seq", "9999"},
       "bad",
       "(bad reply: the ACK echoes the sequence \"0001\", not 9999)"},
      {{"--account", "0004"}, "bad", "(bad reply: the ACK has no L but the message had L0)"},
      {{"--account", "0005", "--expect", "nak"}, "bad", "(bad reply: the NAK's timestamp "},
      {{"--account", "0006"}, "bad", "is not the body's"},
      {{"--account", "0007", "--binary-crc"},
       "bad",
       "is over the body and the CR; a reply's is over the body"},
      {{"--account", "5679", "--key", kKey256},
       "bad",
       "(bad reply: the *ACK does not decrypt with the key"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.arguments));
    const RunOutput run = RunSimulator(Dc09Run(receiver, Udp(), c.arguments));
    EXPECT_EQ(run.status, 1) << run.err;
    EXPECT_EQ(Verdicts(run), std::vector<std::string>{c.verdict});
    ASSERT_FALSE(run.out.empty());
    EXPECT_THAT(run.out.front(), HasSubstr(c.detail));
  }
}

TEST_P(Dc09LoopbackTest, WritesRecordsForScripts) {
  // A responder with no accounts still acknowledges the default account 1234, which is taken as it
  // is because it has four decimal digits.
  Dc09Responder receiver;
  const RunOutput run = RunSimulator(Dc09Run(receiver, Udp(), {"--machine", "--count", "2"}));
  EXPECT_EQ(run.status, 0) << run.err;
  // --machine writes one key=value record per message and then a summary record. The first
  // record's sent and reply fields pin the default NULL and its ACK byte for byte, leaving only
  // the CRC digits and the latency free.
  EXPECT_THAT(
      run.out,
      ElementsAre(
          MatchesRegex(
              R"(message index=1 id="NULL" verdict=ack expected=ack as_expected=yes )"
              R"(latency_ms=[0-9.]+ sent="\\x0A[0-9A-F]{4}0013\\"NULL\\"0001L0#1234\[\]\\x0D" )"
              R"(reply="\\x0A[0-9A-F]{4}0012\\"ACK\\"0001L0#1234\[\]\\x0D")"),
          StartsWith("message index=2 id=\"NULL\" verdict=ack"),
          MatchesRegex(R"(summary messages=2 ack=2 nak=0 duh=0 silent=0 closed=0 bad=0 error=0 )"
                       R"(expected=ack unexpected=0 late=0 median_ms=.* throughput=[0-9.]+)")));
}

TEST_P(Dc09LoopbackTest, MixesKindsOverManyConnectionsUnderLoad) {
  Dc09Responder receiver;
  // Nominally 30 messages: 60 a second for half a second over 3 connections and 6 accounts, with
  // the kinds drawn by equal weight. Timing makes the exact number vary, so the test reads it from
  // the summary.
  const RunOutput run =
      RunSimulator(Dc09Run(receiver, Udp(),
                           {"--load", "--connections", "3", "--rate", "60", "--duration", "0.5",
                            "--account-count", "6", "--load-mix", "NULL:1,ADM-CID:1,SIA-DCS:1"}));
  EXPECT_EQ(run.status, 0) << run.err << ::testing::PrintToString(run.out);
  ASSERT_FALSE(run.out.empty());
  // Every message acknowledged, however many the load sent.
  const std::string sent = run.out.front().substr(0, run.out.front().find(' '));
  EXPECT_EQ(run.out.front(),
            sent + " messages: ack " + sent + ", nak 0, duh 0, silent 0, closed 0, bad 0, error 0");
  // The per-kind summary lines show that both event kinds were drawn at least once.
  EXPECT_THAT(run.out, Contains(StartsWith("  ADM-CID: ")));
  EXPECT_THAT(run.out, Contains(StartsWith("  SIA-DCS: ")));
  EXPECT_GE(receiver.Count(), 3u);
  // Over TCP each of the three connections opens once and is never reopened.
  EXPECT_EQ(receiver.Connections(), Udp() ? 0 : 3);
}

INSTANTIATE_TEST_SUITE_P(Transports, Dc09LoopbackTest, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& info) {
                           return info.param ? "Udp" : "Tcp";
                         });

// Runs over TCP only, because each fault concerns the byte stream or the connection: replies split
// into single bytes, two replies to one message, and a connection the responder closes.
TEST(Dc09LoopbackTcpTest, ReadsRepliesByTheirFramingNotByTheirSegments) {
  Dc09Responder receiver("", {{"0009", ResponderFault::kTwoReplies},
                              {"0010", ResponderFault::kOneByteAtATime},
                              {"0002", ResponderFault::kClose}});
  RunOutput run = RunSimulator(Dc09Run(receiver, false, {"--account", "0010", "--count", "2"}));
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(Verdicts(run), (std::vector<std::string>{"ack", "ack"}));

  // The second reply to the first message is no reply to the second.
  run = RunSimulator(Dc09Run(receiver, false, {"--account", "0009", "--count", "2"}));
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(Verdicts(run), (std::vector<std::string>{"ack", "ack"}));
  EXPECT_THAT(run.out, Contains("expected ack: 2 as expected, 0 not; late replies 1"));

  // A connection the receiver closed is opened again for the next message.
  run = RunSimulator(Dc09Run(receiver, false, {"--account", "0002", "--count", "2"}));
  // Both messages end closed, so the run fails with status 1.
  EXPECT_EQ(run.status, 1) << run.err;
  EXPECT_EQ(Verdicts(run), (std::vector<std::string>{"closed", "closed"}));
  // Four connections across the three runs on this responder: one each for the first two runs, and
  // two for the third, which opens again after the close.
  EXPECT_EQ(receiver.Connections(), 4);
}

// Each bad command line is refused before anything is sent: status 2, the reason at the start of
// stderr, and no output at all.
TEST(Dc09CommandLineTest, RefusesABadCommandLineWithStatus2) {
  const std::vector<std::string> bad[] = {
      {"--dc09", "--key", "00"},
      {"--udp"},
      {"--dc09", "--expect", "maybe"},
      {"--dc09", "--random"},
  };
  const std::string starts[] = {
      "communicator-sim: --key wants 32, 48 or 64 hex digits",
      "communicator-sim: --udp is for DC-09",
      "communicator-sim: --expect wants ack, nak, duh or none",
      "communicator-sim: --random is for receiver lines",
  };
  for (std::size_t i = 0; i < std::size(bad); ++i) {
    const RunOutput run = RunSimulator(bad[i]);
    EXPECT_EQ(run.status, 2);
    EXPECT_THAT(run.err, StartsWith(starts[i]));
    EXPECT_THAT(run.out, ElementsAre());
  }
  // Nothing listening: the message is an error, the status 1.
  const RunOutput nowhere = RunSimulator({"--dc09", "--port", "1", "--timeout", "300"});
  // Port 1 has nothing listening, so the one message's verdict is error, and since ack was
  // expected the status is 1.
  EXPECT_EQ(nowhere.status, 1);
  EXPECT_EQ(Verdicts(nowhere), std::vector<std::string>{"error"});
  EXPECT_THAT(nowhere.out.front(), EndsWith("  ->  nothing  (Connection refused)  [expected ack]"));
}

// The flood against the stand-in, the test's own thread answering: the loop must send faster
// than the receiver's figures ask (20,000 NULLs a second plain, 10,000 in AES-256), and match
// and check every reply. The rates it reached are printed, not judged: they depend on the
// machine.
class NullFloodTest : public ::testing::Test {
 protected:
  // Runs the flood loop in this process with 1000 accounts starting at 1000. A pad source fixed on
  // "pad" makes the encrypted frames repeatable, and the system clock supplies their timestamps.
  static Dc09Result Flood(const Dc09Responder& receiver, Dc09Plan plan, double rate, bool udp,
                          int connections, std::chrono::milliseconds duration) {
    plan.udp = udp;
    plan.null_flood_rate = rate;
    plan.account_count = 1000;
    plan.message.account = "1000";
    const LoadPlan load{connections, rate, duration, std::chrono::milliseconds(2000)};
    const dc09::SystemClock clock;
    dc09::FixedPadSource pad("pad");
    return RunNullFlood(ResolveGateway("127.0.0.1", receiver.Port()), plan, load, clock, pad);
  }

  static void Print(const std::string& name, const Dc09Result& result) {
    // Prints sent and answered counts with their rates per second of sending time, plus the silent
    // count; nothing here is asserted.
    const Dc09Statistics& s = result.statistics;
    std::cout << name << ": sent " << s.Total() << " in " << result.sending_seconds << " s ("
              << static_cast<double>(s.Total()) / result.sending_seconds << "/s), answered "
              << s.Answered().Count() << " ("
              << static_cast<double>(s.Answered().Count()) / result.sending_seconds
              << "/s), silent " << s.Count(Dc09Verdict::kSilent) << "\n";
  }

  // Every message has a verdict, and every reply matched its message: none is a bad reply. (A
  // message whose reply a busy machine held past the time-out is silent, and its reply late.)
  static void ExpectAllMatched(const Dc09Result& result, Dc09Verdict answer) {
    // Any verdict other than the expected answer or silent breaks the equality, and the first
    // unexpected result is printed to show which one it was.
    const Dc09Statistics& s = result.statistics;
    EXPECT_GT(s.Count(answer), 0u);
    EXPECT_EQ(s.Count(answer) + s.Count(Dc09Verdict::kSilent), s.Total())
        << result.first_unexpected;
  }
};

TEST_F(NullFloodTest, SendsAtFortyThousandASecondOverUdpAndChecksEveryAck) {
  Dc09Responder receiver;
  // Four UDP connections at 40000 a second for one second; the total may exceed 40000 by at most
  // one message.
  const Dc09Result result = Flood(receiver, {}, 40000, true, 4, std::chrono::milliseconds(1000));
  Print("plain UDP at 40000/s", result);
  ExpectAllMatched(result, Dc09Verdict::kAck);
  EXPECT_LE(result.statistics.Total(), 40000u + 1);
  // Every ACK answers a datagram the receiver got; on a busy machine some never reach it.
  EXPECT_GE(receiver.Count(), result.statistics.Count(Dc09Verdict::kAck));
  // The responder can have counted at most the datagrams that were sent.
  EXPECT_LE(receiver.Count(), result.statistics.Total());
}

TEST_F(NullFloodTest, SendsInAes256AndDecryptsEveryAck) {
  std::string accounts;
  // Lists every account the flood may use, 1000 to 1999, with the same 256-bit key the plan
  // encrypts with, so each ACK must decrypt with it.
  for (int account = 1000; account < 2000; ++account) {
    accounts += std::to_string(account) + " " + std::to_string(account) + " " + kKey256 + "\n";
  }
  Dc09Responder receiver(accounts);
  Dc09Plan plan;
  plan.key = dc09::AesKey::FromHex(kKey256);
  const Dc09Result result = Flood(receiver, plan, 20000, true, 4, std::chrono::milliseconds(1000));
  Print("AES-256 UDP at 20000/s", result);
  ExpectAllMatched(result, Dc09Verdict::kAck);
}

TEST_F(NullFloodTest, MatchesNaksToTheOldestMessageOnTheirLinkOverTcp) {
  // With no listed accounts and unlisted ones refused, every message draws a NAK, and over TCP
  // each NAK must be matched to its message on that link.
  Dc09Responder receiver("", {}, dc09::UnlistedAccounts::kRefuse);
  Dc09Plan plan;
  plan.expect = Dc09Expectation::kNak;
  const Dc09Result result = Flood(receiver, plan, 2000, false, 3, std::chrono::milliseconds(300));
  ExpectAllMatched(result, Dc09Verdict::kNak);
  // Three connections, none of them reopened.
  EXPECT_EQ(receiver.Connections(), 3);
}

TEST_F(NullFloodTest, JudgesAReplyThatEchoesWhatWasNeverSent) {
  // Only account 1000 is given the wrong-sequence fault. Exactly one bad verdict is expected, for
  // a message at sequence 0001 whose ACK echoes 0002, and every other message is acknowledged.
  Dc09Responder receiver("", {{"1000", ResponderFault::kWrongSeq}});
  const Dc09Result result = Flood(receiver, {}, 2000, false, 3, std::chrono::milliseconds(300));
  EXPECT_EQ(result.statistics.Count(Dc09Verdict::kBad), 1u);
  EXPECT_EQ(result.first_unexpected,
            "bad (the ACK echoes the sequence \"0002\", not 0001) to #1000 seq 0001");
  EXPECT_EQ(result.statistics.Count(Dc09Verdict::kAck), result.statistics.Total() - 1);
}

}  // namespace
}  // namespace gateway
