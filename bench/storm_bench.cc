// Alarms under storms: how long an alarm waits for its acknowledgement while the console link is
// crowded by other business. The gateway's network side runs in this process (the real server,
// relay and console link), the console simulator answers every frame at once on a
// pseudo-terminal at 115200 baud, and the communicators are client threads here:
//   - reconnect storm: 150 idle connections dropped at once, then one alarm on a fresh
//     connection; and 1000 connections opened and dropped in waves of 150, then one alarm;
//   - routine storm: 149 routine reports at once, then one alarm;
//   - steady load at 90 % of the link's capacity with one alarm in twenty: alarm and routine
//     latency, median and 99th percentile;
//   - throughput with 150 busy connections.
// Each figure is printed beside its target: an alarm acknowledged within 150 ms, every routine
// message acknowledged in the end, throughput at least 23 messages a second.
#include <atomic>
#include <chrono>
#include <cstdio>
#include <memory>
#include <mutex>
#include <random>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "bench_support.h"
#include "channels/network_relay.h"
#include "channels/serial_port.h"
#include "fixtures/loopback_client.h"
#include "relay_rig.h"

namespace gateway::bench {
namespace {

using namespace std::chrono_literals;
using Ms = std::chrono::duration<double, std::milli>;

constexpr double kAlarmTargetMs = 150;
constexpr double kThroughputTarget = 23;
constexpr double kFloorMs = 42;  // preliminary read 41 ms and the reply gap 1 ms
constexpr auto kReplyWait = 120s;

const std::string kAck("\x06", 1);

// An alarm (burglary, E130) and the routine reports of the hour: periodic tests (E602, no
// console event) and openings and closings, each from account `account`.
std::string Alarm(int account) {
  char line[32];
  std::snprintf(line, sizeof line, "5010 18%04dE13001005\x14", account);
  return line;
}
std::string Routine(int account, int kind) {
  static const char* const kCodes[] = {"E60201000", "E40101003", "R40101003"};
  char line[32];
  std::snprintf(line, sizeof line, "5010 18%04d%s\x14", account, kCodes[kind % 3]);
  return line;
}

// Connects `count` clients, a few ahead of the server at most (a full backlog delays a
// connection by a second), and waits until the server lists `listed_after` connections.
std::vector<std::unique_ptr<LoopbackClient>> ConnectMany(RelayRig& gateway, int count,
                                                         int listed_after) {
  std::vector<std::unique_ptr<LoopbackClient>> clients;
  const int before = gateway.Connections();
  for (int i = 0; i < count; ++i) {
    clients.push_back(std::make_unique<LoopbackClient>(gateway.Port()));
    WaitFor([&] { return gateway.Connections() > before + i - 8; });
  }
  if (!WaitFor([&] { return gateway.Connections() >= listed_after; })) {
    throw std::runtime_error("connections were not all accepted");
  }
  return clients;
}

// Sends an alarm on a fresh connection; the time from the send to its acknowledgement.
double AlarmLatencyMs(RelayRig& gateway, int account) {
  LoopbackClient client(gateway.Port());
  const auto sent = Clock::now();
  client.Send(Alarm(account));
  const std::string reply = client.Receive(1, kReplyWait);
  if (reply != kAck) throw std::runtime_error("the alarm was not acknowledged");
  return Ms(Clock::now() - sent).count();
}

const char* Verdict(bool met) { return met ? "met" : "MISSED"; }

void PrintAlarm(const char* storm, double ms) {
  std::printf("%-58s alarm acknowledged after %9.1f ms  target <= %.0f ms %s\n", storm, ms,
              kAlarmTargetMs, Verdict(ms <= kAlarmTargetMs));
  std::fflush(stdout);
}

// The connections' closing reads of a storm are all made before the next storm.
void WaitQuiet(RelayRig& gateway) {
  if (!WaitFor([&] { return gateway.Connections() == 0; }, 300s)) {
    throw std::runtime_error("connections did not end");
  }
}

void ReconnectStorms(RelayRig& gateway) {
  {
    std::vector<std::unique_ptr<LoopbackClient>> idle = ConnectMany(gateway, 150, 150);
    idle.clear();  // every communicator drops its connection at once
    PrintAlarm("reconnect storm: 150 idle connections dropped", AlarmLatencyMs(gateway, 1));
    WaitQuiet(gateway);
  }
  {
    for (int opened = 0; opened < 1000; opened += 150) {
      const int wave = std::min(150, 1000 - opened);
      std::vector<std::unique_ptr<LoopbackClient>> idle = ConnectMany(gateway, wave, 0);
      idle.clear();
    }
    PrintAlarm("reconnect storm: 1000 connections dropped in waves of 150",
               AlarmLatencyMs(gateway, 2));
    WaitQuiet(gateway);
  }
}

void RoutineStorm(RelayRig& gateway) {
  std::vector<std::unique_ptr<LoopbackClient>> clients = ConnectMany(gateway, 150, 150);
  for (int i = 0; i < 149; ++i) clients[i]->Send(Routine(100 + i, i));
  const auto sent = Clock::now();
  clients[149]->Send(Alarm(3));
  if (clients[149]->Receive(1, kReplyWait) != kAck) {
    throw std::runtime_error("the alarm was not acknowledged");
  }
  PrintAlarm("routine storm: 149 routine reports at once", Ms(Clock::now() - sent).count());
  int routine_acked = 0;
  for (int i = 0; i < 149; ++i) routine_acked += clients[i]->Receive(1, kReplyWait) == kAck;
  std::printf("%-58s %d of 149 routine reports acknowledged in the end %s\n", "", routine_acked,
              Verdict(routine_acked == 149));
  clients.clear();
  WaitQuiet(gateway);
}

struct Latencies {
  std::mutex mutex;
  std::vector<double> alarm_ms;
  std::vector<double> routine_ms;
  int unanswered = 0;
};

// `connections` communicators that send in turn at `rate` messages a second in all, each
// waiting for the answer to its last message before it sends the next; one message in
// `alarm_every` is an alarm. Runs for `span`.
void SteadyLoad(RelayRig& gateway, int connections, double rate, int alarm_every,
                Clock::duration span, Latencies& latencies) {
  const auto start = Clock::now();
  const auto spacing = std::chrono::duration_cast<Clock::duration>(
      std::chrono::duration<double>(connections / rate));
  std::atomic<int> sequence{0};
  std::vector<std::jthread> communicators;
  for (int c = 0; c < connections; ++c) {
    communicators.emplace_back([&, c] {
      LoopbackClient client(gateway.Port());
      auto due = start + spacing * c / connections;
      while (due < start + span) {
        std::this_thread::sleep_until(due);
        const int n = sequence++;
        const bool alarm = n % alarm_every == alarm_every - 1;
        const auto sent = Clock::now();
        client.Send(alarm ? Alarm(1000 + c) : Routine(1000 + c, n));
        const bool answered = client.Receive(1, 30s) == kAck;
        const double ms = Ms(Clock::now() - sent).count();
        std::lock_guard lock(latencies.mutex);
        if (!answered) {
          ++latencies.unanswered;
        } else {
          (alarm ? latencies.alarm_ms : latencies.routine_ms).push_back(ms);
        }
        due += spacing;
      }
    });
  }
}

void SteadyLoadFigures(RelayRig& gateway) {
  const double rate = 0.9 * 1000 / kFloorMs;
  Latencies latencies;
  SteadyLoad(gateway, 40, rate, 20, 60s, latencies);
  std::printf(
      "steady load at %.1f messages/s (90%% of the link), 40 connections, one alarm in 20:\n",
      rate);
  const double alarm_median = Quantile(latencies.alarm_ms, 0.5);
  const double alarm_p99 = Quantile(latencies.alarm_ms, 0.99);
  std::printf("  %zu alarms: median %.1f ms, p99 %.1f ms  target <= %.0f ms %s\n",
              latencies.alarm_ms.size(), alarm_median, alarm_p99, kAlarmTargetMs,
              Verdict(alarm_p99 <= kAlarmTargetMs));
  std::printf("  %zu routine messages: median %.1f ms, p99 %.1f ms; %d unanswered %s\n",
              latencies.routine_ms.size(), Quantile(latencies.routine_ms, 0.5),
              Quantile(latencies.routine_ms, 0.99), latencies.unanswered,
              Verdict(latencies.unanswered == 0));
  std::fflush(stdout);
  WaitQuiet(gateway);
}

void Throughput(RelayRig& gateway) {
  std::atomic<int> acknowledged{0};
  std::atomic<bool> going{true};
  {
    std::vector<std::jthread> communicators;
    std::vector<std::unique_ptr<LoopbackClient>> clients = ConnectMany(gateway, 150, 150);
    const auto start = Clock::now();
    for (int c = 0; c < 150; ++c) {
      communicators.emplace_back([&, c] {
        for (int n = 0; going; ++n) {
          clients[c]->Send(n % 20 == 19 ? Alarm(2000 + c) : Routine(2000 + c, n));
          if (clients[c]->Receive(1, 30s) == kAck && going) ++acknowledged;
        }
      });
    }
    std::this_thread::sleep_for(20s);
    going = false;
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    const double throughput = acknowledged / seconds;
    std::printf("throughput with 150 busy connections: %.2f messages/s  target >= %.0f %s\n",
                throughput, kThroughputTarget, Verdict(throughput >= kThroughputTarget));
    std::fflush(stdout);
    communicators.clear();
  }
  WaitQuiet(gateway);
}

int Main() {
  RelayRig gateway(GATEWAY_CONSOLE_SIM, kBaudPosition115200);
  std::printf(
      "storm_bench: console port at 115200 baud (console on a pty, answering at once); "
      "floor per message %.0f ms\n",
      kFloorMs);
  ReconnectStorms(gateway);
  RoutineStorm(gateway);
  SteadyLoadFigures(gateway);
  Throughput(gateway);
  if (gateway.WriteFailures() != 0) {
    std::printf("console write failures: %d\n", gateway.WriteFailures());
  }
  return 0;
}

}  // namespace
}  // namespace gateway::bench

int main() {
  try {
    return gateway::bench::Main();
  } catch (const std::exception& failure) {
    std::fprintf(stderr, "storm_bench: %s\n", failure.what());
    return 1;
  }
}
