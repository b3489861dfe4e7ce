// console-sim: a virtual Zorvan console on a pseudo-terminal or a serial device (see --help).
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/signalfd.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "channels/port_error.h"
#include "channels/port_list.h"
#include "console-sim/byte_arrivals.h"
#include "console-sim/console_line.h"
#include "console-sim/device_line.h"
#include "console-sim/frame_reader.h"
#include "console-sim/frame_record.h"
#include "console-sim/reply_plan.h"
#include "console-sim/reply_transmitter.h"
#include "console-sim/sim_options.h"

namespace gateway::console_sim {
namespace {

using Clock = std::chrono::steady_clock;

// How long the simulator stays after its last reply: beyond the gateway's longest reply read.
constexpr auto kLinger = std::chrono::milliseconds(300);

std::string LocalTimeNow() {
  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  tm local{};
  localtime_r(&now.tv_sec, &local);
  char text[32];
  const std::size_t length = strftime(text, sizeof text, "%H:%M:%S", &local);
  std::snprintf(text + length, sizeof text - length, ".%03ld", now.tv_nsec / 1'000'000);
  return text;
}

void PrintLine(const std::string& line) {
  std::fputs(line.c_str(), stdout);
  std::fputc('\n', stdout);
  std::fflush(stdout);
}

bool WriteAll(int fd, const Bytes& bytes) {
  std::size_t written = 0;
  while (written < bytes.size()) {
    const ssize_t n = write(fd, bytes.data() + written, bytes.size() - written);
    if (n > 0) {
      written += static_cast<std::size_t>(n);
    } else if (n < 0 && errno == EAGAIN) {
      pollfd pfd{fd, POLLOUT, 0};
      if (poll(&pfd, 1, 1000) <= 0) return false;  // the gateway reads nothing: drop it
    } else if (!(n < 0 && errno == EINTR)) {
      return false;
    }
  }
  return true;
}

// Serves the console's end of the line `fd` (named `name` in messages) until the end the
// options ask for, a signal on `signal_fd`, or the line hanging up.
int Run(const SimOptions& options, int fd, const std::string& name, int signal_fd) {
  if (options.format == OutputFormat::kTsv) PrintLine(TsvHeader());

  if (options.line_rate > 0) {
    // A UART sends its bytes on time whatever else the machine runs; a process that paces them
    // must not wait behind other programs for a processor, or a byte late by two characters
    // ends the gateway's read of the reply early. Real-time scheduling, where the system
    // grants it (root, CAP_SYS_NICE), keeps the bytes on time; elsewhere they are paced as an
    // ordinary process can.
    sched_param priority{};
    priority.sched_priority = 1;
    sched_setscheduler(0, SCHED_FIFO, &priority);
  }

  FrameReader reader;
  ByteArrivals arrivals;
  ReplyPlan plan(options.replies);
  ReplyTransmitter transmitter(options.line_rate);
  const auto start = Clock::now();
  const auto end = options.seconds > 0 ? start + std::chrono::seconds(options.seconds)
                                       : Clock::time_point::max();
  Clock::time_point last_byte = start;
  int answered = 0;

  std::optional<Clock::time_point> linger_until;
  while (true) {
    const bool limit_reached = options.frames > 0 && answered >= options.frames;
    if (limit_reached && transmitter.empty()) {
      // Closing the line at once would hang it up before the gateway has read the last reply.
      if (!linger_until) linger_until = Clock::now() + kLinger;
      if (Clock::now() >= *linger_until) return 0;
    }
    auto wake = std::min(end, transmitter.NextDue());
    if (reader.waiting()) wake = std::min(wake, last_byte + options.idle);
    if (linger_until) wake = std::min(wake, *linger_until);
    const auto now = Clock::now();
    if (now >= end) return 0;
    const auto wait = std::chrono::duration_cast<std::chrono::nanoseconds>(
        std::max(wake - now, Clock::duration::zero()));
    const bool forever = wake == Clock::time_point::max();
    const timespec timeout{static_cast<time_t>(wait.count() / 1'000'000'000),
                           static_cast<long>(wait.count() % 1'000'000'000)};
    pollfd fds[2] = {{fd, static_cast<short>(limit_reached ? 0 : POLLIN), 0},
                     {signal_fd, POLLIN, 0}};
    if (ppoll(fds, 2, forever ? nullptr : &timeout, nullptr) < 0 && errno != EINTR) return 1;
    if (fds[1].revents & POLLIN) return 0;  // Ctrl+C, SIGTERM or SIGHUP

    std::vector<Chunk> chunks;
    if (fds[0].revents & (POLLIN | POLLHUP | POLLERR | POLLNVAL)) {
      std::uint8_t buffer[1024];
      ssize_t n;
      bool got = false;
      while ((n = read(fd, buffer, sizeof buffer)) > 0) {
        got = true;
        arrivals.Add(static_cast<std::size_t>(n), Clock::now());
        const std::vector<Chunk> more = reader.Feed(std::span(buffer, static_cast<std::size_t>(n)));
        chunks.insert(chunks.end(), more.begin(), more.end());
      }
      // A line with nothing to read answers EAGAIN; one that has hung up answers 0 or EIO and
      // would wake every poll from now on.
      const bool quiet = n < 0 && (errno == EAGAIN || errno == EINTR);
      if (!quiet || (!got && (fds[0].revents & (POLLHUP | POLLERR | POLLNVAL)))) {
        std::fprintf(stderr, "console-sim: the line on %s has hung up\n", name.c_str());
        return 1;
      }
      last_byte = Clock::now();
    }
    if (reader.waiting() && Clock::now() >= last_byte + options.idle) {
      const std::vector<Chunk> more = reader.Idle();
      chunks.insert(chunks.end(), more.begin(), more.end());
    }
    for (const Chunk& chunk : chunks) {
      const Clock::time_point first_byte = arrivals.Take(chunk.bytes.size());
      FrameRecord record{LocalTimeNow(), chunk, std::nullopt};
      if (chunk.kind == Chunk::Kind::kFrame) {
        if (options.frames > 0 && answered >= options.frames) continue;
        record.reply = plan.Next();
        ++answered;
        // On a line the frame is all there only its own line time after its first byte.
        const Clock::time_point heard =
            options.line_rate > 0
                ? first_byte + CharacterTimes(chunk.bytes.size(), options.line_rate)
                : Clock::now();
        transmitter.Add(heard + record.reply->delay, record.reply->bytes);
      }
      PrintLine(FormatRecord(options.format, record));
    }
    while (std::optional<Bytes> bytes = transmitter.Take(Clock::now())) WriteAll(fd, *bytes);
  }
}

}  // namespace
}  // namespace gateway::console_sim

int main(int argc, char** argv) {
  using namespace gateway::console_sim;
  SimOptions options;
  try {
    options = ParseOptions(std::vector<std::string>(argv + 1, argv + argc));
  } catch (const UsageError& e) {
    std::fprintf(stderr, "console-sim: %s\n", e.what());
    return 2;
  }
  if (options.help) {
    std::fputs(HelpText().c_str(), stdout);
    return 0;
  }
  if (options.list_ports) {
    try {
      for (const std::string& port : gateway::ListSerialPorts()) PrintLine(port);
    } catch (const gateway::PortError& e) {
      std::fprintf(stderr, "console-sim: %s\n", e.what());
      return 1;
    }
    return 0;
  }
  // The signals that end the simulator arrive as readable data, so the link is always removed
  // by the normal way out.
  sigset_t ending;
  sigemptyset(&ending);
  sigaddset(&ending, SIGINT);
  sigaddset(&ending, SIGTERM);
  sigaddset(&ending, SIGHUP);
  sigprocmask(SIG_BLOCK, &ending, nullptr);
  signal(SIGPIPE, SIG_IGN);
  const int signal_fd = signalfd(-1, &ending, SFD_CLOEXEC);
  if (signal_fd < 0) {
    std::perror("console-sim: signalfd");
    return 1;
  }
  try {
    const std::string rate =
        options.line_rate > 0 ? ", a line at " + std::to_string(options.line_rate) + " baud" : "";
    if (!options.device.empty()) {
      DeviceLine line(options.device, options.line_rate);
      std::fprintf(stderr, "console-sim: console on %s%s\n", line.path().c_str(), rate.c_str());
      return Run(options, line.fd(), line.path(), signal_fd);
    }
    ConsoleLine line(options.link);
    std::fprintf(stderr, "console-sim: console on %s%s%s%s\n", line.slave_path().c_str(),
                 line.link().empty() ? "" : ", linked as ", line.link().c_str(), rate.c_str());
    return Run(options, line.master_fd(), line.slave_path(), signal_fd);
  } catch (const LineError& e) {
    std::fprintf(stderr, "console-sim: %s\n", e.what());
    return 1;
  }
}
