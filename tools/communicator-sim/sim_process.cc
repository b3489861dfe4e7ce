/*
 * Runs the simulator binary as a child process with its standard output and error each sent into
 * its own pipe. The parent then drains both pipes with poll until each reaches end of file or the
 * limit passes. A child with a pipe still open at the deadline is killed. The exit code is kept
 * only when both outputs ended and the child exited normally.
 */
#include "communicator-sim/sim_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <sstream>

namespace gateway {

namespace {

using Clock = std::chrono::steady_clock;

std::vector<std::string> SplitLines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream stream(text);
  for (std::string line; std::getline(stream, line);) lines.push_back(line);
  return lines;
}

}  // namespace

RunOutput RunSimulator(const std::vector<std::string>& arguments, std::chrono::milliseconds limit) {
  int out[2];
  int err[2];
  // Both pipes are close-on-exec. The dup2 actions give the child copies on fds 1 and 2 without
  // that flag, so only those stay open in it.
  if (pipe2(out, O_CLOEXEC) != 0 || pipe2(err, O_CLOEXEC) != 0) return {};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
  posix_spawn_file_actions_adddup2(&actions, err[1], STDERR_FILENO);
  // argv[0] is the simulator path itself, then the caller's arguments, ended by a null pointer.
  std::vector<std::string> all = {COMMUNICATOR_SIM_PATH};
  all.insert(all.end(), arguments.begin(), arguments.end());
  std::vector<char*> argv;
  for (std::string& a : all) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = -1;
  const int failed =
      posix_spawn(&pid, COMMUNICATOR_SIM_PATH, &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  // The parent must drop its write ends, or read would never see end of file after the child
  // exits.
  close(out[1]);
  close(err[1]);
  RunOutput result;
  std::string texts[2];
  if (failed == 0) {
    pollfd fds[2] = {{out[0], POLLIN, 0}, {err[0], POLLIN, 0}};
    const auto deadline = Clock::now() + limit;
    while ((fds[0].fd >= 0 || fds[1].fd >= 0) && Clock::now() < deadline) {
      const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
      // A timeout or an interrupted poll just goes back to the deadline check.
      if (poll(fds, 2, static_cast<int>(left.count())) <= 0) continue;
      for (int i = 0; i < 2; ++i) {
        if (fds[i].revents == 0) continue;
        char chunk[512];
        // A zero or failed read stops watching that pipe; poll ignores the negative fd, so the
        // other pipe is still watched.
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
    // Reaps the child in every case, the killed one included.
    waitpid(pid, &status, 0);
    // Status stays -1 after a kill or a death by signal.
    if (fds[0].fd < 0 && fds[1].fd < 0 && WIFEXITED(status)) result.status = WEXITSTATUS(status);
  }
  close(out[0]);
  close(err[0]);
  result.out = SplitLines(texts[0]);
  result.err = texts[1];
  return result;
}

}  // namespace gateway
