// communicator-sim: sends receiver lines to the gateway as a GPRS communicator or the reserve
// channel's GSM modem does and reports what came back (see --help).
#include <cstdio>
#include <exception>
#include <string>
#include <vector>

#include "communicator-sim/communicator_link.h"
#include "communicator-sim/dc09_flood.h"
#include "communicator-sim/dc09_load.h"
#include "communicator-sim/dc09_report.h"
#include "communicator-sim/dc09_sequence.h"
#include "communicator-sim/serial_line.h"
#include "communicator-sim/sim_options.h"
#include "communicator-sim/sim_report.h"
#include "communicator-sim/sim_runner.h"
#include "dc09/clock.h"
#include "dc09/pad_source.h"

namespace {

using namespace gateway;

// A DC-09 run: 0 when every message got the expected reply and every reply passed its checks.
int RunDc09(const SimOptions& options) {
  const sockaddr_in receiver = ResolveGateway(options.host, options.port);
  const dc09::SystemClock clock;
  dc09::RandomPadSource pad;
  const Dc09Plan& plan = options.dc09_plan;
  Dc09Result result;
  // A positive flood rate is checked before the load option. Only the plain sequence prints each
  // exchange as it ends; the other two print just the summary.
  if (plan.null_flood_rate > 0) {
    result = RunNullFlood(receiver, plan, options.load_plan, clock, pad);
  } else if (options.load) {
    result = RunDc09Load(receiver, plan, options.load_plan, clock, pad);
  } else {
    result = RunDc09Sequence(receiver, plan, clock, pad, [&](const Dc09Exchange& exchange) {
      std::printf("%s\n", FormatDc09Exchange(exchange, options.machine).c_str());
      // Flushed after each exchange so that a reader of piped output sees it at once.
      std::fflush(stdout);
    });
  }
  std::printf("%s\n", FormatDc09Summary(result, options.machine).c_str());
  const Dc09Statistics& statistics = result.statistics;
  // Status 1 when any verdict missed the expectation or any reply failed its checks.
  return statistics.Unexpected() == 0 && statistics.Count(Dc09Verdict::kBad) == 0 ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  SimOptions options;
  std::vector<std::string> lines;
  try {
    options = ParseOptions(std::vector<std::string>(argv + 1, argv + argc));
    if (options.help) {
      std::fputs(HelpText().c_str(), stdout);
      return 0;
    }
    // Lines are collected inside this try, so an error in them ends the program with status 2 or 1
    // before anything is sent. DC-09 runs build their own messages.
    if (!options.dc09) lines = CollectLines(options);
  } catch (const UsageError& error) {
    std::fprintf(stderr, "communicator-sim: %s\n", error.what());
    return 2;
  } catch (const std::exception& error) {
    std::fprintf(stderr, "communicator-sim: %s\n", error.what());
    return 1;
  }
  // A DC-09 run returns here and never reaches the receiver-line path below.
  if (options.dc09) {
    try {
      return RunDc09(options);
    } catch (const std::exception& error) {
      std::fprintf(stderr, "communicator-sim: %s\n", error.what());
      return 1;
    }
  }
  try {
    const auto print = [&](const Exchange& exchange) {
      std::printf("%s\n", FormatExchange(exchange, options.machine).c_str());
      std::fflush(stdout);
    };
    const SequencePlan plan{options.timeout, options.interval};
    RunResult result;
    // A serial device takes precedence over load and TCP. The load run prints only its summary,
    // without per-line output.
    if (!options.serial.empty()) {
      SerialLine line(options.serial);
      result = RunSequence(line, lines, plan, print);
    } else if (options.load) {
      result = RunLoad(ResolveGateway(options.host, options.port), lines, options.load_plan);
    } else {
      result = RunSequence(ResolveGateway(options.host, options.port), lines, plan, print);
    }
    std::printf("%s\n", FormatSummary(result, options.machine).c_str());
  } catch (const std::exception& error) {
    std::fprintf(stderr, "communicator-sim: %s\n", error.what());
    return 1;
  }
  // A receiver-line run exits 0 whatever its outcomes, unlike a DC-09 run; only a thrown error
  // gives 1.
  return 0;
}
