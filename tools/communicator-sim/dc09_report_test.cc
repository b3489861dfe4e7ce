/*
 * Pins the exact text of both output forms: one exchange line for each verdict case, and the
 * summary of a small mixed run and of a flood. Exchange fixes index 3, id NULL, the sent frame and
 * a latency of 1.2345 ms, so only the verdict, expectation, detail and reply vary.
 */
#include "communicator-sim/dc09_report.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace gateway {
namespace {

Dc09Exchange Exchange(Dc09Verdict verdict, Dc09Expectation expected, std::string detail,
                      std::string reply) {
  Dc09Exchange exchange;
  exchange.index = 3;
  exchange.id = "NULL";
  exchange.frame =
      "\n"
      "DBA30013\"NULL\"0001L0#1234[]\r";
  exchange.reply = std::move(reply);
  exchange.verdict = verdict;
  exchange.expected = expected;
  // This rounds to 1.23 in the person's line and to 1.234 in the record.
  exchange.latency_ms = 1.2345;
  exchange.detail = std::move(detail);
  return exchange;
}

TEST(FormatDc09Exchange, ShowsTheFrameTheReplyTheVerdictAndWhatWasExpected) {
  const std::string ack =
      "\n"
      "1BC10012\"ACK\"0001L0#1234[]\r";
  // As expected and with no detail, so there is no parenthesis and no [expected] note. LF and CR
  // show as \x0A and \x0D, while the quotes stay as they are.
  EXPECT_EQ(FormatDc09Exchange(Exchange(Dc09Verdict::kAck, Dc09Expectation::kAck, "", ack), false),
            "    3  ack         1.23 ms  \\x0ADBA30013\"NULL\"0001L0#1234[]\\x0D  ->  "
            "\\x0A1BC10012\"ACK\"0001L0#1234[]\\x0D");
  // An empty reply shows as "nothing", and a silent verdict where an ack was expected adds the
  // note.
  EXPECT_EQ(FormatDc09Exchange(Exchange(Dc09Verdict::kSilent, Dc09Expectation::kAck,
                                        "no reply within 1000 ms", ""),
                               false),
            "    3  silent      1.23 ms  \\x0ADBA30013\"NULL\"0001L0#1234[]\\x0D  ->  nothing"
            "  (no reply within 1000 ms)  [expected ack]");
  // In a record, the quotes inside sent and reply are escaped, and the bad verdict's detail gains
  // its prefix.
  EXPECT_EQ(FormatDc09Exchange(
                Exchange(Dc09Verdict::kBad, Dc09Expectation::kAck, "the CRC is wrong", ack), true),
            "message index=3 id=\"NULL\" verdict=bad expected=ack as_expected=no latency_ms=1.234 "
            "sent=\"\\x0ADBA30013\\\"NULL\\\"0001L0#1234[]\\x0D\" "
            "reply=\"\\x0A1BC10012\\\"ACK\\\"0001L0#1234[]\\x0D\" "
            "detail=\"bad reply: the CRC is wrong\"");
}

TEST(FormatDc09Summary, CountsVerdictsAndGivesLatencyByKind) {
  Dc09Result result;
  result.expected = Dc09Expectation::kAck;
  // The answered latencies 1, 3 and 2 give a median of 2 and a max of 3, and the test expects the
  // silent message's 1000 to be left out. The late reply adds to late only, not to the 4 messages.
  result.statistics.Add("NULL", Dc09Verdict::kAck, true, 1);
  result.statistics.Add("NULL", Dc09Verdict::kAck, true, 3);
  result.statistics.Add("ADM-CID", Dc09Verdict::kNak, false, 2);
  result.statistics.Add("ADM-CID", Dc09Verdict::kSilent, false, 1000);
  result.statistics.AddLate();
  result.elapsed_seconds = 2;
  result.first_unexpected = "nak to ADM-CID #1234 seq 0002";
  // Two ids, so each gets a line of its own after the totals. There is no sending time, so there
  // is no rate line.
  EXPECT_EQ(FormatDc09Summary(result, false),
            "4 messages: ack 2, nak 1, duh 0, silent 1, closed 0, bad 0, error 0\n"
            "expected ack: 2 as expected, 2 not; late replies 1\n"
            "first not as expected: nak to ADM-CID #1234 seq 0002\n"
            "latency of 3 answered: median 2.00 ms, 99th percentile 3.00 ms, max 3.00 ms\n"
            "  NULL: 2 sent, 2 answered: median 2.00 ms, 99th percentile 3.00 ms, max 3.00 ms\n"
            "  ADM-CID: 2 sent, 1 answered: median 2.00 ms, 99th percentile 2.00 ms, max 2.00 ms\n"
            "throughput 2.0 messages/s over 2.00 s");
  EXPECT_EQ(FormatDc09Summary(result, true),
            "summary messages=4 ack=2 nak=1 duh=0 silent=1 closed=0 bad=0 error=0 expected=ack "
            "unexpected=2 late=1 median_ms=2.000 p99_ms=3.000 max_ms=3.000 elapsed_s=2.000 "
            "throughput=2.0 first_unexpected=\"nak to ADM-CID #1234 seq 0002\"\n"
            "kind id=\"NULL\" sent=2 answered=2 median_ms=2.000 p99_ms=3.000 max_ms=3.000\n"
            "kind id=\"ADM-CID\" sent=2 answered=1 median_ms=2.000 p99_ms=2.000 max_ms=2.000");
}

TEST(FormatDc09Summary, GivesAFloodsRatesSentAndAnswered) {
  Dc09Result result;
  // Ten acks and one silence over 0.5 s of sending: 11 / 0.5 = 22.0 sent per second and 10 / 0.5 =
  // 20.0 answered per second.
  for (int i = 0; i < 10; ++i) result.statistics.Add("NULL", Dc09Verdict::kAck, true, 0.5);
  result.statistics.Add("NULL", Dc09Verdict::kSilent, true, 1000);
  result.sending_seconds = 0.5;
  result.elapsed_seconds = 1.5;
  const std::string text = FormatDc09Summary(result, false);
  EXPECT_THAT(
      text, ::testing::HasSubstr("sent 11 in 0.50 s: 22.0 messages/s; answered 20.0 messages/s\n"));
  EXPECT_THAT(FormatDc09Summary(result, true),
              ::testing::HasSubstr(" sending_s=0.500 sent_per_s=22.0 answered_per_s=20.0"));
}

}  // namespace
}  // namespace gateway
