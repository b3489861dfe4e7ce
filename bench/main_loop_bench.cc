// How free the service's main thread stays: the gateway's service front end runs in this process
// on its own event loop, with a 10 ms timer beside it that notes how late it fires, while this
// benchmark asks its control socket for the status every 100 ms and listens for its watchdog
// messages. Three runs:
//   (a) a console that stays silent, with five objects due for their fault reports (each waits
//       5 s for a reply that never comes);
//   (b) 150 connections relaying as fast as the console answers (communicator-sim --load);
//   (c) a message on the reserve channel every 100 ms.
// Then the time a list of 200,000 objects takes to load. Prints each figure beside its target.
#include <unistd.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTimer>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "bench_support.h"
#include "fixtures/answering_console.h"
#include "fixtures/notify_socket.h"
#include "fixtures/pty_pair.h"
#include "fixtures/temp_dir.h"
#include "frames/bytes.h"
#include "shell/service.h"
#include "shell/service_log.h"
#include "supervision/object_table.h"
#include "zorvan-ctl/control_client.h"

namespace gateway::bench {
namespace {

namespace fs = std::filesystem;
using Ms = std::chrono::duration<double, std::milli>;

constexpr auto kRunLength = std::chrono::seconds(10);
constexpr int kLatenessTimerMs = 10;
const std::string kReserveLine = "5010 181234E13001005\x14";

enum class Scenario { kSilentConsoleWithReports, kFullRelayLoad, kReserveEvery100Ms };

struct Figures {
  std::vector<double> lateness_ms;
  std::vector<double> status_ms;
  double watchdog_gap_s = 0;
  int status_failures = 0;
};

Figures RunScenario(Scenario scenario, const std::string& communicator_sim) {
  TempDir folder;
  fs::create_directories(folder / "dev");
  fs::create_directories(folder / "sys");
  fs::create_directories(folder / "work");
  PtyPair console_line;
  PtyPair modem_line;
  fs::create_symlink(console_line.SlavePath(), folder / "dev" / "ttyV0");
  fs::create_symlink(modem_line.SlavePath(), folder / "dev" / "ttyV1");
  // The console: silent in (a), answering every frame at once otherwise.
  std::unique_ptr<AnsweringConsole> console;
  if (scenario != Scenario::kSilentConsoleWithReports) {
    console = std::make_unique<AnsweringConsole>(console_line);
  }
  const int tcp_port = 20000 + static_cast<int>(::getpid() % 20000);
  {
    std::ofstream settings(folder / "Zorvan_Server.conf");
    settings << "[General]\ncbPort.Text=ttyV0\ncbBaudRate.ItemIndex=12\n"
             << "AdvMaskEdit_IP_ADR.Text=127.0.0.1\nAdvEdit_PortServer.Text=" << tcp_port << "\n";
    if (scenario == Scenario::kReserveEvery100Ms) {
      settings << "sCheck_UseCsdComPort.Checked=1\nsComboBox_PortCSD.Text=ttyV1\n";
    }
    std::ofstream list(folder / "work" / "Zorvan_Server.txt");
    for (int object = 1; object <= 1000; ++object) {
      char line[32];
      // In (a) five objects have the limit 000: due for their fault at the first tick.
      const bool due = scenario == Scenario::kSilentConsoleWithReports && object <= 5;
      std::snprintf(line, sizeof line, ":%04d            %s\n", object, due ? "000" : "180");
      list << line;
    }
  }
  const fs::path previous_folder = fs::current_path();
  fs::current_path(folder / "work");
  const std::string notify_path = (folder / "notify").string();
  NotifySocket notify(notify_path);
  ::setenv("NOTIFY_SOCKET", notify_path.c_str(), 1);

  ServiceOptions options;
  options.program_name = QStringLiteral("Zorvan_Server");
  options.settings_path = QString::fromStdString((folder / "Zorvan_Server.conf").string());
  options.control_path = (folder / "control").string();
  options.journal_path = (folder / "journal.sqlite").string();
  options.device_root = (folder / "dev").string() + "/";
  options.port_list_roots = {(folder / "sys").string(), (folder / "dev").string()};
  options.local_host_resolves = [] { return true; };
  ServiceLog log;
  Figures figures;
  {
    GatewayService service(options, log);
    service.Start();

    QElapsedTimer since;
    QTimer lateness;
    lateness.setTimerType(Qt::PreciseTimer);
    QObject::connect(&lateness, &QTimer::timeout, [&] {
      const double elapsed = since.nsecsElapsed() / 1e6;
      since.restart();
      figures.lateness_ms.push_back(std::max(0.0, elapsed - kLatenessTimerMs));
    });
    since.start();
    lateness.start(kLatenessTimerMs);

    std::atomic<bool> running{true};
    // zorvan-ctl's own client, asking as a monitoring script would.
    std::jthread asking([&] {
      while (running) {
        const auto start = Clock::now();
        try {
          AskGateway(options.control_path, "status");
          figures.status_ms.push_back(Ms(Clock::now() - start).count());
        } catch (const std::exception&) {
          ++figures.status_failures;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
      }
    });
    std::unique_ptr<Child> load;
    if (scenario == Scenario::kFullRelayLoad) {
      load = std::make_unique<Child>(
          std::vector<std::string>{communicator_sim, "--port", std::to_string(tcp_port), "--load",
                                   "--connections", "150", "--rate", "100000", "--duration",
                                   std::to_string(kRunLength.count()), "--random"},
          false);
    }
    std::jthread modem;
    if (scenario == Scenario::kReserveEvery100Ms) {
      modem = std::jthread([&](std::stop_token stop) {
        while (!stop.stop_requested()) {
          modem_line.Write(BytesOf(kReserveLine));
          std::this_thread::sleep_for(std::chrono::milliseconds(100));
          modem_line.ReadFor(std::chrono::milliseconds(0));  // the 0x06 that came back
        }
      });
    }
    QTimer::singleShot(kRunLength, [] { QCoreApplication::quit(); });
    QCoreApplication::exec();
    running = false;
    asking.join();
    if (modem.joinable()) {
      modem.request_stop();
      modem.join();
    }
    load.reset();
    lateness.stop();
    figures.watchdog_gap_s = notify.LongestGapSeconds("WATCHDOG=1");
    service.Stop();
  }
  ::unsetenv("NOTIFY_SOCKET");
  fs::current_path(previous_folder);
  return figures;
}

void Print(const char* name, const Figures& figures) {
  std::printf("%s\n", name);
  std::printf(
      "  main-loop lateness of a %d ms timer: max %.2f ms, p99 %.2f ms (%zu ticks)"
      "   target: max <= 10 ms\n",
      kLatenessTimerMs,
      figures.lateness_ms.empty()
          ? 0.0
          : *std::max_element(figures.lateness_ms.begin(), figures.lateness_ms.end()),
      Quantile(figures.lateness_ms, 0.99), figures.lateness_ms.size());
  std::printf(
      "  zorvan-ctl status: median %.2f ms, p99 %.2f ms, max %.2f ms (%zu asked, %d failed)"
      "   target: median <= 5 ms\n",
      Quantile(figures.status_ms, 0.5), Quantile(figures.status_ms, 0.99),
      figures.status_ms.empty()
          ? 0.0
          : *std::max_element(figures.status_ms.begin(), figures.status_ms.end()),
      figures.status_ms.size(), figures.status_failures);
  std::printf("  longest gap between WATCHDOG=1: %.2f s   target: <= 1.1 s\n",
              figures.watchdog_gap_s);
}

void MeasureObjectListLoad() {
  std::string text;
  for (int i = 0; i < 200000; ++i) {
    char line[64];
    std::snprintf(line, sizeof line, ":%04d склад %04d  %03X\r\n", i % 10000, i % 10000,
                  i % 0x1000);
    text += line;
  }
  ObjectTable table;
  const auto start = Clock::now();
  table.Load(text);
  std::printf(
      "object list of %zu lines (%zu bytes, UTF-8) loaded in %.1f ms   target: well "
      "under 1 s\n",
      table.RecordCount(), text.size(), Ms(Clock::now() - start).count());
}

}  // namespace
}  // namespace gateway::bench

int main(int argc, char** argv) {
  using namespace gateway::bench;
  QCoreApplication application(argc, argv);
  std::printf("the service's main thread, %lld s a run\n",
              static_cast<long long>(kRunLength.count()));
  Print("(a) silent console, five objects due for their fault reports",
        RunScenario(Scenario::kSilentConsoleWithReports, GATEWAY_COMMUNICATOR_SIM));
  Print("(b) 150 connections relaying at full rate",
        RunScenario(Scenario::kFullRelayLoad, GATEWAY_COMMUNICATOR_SIM));
  Print("(c) a reserve message every 100 ms",
        RunScenario(Scenario::kReserveEvery100Ms, GATEWAY_COMMUNICATOR_SIM));
  MeasureObjectListLoad();
  return 0;
}
