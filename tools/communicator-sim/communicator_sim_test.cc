// The built simulator on a serial line, the test playing the gateway's reserve port.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "communicator-sim/reserve_port_stand_in.h"
#include "communicator-sim/sim_process.h"
#include "fixtures/pty_pair.h"
#include "fixtures/temp_dir.h"

namespace gateway {
namespace {

using ::testing::ElementsAre;
using ::testing::MatchesRegex;

TEST(CommunicatorSimSerialTest, ReportsEachLineAndTheSummaryAsOverTcp) {
  PtyPair pair;
  ReservePortStandIn gateway(pair);
  const RunOutput run =
      RunSimulator({"--serial", pair.SlavePath(), "--timeout", "300", "5010 180001E13001005\\x14",
                    "5010 180002E13001005\\x14", "--interval=100", "5010 180005E13001005\\x14"});
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.err, "");
  EXPECT_THAT(
      run.out,
      ElementsAre(
          MatchesRegex(R"(    1  ack +[0-9]+\.[0-9]{2} ms  5010 180001E13001005\\x14)"),
          MatchesRegex(R"(    2  silent +[0-9]+\.[0-9]{2} ms  5010 180002E13001005\\x14)"),
          MatchesRegex(
              R"(    3  other +[0-9]+\.[0-9]{2} ms  5010 180005E13001005\\x14  reply "\\x15")"),
          "3 lines: ack 1, poll 0, silent 1, closed 0, other 1, error 0",
          MatchesRegex(R"(latency of 1 answered: median [0-9.]+ ms, 99th percentile .*)"),
          MatchesRegex(R"(throughput [0-9.]+ lines/s over [0-9.]+ s)")));
  EXPECT_EQ(gateway.Lines(),
            (std::vector<std::string>{LineFrom("0001"), LineFrom("0002"), LineFrom("0005")}));
}

TEST(CommunicatorSimSerialTest, RefusesTcpOptionsAndADeviceItCannotOpen) {
  TempDir folder;
  const std::string missing = (folder / "ttyV2").string();
  struct Case {
    std::vector<std::string> arguments;
    std::string message;
    int status;
  };
  // TCP-only options are refused with status 2 even though the device is missing, so the option
  // check comes before any open. Both --serial X and --serial=X are accepted. An unopenable device
  // gives status 1 and the system's error text.
  const Case cases[] = {
      {{"--serial", missing, "--port", "5551", "line"},
       "communicator-sim: --port is for TCP and cannot be used with --serial\n",
       2},
      {{"--load", "--serial=" + missing, "line"},
       "communicator-sim: --load is for TCP and cannot be used with --serial\n",
       2},
      {{"--serial", missing, "line"},
       "communicator-sim: cannot open " + missing + ": No such file or directory\n",
       1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    const RunOutput run = RunSimulator(c.arguments);
    EXPECT_EQ(run.status, c.status);
    EXPECT_EQ(run.err, c.message);
    // No failure writes anything to standard output.
    EXPECT_THAT(run.out, ElementsAre());
  }
}

}  // namespace
}  // namespace gateway
