#include "console-sim/byte_arrivals.h"

#include <gtest/gtest.h>

#include <span>

#include "console-sim/frame_reader.h"

namespace gateway::console_sim {
namespace {

using namespace std::chrono_literals;
using Clock = ByteArrivals::Clock;

TEST(ByteArrivalsTest, DatesEachChunkByTheReadThatBroughtItsFirstByte) {
  // Garbage, a link test cut over two reads, and an alarm frame whose start comes in the same
  // read as the end of the link test.
  const Bytes reads[] = {{0x00, 0x01, 0x1E},
                         {0x01, 0x01, 0x24, 0x1E, 0x06},
                         {0x02, 0xD1, 0x04, 0x01, 0x50, 0x14, 0xB0}};
  const Clock::time_point t0{10ms};
  FrameReader reader;
  ByteArrivals arrivals;
  std::vector<Chunk> chunks;
  for (int i = 0; i < 3; ++i) {
    arrivals.Add(reads[i].size(), t0 + 5ms * i);
    for (Chunk& chunk : reader.Feed(std::span(reads[i]))) chunks.push_back(chunk);
  }
  ASSERT_EQ(chunks.size(), 3u);
  EXPECT_EQ(chunks[0].kind, Chunk::Kind::kGarbage);
  EXPECT_EQ(arrivals.Take(chunks[0].bytes.size()), t0);
  EXPECT_EQ(chunks[1].bytes, (Bytes{0x1E, 0x01, 0x01, 0x24}));
  EXPECT_EQ(arrivals.Take(chunks[1].bytes.size()), t0);
  EXPECT_EQ(chunks[2].bytes.size(), 9u);
  EXPECT_EQ(arrivals.Take(chunks[2].bytes.size()), t0 + 5ms);
  EXPECT_EQ(arrivals.Take(1), Clock::time_point{});  // all taken
}

}  // namespace
}  // namespace gateway::console_sim
