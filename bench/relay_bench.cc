// The network relay under load: the real TcpServer, NetworkRelay, ConsoleLink, GatewayState and
// ObjectTable in this process (no window), the console simulator answering every frame at once,
// and the communicator simulator's load mode, both as processes of their own. Prints, for the
// console port at 115200 and at 9600 baud, the latency from a line's send to its 0x06 (median,
// 99th percentile), the throughput and this process's processor time per message for 1, 10 and
// 150 connections, and the processor time of 150 idle connections over 10 s, each beside its
// target; then at 115200 baud the same latency with the station's journal off and on (alone
// with --journal-only).
//
// At 9600 baud the simulator is a console on a real line at that rate (the frame's and the
// reply's own line time, the reply a byte per character time). At 115200 a character takes
// 0.09 ms, far below the 1 ms gap that ends a read and below what a process can pace on a busy
// machine, so there the simulator answers as a pseudo-terminal does, whole and at once.
//
// The floor per message: the preliminary read of a silent console (40 bytes: 41 ms), the line
// time of the frame and the reply where the line is simulated, and the gap that ends the reply
// read (1 ms at 115200 baud, 3 ms at 9600). Every exchange holds the console link for that long,
// so one connection's latency and every connection's throughput are bounded by it.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "bench_support.h"
#include "channels/network_relay.h"
#include "channels/serial_port.h"
#include "fixtures/loopback_client.h"
#include "fixtures/temp_dir.h"
#include "journal/journal_reader.h"
#include "journal/station_journal.h"
#include "relay_rig.h"

