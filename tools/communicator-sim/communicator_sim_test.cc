// The built simulator on a serial line, the test playing the gateway's reserve port.
#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <sstream>
#include <string>
#include <vector>

#include "communicator-sim/reserve_port_stand_in.h"
#include "fixtures/pty_pair.h"
#include "fixtures/temp_dir.h"

namespace gateway {
namespace {

using namespace std::chrono_literals;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::MatchesRegex;
using Clock = std::chrono::steady_clock;

struct RunOutput {
  int status = -1;  // the exit code; -1 when it did not end by itself in time
  std::vector<std::string> out;
  std::string err;
};

std::vector<std::string> SplitLines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream stream(text);
  for (std::string line; std::getline(stream, line);) lines.push_back(line);
  return lines;
}

// Runs the simulator with `arguments` to its end; one that is still running after `limit` is
// killed.
RunOutput RunSimulator(const std::vector<std::string>& arguments,
                       std::chrono::milliseconds limit = 30s) {
  int out[2];
  int err[2];
  if (pipe2(out, O_CLOEXEC) != 0 || pipe2(err, O_CLOEXEC) != 0) return {};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
  posix_spawn_file_actions_adddup2(&actions, err[1], STDERR_FILENO);
  std::vector<std::string> all = {COMMUNICATOR_SIM_PATH};
  all.insert(all.end(), arguments.begin(), arguments.end());
  std::vector<char*> argv;
  for (std::string& a : all) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = -1;
  const int failed =
      posix_spawn(&pid, COMMUNICATOR_SIM_PATH, &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  close(out[1]);
  close(err[1]);
  RunOutput result;
  std::string texts[2];
  if (failed == 0) {
    pollfd fds[2] = {{out[0], POLLIN, 0}, {err[0], POLLIN, 0}};
    const auto deadline = Clock::now() + limit;
    while ((fds[0].fd >= 0 || fds[1].fd >= 0) && Clock::now() < deadline) {
      const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
      if (poll(fds, 2, static_cast<int>(left.count())) <= 0) continue;
      for (int i = 0; i < 2; ++i) {
        if (fds[i].revents == 0) continue;
        char chunk[512];
        const ssize_t n = read(fds[i].fd, chunk, sizeof chunk);
        if (n > 0) {
          texts[i].append(chunk, static_cast<std::size_t>(n));
        } else {
          fds[i].fd = -1;  // the end of that output
        }
      }
    }
    if (fds[0].fd >= 0 || fds[1].fd >= 0) kill(pid, SIGKILL);
    int status = 0;
    waitpid(pid, &status, 0);
    if (fds[0].fd < 0 && fds[1].fd < 0 && WIFEXITED(status)) result.status = WEXITSTATUS(status);
  }
  close(out[0]);
  close(err[0]);
  result.out = SplitLines(texts[0]);
  result.err = texts[1];
  return result;
}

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
    EXPECT_THAT(run.out, ElementsAre());
  }
}

}  // namespace
}  // namespace gateway
