/*
 * Checks RunStatistics against figures worked out by hand: the counts and total of the outcomes,
 * that only answered lines feed the latencies, nearest-rank percentiles over growing numbers of
 * samples, and zero figures when nothing was answered or no time passed.
 */
#include "communicator-sim/run_statistics.h"

#include <gtest/gtest.h>

namespace gateway {
namespace {

TEST(RunStatistics, CountsOutcomesAndMeasuresOnlyAnsweredLines) {
  RunStatistics statistics;
  statistics.Add(ReplyOutcome::kAck, 4);
  statistics.Add(ReplyOutcome::kPoll, 1);
  statistics.Add(ReplyOutcome::kAck, 3);
  statistics.Add(ReplyOutcome::kAck, 2);
  statistics.Add(ReplyOutcome::kSilent, 1000);  // the time-out, not a latency
  statistics.Add(ReplyOutcome::kClosed, 500);
  EXPECT_EQ(3u, statistics.Count(ReplyOutcome::kAck));
  EXPECT_EQ(1u, statistics.Count(ReplyOutcome::kPoll));
  EXPECT_EQ(1u, statistics.Count(ReplyOutcome::kSilent));
  EXPECT_EQ(1u, statistics.Count(ReplyOutcome::kClosed));
  EXPECT_EQ(0u, statistics.Count(ReplyOutcome::kError));
  EXPECT_EQ(6u, statistics.Total());
  EXPECT_EQ(4u, statistics.Answered());
  EXPECT_DOUBLE_EQ(2.5, statistics.MedianMs());  // the two middle ones of 1 2 3 4
  // Nearest rank over four answers is ceil(0.99 × 4) = 4, so the fourth smallest latency, 4.
  EXPECT_DOUBLE_EQ(4, statistics.Percentile99Ms());
  EXPECT_DOUBLE_EQ(4, statistics.MaxMs());
  EXPECT_DOUBLE_EQ(3, statistics.Throughput(2));
}

TEST(RunStatistics, TakesTheNearestRankForThe99thPercentile) {
  struct Case {
    int samples;  // latencies 1, 2, ..., samples, added in reverse
    double median;
    double p99;
  };
  // With the samples 1 to n, the 99th percentile is the value at rank ceil(0.99 × n): 3 gives
  // ceil(2.97) = 3, 101 gives ceil(99.99) = 100, 200 gives 198 and 1000 gives 990.
  for (const Case c : {Case{1, 1, 1}, Case{3, 2, 3}, Case{100, 50.5, 99}, Case{101, 51, 100},
                       Case{200, 100.5, 198}, Case{1000, 500.5, 990}}) {
    SCOPED_TRACE(c.samples);
    RunStatistics statistics;
    // The latencies go in from largest to smallest, so the expected figures hold only if the
    // samples are ordered before they are ranked.
    for (int i = c.samples; i >= 1; --i) statistics.Add(ReplyOutcome::kAck, i);
    EXPECT_DOUBLE_EQ(c.median, statistics.MedianMs());
    EXPECT_DOUBLE_EQ(c.p99, statistics.Percentile99Ms());
    EXPECT_DOUBLE_EQ(c.samples, statistics.MaxMs());
  }
}

TEST(RunStatistics, GivesZeroFiguresWithoutAnswersOrTime) {
  RunStatistics statistics;
  statistics.Add(ReplyOutcome::kSilent, 1000);
  EXPECT_EQ(0u, statistics.Answered());
  EXPECT_EQ(0, statistics.MedianMs());
  EXPECT_EQ(0, statistics.Percentile99Ms());
  EXPECT_EQ(0, statistics.MaxMs());
  // Zero elapsed seconds takes the guard in Throughput instead of a division by zero.
  EXPECT_EQ(0, statistics.Throughput(0));
}

}  // namespace
}  // namespace gateway