namespace gateway::bench {
namespace {

using namespace std::chrono_literals;

// An alarm's frame (9 bytes) and the acknowledgement (4 bytes), at 10 bits a character.
constexpr int kFrameBytes = 9;
constexpr int kReplyBytes = 4;

// Below this rate the simulator plays the line's timing.
constexpr int kSimulatedLineBelow = 38400;

// The frame's and the reply's time on the line at `rate` baud, where the line is simulated.
double LineMs(int rate) {
  return rate < kSimulatedLineBelow ? (kFrameBytes + kReplyBytes) * 10 * 1000.0 / rate : 0.0;
}

// The console link's time per message at `rate` baud.
double FloorMs(int rate) {
  return 41.0 + LineMs(rate) + static_cast<double>(ReadGap(rate).count());
}

constexpr double kLatencyMargin = 0.05;    // median latency of one connection within 5%
constexpr double kThroughputShare = 0.95;  // of one message per floor, with 150 connections
constexpr double kIdleCpuShare = 0.01;     // of one core, 150 idle connections
constexpr auto kIdleSpan = 10s;

// The key=value fields of the communicator simulator's machine summary.
std::map<std::string, std::string> SummaryFields(const std::string& output) {
  std::map<std::string, std::string> fields;
  std::istringstream lines(output);
  std::string line;
  while (std::getline(lines, line)) {
    if (!line.starts_with("summary ")) continue;
    std::istringstream words(line.substr(8));
    std::string word;
    while (words >> word) {
      const auto equals = word.find('=');
      if (equals != std::string::npos) fields[word.substr(0, equals)] = word.substr(equals + 1);
    }
  }
  return fields;
}

double Number(const std::map<std::string, std::string>& fields, const std::string& key) {
  const auto found = fields.find(key);
  return found == fields.end() ? 0 : std::atof(found->second.c_str());
}

struct LoadRun {
  int connections;
  double rate;
  int seconds;
  int timeout_ms;
};

struct LoadFigures {
  double lines = 0;
  double acks = 0;
  double median_ms = 0;
  double p99_ms = 0;
  double max_ms = 0;
  double throughput = 0;
  double cpu_ms_per_message = 0;
};

LoadFigures RunLoad(RelayRig& gateway, const LoadRun& run) {
  const double cpu_before = ProcessCpuSeconds();
  Child simulator(
      {GATEWAY_COMMUNICATOR_SIM, "--port", std::to_string(gateway.Port()), "--load", "--machine",
       "--connections", std::to_string(run.connections), "--rate", std::to_string(run.rate),
       "--duration", std::to_string(run.seconds), "--timeout", std::to_string(run.timeout_ms),
       "--accounts", "1234,0427,0001", "--events", "E130:005,R130:005"},
      true);
  const std::string output = simulator.Output();
  const int status = simulator.Wait();
  const double cpu = ProcessCpuSeconds() - cpu_before;
  if (status != 0) throw std::runtime_error("communicator-sim failed:\n" + output);
  const auto fields = SummaryFields(output);
  LoadFigures figures;
  figures.lines = Number(fields, "lines");
  figures.acks = Number(fields, "ack");
  figures.median_ms = Number(fields, "median_ms");
  figures.p99_ms = Number(fields, "p99_ms");
  figures.max_ms = Number(fields, "max_ms");
  figures.throughput = Number(fields, "throughput");
  figures.cpu_ms_per_message = figures.acks > 0 ? cpu * 1000 / figures.acks : 0;
  if (figures.acks != figures.lines) {
    std::printf("  (not every line acknowledged: %s)\n", output.c_str());
  }
  // The simulator's connections end now; each costs one more console read before it goes.
  if (!WaitFor([&] { return gateway.Connections() == 0; })) {
    throw std::runtime_error("connections did not end");
  }
  return figures;
}

// Processor time of this process, as a share of one core, while 150 connections stay idle.
double IdleCpuShare(RelayRig& gateway, std::vector<std::unique_ptr<LoopbackClient>>& clients) {
  for (int i = 0; i < kConnectionCap; ++i) {
    clients.push_back(std::make_unique<LoopbackClient>(gateway.Port()));
    // A few ahead of the server at most: a full backlog delays connections by a second.
    WaitFor([&] { return gateway.Connections() > i - 8; });
  }
  if (!WaitFor([&] { return gateway.Connections() == kConnectionCap; })) {
    throw std::runtime_error("idle connections were not all accepted");
  }
  const double cpu_before = ProcessCpuSeconds();
  const auto start = Clock::now();
  std::this_thread::sleep_for(kIdleSpan);
  const double wall = std::chrono::duration<double>(Clock::now() - start).count();
  return (ProcessCpuSeconds() - cpu_before) / wall;
}

const char* Verdict(bool met) { return met ? "met" : "MISSED"; }

// The load runs with the console port at list position `baud_position`; returns the figures by
// connection count.
std::map<int, LoadFigures> RunAtRate(int baud_position,
                                     std::vector<std::unique_ptr<LoopbackClient>>* idle_clients,
                                     double* idle_share) {
  const int rate = kBaudRates[baud_position];
  const double floor_ms = FloorMs(rate);
  std::vector<std::string> simulator_options;
  if (rate < kSimulatedLineBelow) simulator_options = {"--line-rate", std::to_string(rate)};
  RelayRig gateway(GATEWAY_CONSOLE_SIM, baud_position, simulator_options);
  std::printf(
      "console port at %d baud (%s): floor per message %.2f ms (preliminary read 41 ms + frame and "
      "reply on the line %.2f ms + reply gap %lld ms), one message per floor = %.2f/s\n",
      rate, rate < kSimulatedLineBelow ? "console on a simulated line" : "console on a pty",
      floor_ms, LineMs(rate), static_cast<long long>(ReadGap(rate).count()), 1000 / floor_ms);
  std::printf("%11s %7s %7s %10s %10s %10s %12s %9s %12s\n", "connections", "lines", "acked",
              "median_ms", "p99_ms", "max_ms", "messages/s", "of_floor", "cpu_ms/msg");
  const LoadRun kRuns[] = {
      {1, 100, 5, 2000},
      {10, 100, 5, 5000},
      // Offered above what the console link can carry, so that it never idles.
      {kConnectionCap, 40, 10, 20000},
  };
  std::map<int, LoadFigures> results;
  for (const LoadRun& run : kRuns) {
    const LoadFigures f = RunLoad(gateway, run);
    results[run.connections] = f;
    std::printf("%11d %7.0f %7.0f %10.2f %10.2f %10.2f %12.2f %8.1f%% %12.3f\n", run.connections,
                f.lines, f.acks, f.median_ms, f.p99_ms, f.max_ms, f.throughput,
                100 * f.throughput * floor_ms / 1000, f.cpu_ms_per_message);
    std::fflush(stdout);
  }
  if (idle_clients != nullptr) {
    *idle_share = IdleCpuShare(gateway, *idle_clients);
    idle_clients->clear();  // before the gateway, whose stop would close them
  }

  const double latency_limit = floor_ms * (1 + kLatencyMargin);
  const double throughput_target = kThroughputShare * 1000 / floor_ms;
  std::printf("target at %d baud: median latency, 1 connection    <= %.2f ms: %.2f ms %s\n", rate,
              latency_limit, results[1].median_ms, Verdict(results[1].median_ms <= latency_limit));
  std::printf("target at %d baud: throughput, %d connections     >= %.2f/s: %.2f/s %s\n", rate,
              kConnectionCap, throughput_target, results[kConnectionCap].throughput,
              Verdict(results[kConnectionCap].throughput >= throughput_target));
  if (gateway.WriteFailures() != 0) {
    std::printf("console write failures: %d\n", gateway.WriteFailures());
  }
  return results;
}

// One and ten connections at 115200 baud without a journal and with the station's journal in an
// SQLite file, alternately, so that both meet the same machine.
void JournalComparison() {
  const double floor_ms = FloorMs(kBaudRates[kBaudPosition115200]);
  TempDir folder;
  StationJournal journal((folder / "journal.sqlite").string(), 90, nullptr);
  std::printf("journal off and on, console port at 115200 baud:\n");
  std::printf("%11s %8s %7s %10s %10s %12s %12s\n", "connections", "journal", "acked", "median_ms",
              "p99_ms", "messages/s", "cpu_ms/msg");
  std::map<std::pair<int, bool>, LoadFigures> results;
  const LoadRun kRuns[] = {{1, 100, 10, 2000}, {10, 100, 10, 5000}};
  for (const LoadRun& run : kRuns) {
    for (const bool on : {false, true}) {
      RelayRig gateway(GATEWAY_CONSOLE_SIM, kBaudPosition115200, {}, on ? &journal : nullptr);
      const LoadFigures f = RunLoad(gateway, run);
      results[{run.connections, on}] = f;
      std::printf("%11d %8s %7.0f %10.2f %10.2f %12.2f %12.3f\n", run.connections,
                  on ? "on" : "off", f.acks, f.median_ms, f.p99_ms, f.throughput,
                  f.cpu_ms_per_message);
      std::fflush(stdout);
    }
  }
  journal.Flush();
  const std::size_t kept = JournalReader(journal.Path()).Query({}).size();
  std::printf("the journal kept %zu records\n", kept);
  const double added = results[{1, true}].median_ms - results[{1, false}].median_ms;
  std::printf(
      "target: median latency, 1 connection, journal on within 2%% of the floor (%.2f ms):"
      " %+.2f ms (%+.2f%%) %s\n",
      0.02 * floor_ms, added, 100 * added / floor_ms, Verdict(added <= 0.02 * floor_ms));
}

int Main(bool journal_only) {
  if (journal_only) {
    JournalComparison();
    return 0;
  }
  std::vector<std::unique_ptr<LoopbackClient>> idle_clients;
  double idle = 0;
  RunAtRate(kBaudPosition115200, &idle_clients, &idle);
  std::printf("idle: %d connections for %.0f s use %.3f%% of one core\n", kConnectionCap,
              std::chrono::duration<double>(kIdleSpan).count(), 100 * idle);
  std::printf("target: idle processor, %d connections < %.1f%%: %.3f%% %s\n", kConnectionCap,
              100 * kIdleCpuShare, 100 * idle, Verdict(idle < kIdleCpuShare));
  RunAtRate(kBaudPosition9600, nullptr, nullptr);
  JournalComparison();
  return 0;
}

}  // namespace
}  // namespace gateway::bench

// relay_bench [--journal-only]
int main(int argc, char** argv) {
  try {
    return gateway::bench::Main(argc > 1 && std::string(argv[1]) == "--journal-only");
  } catch (const std::exception& failure) {
    std::fprintf(stderr, "relay_bench: %s\n", failure.what());
    return 1;
  }
}
