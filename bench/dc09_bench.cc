// The DC-09 input of the real Zorvan_Server (run as the service, a console answering at once on
// a pseudo-terminal at 115200 baud, communicator-sim as the panels):
//   (1) an ADM-CID alarm over TCP against a Contact ID line over TCP, acknowledged after the
//       console took it, 200 of each in turns, sent one at a time;
//   (2) NULLs over UDP as fast as they are answered, plain and AES-256;
//   (3) 5,000 idle DC-09 TCP connections: the gateway's resident memory and processor time;
//   (4) an ADM-CID alarm during a flood of 5,000 NULLs a second.
// Prints each figure beside its target. The gateway's own log goes to standard error.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "bench_support.h"
#include "fixtures/answering_console.h"
#include "fixtures/free_port.h"
#include "fixtures/pty_pair.h"
#include "fixtures/temp_dir.h"
#include "zorvan-ctl/control_client.h"

namespace gateway::bench {
namespace {

namespace fs = std::filesystem;

const char kKey256[] = "000102030405060708090A0B0C0D0E0F101112131415161718191A1B1C1D1E1F";

// A value of a `key=value` field in communicator-sim's --machine summary; 0 when absent.
double Field(const std::string& output, const std::string& name) {
  const std::size_t summary = output.rfind("summary ");
  const std::size_t at = output.find(" " + name + "=", summary == std::string::npos ? 0 : summary);
  if (at == std::string::npos) return 0;
  return std::strtod(output.c_str() + at + name.size() + 2, nullptr);
}

// The process's processor time so far, in seconds.
double CpuSecondsOf(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(stat)), {});
  std::istringstream fields(text.substr(text.rfind(')') + 2));
  std::string field;
  long ticks = 0;
  for (int index = 3; fields >> field; ++index) {
    if (index == 14 || index == 15) ticks += std::stol(field);
    if (index == 15) break;
  }
  return static_cast<double>(ticks) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

// Its resident memory, in MiB.
double ResidentMibOf(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(status, line);) {
    if (line.rfind("VmRSS:", 0) == 0) return std::stod(line.substr(6)) / 1024.0;
  }
  return 0;
}

class Gateway {
 public:
  Gateway() {
    fs::create_directories(folder_ / "work");
    tcp_port_ = FreeTcpAndUdpPort();
    do {
      dc09_port_ = FreeTcpAndUdpPort();
    } while (dc09_port_ == tcp_port_);
    {
      std::ofstream settings(folder_ / "Zorvan_Server.conf");
      settings << "[General]\ncbPort.Text=" << console_line_.SlavePath()
               << "\ncbBaudRate.ItemIndex=12\nAdvMaskEdit_IP_ADR.Text=127.0.0.1\n"
               << "AdvEdit_PortServer.Text=" << tcp_port_ << "\n\n[DC09]\nPort=" << dc09_port_
               << "\n";
      // Accounts 5000-5999 keyed for AES-256; the rest report as unlisted 4-digit accounts.
      std::ofstream accounts(folder_ / "dc09-accounts.conf");
      for (int account = 5000; account < 6000; ++account) {
        accounts << account << " " << account << " " << kKey256 << "\n";
      }
      std::ofstream list(folder_ / "work" / "Zorvan_Server.txt");
      list << ":9000            FFF\n";
    }
    const fs::path previous = fs::current_path();
    fs::current_path(folder_ / "work");
    process_ = std::make_unique<Child>(
        std::vector<std::string>{
            GATEWAY_PROGRAM, "--service", "--config", (folder_ / "Zorvan_Server.conf").string(),
            "--control", control_path(), "--journal", (folder_ / "journal.sqlite").string()},
        false);
    fs::current_path(previous);
    if (!WaitFor([&] { return Status().find("dc09: listening") != std::string::npos; })) {
      throw std::runtime_error("the gateway did not open its DC-09 port");
    }
  }

  std::string Status() {
    try {
      return AskGateway(control_path(), "status");
    } catch (const std::exception&) {
      return "";
    }
  }

  std::string control_path() const { return (folder_ / "control").string(); }
  int tcp_port() const { return tcp_port_; }
  int dc09_port() const { return dc09_port_; }
  pid_t pid() const { return process_->pid(); }

 private:
  TempDir folder_;
  PtyPair console_line_;
  AnsweringConsole console_{console_line_};
  int tcp_port_ = 0;
  int dc09_port_ = 0;
  std::unique_ptr<Child> process_;
};

std::string Sim(const std::vector<std::string>& arguments) {
  std::vector<std::string> argv = {GATEWAY_COMMUNICATOR_SIM, "--machine"};
  argv.insert(argv.end(), arguments.begin(), arguments.end());
  Child sim(argv, true);
  return sim.Output();
}

void AlarmAgainstContactId(Gateway& gateway) {
  std::vector<double> contact_id;
  std::vector<double> dc09;
  for (int turn = 0; turn < 4; ++turn) {
    const std::string line = Sim({"--port", std::to_string(gateway.tcp_port()), "--accounts",
                                  "1234", "--events", "E130:005", "--count", "50"});
    contact_id.push_back(Field(line, "median_ms"));
    const std::string panel = Sim({"--dc09", "--port", std::to_string(gateway.dc09_port()),
                                   "--account", "1234", "--event", "E130", "--zone", "005",
                                   "--count", "50", "--seq", std::to_string(1 + turn * 50)});
    dc09.push_back(Field(panel, "median_ms"));
  }
  const double cid = Quantile(contact_id, 0.5);
  const double panel = Quantile(dc09, 0.5);
  std::printf(
      "(1) alarm acknowledged after the console took it, median of 4 x 50 at 115200 baud:\n"
      "    Contact ID line over TCP %.2f ms, ADM-CID over TCP %.2f ms: %.3f x   target: <= 1.02 "
      "x\n",
      cid, panel, cid > 0 ? panel / cid : 0.0);
}

void NullFlood(Gateway& gateway, const char* name, int rate, std::vector<std::string> extra) {
  std::vector<std::string> arguments = {"--dc09",          "--udp",
                                        "--port",          std::to_string(gateway.dc09_port()),
                                        "--null-flood",    std::to_string(rate),
                                        "--duration",      "5",
                                        "--account-count", "1000",
                                        "--connections",   "4"};
  arguments.insert(arguments.end(), extra.begin(), extra.end());
  const double cpu_before = CpuSecondsOf(gateway.pid());
  const std::string output = Sim(arguments);
  const double cpu = CpuSecondsOf(gateway.pid()) - cpu_before;
  std::printf(
      "    %s: offered %d/s, answered %.0f/s (%.0f unexpected), gateway %.0f %% of a core   "
      "target: >= %s/s\n",
      name, rate, Field(output, "answered_per_s"), Field(output, "unexpected"),
      100.0 * cpu / Field(output, "elapsed_s"), name[0] == 'p' ? "20,000" : "10,000");
}

void IdleConnections(Gateway& gateway) {
  constexpr int kConnections = 5000;
  const double resident_before = ResidentMibOf(gateway.pid());
  std::vector<int> sockets;
  for (int i = 0; i < kConnections; ++i) {
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<std::uint16_t>(gateway.dc09_port()));
    if (fd < 0 || connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
      std::printf("    (only %d connections could be opened)\n", i);
      if (fd >= 0) close(fd);
      break;
    }
    sockets.push_back(fd);
  }
  const std::string expected = "dc09-connections: " + std::to_string(sockets.size()) + "\n";
  WaitFor([&] { return gateway.Status().find(expected) != std::string::npos; });
  const double cpu_before = CpuSecondsOf(gateway.pid());
  std::this_thread::sleep_for(std::chrono::seconds(10));
  const double cpu = CpuSecondsOf(gateway.pid()) - cpu_before;
  std::printf(
      "(3) %zu idle DC-09 TCP connections: resident %.1f MiB (%.1f MiB before), %.2f %% of a "
      "core over 10 s   target: <= 100 MB, < 1 %%\n",
      sockets.size(), ResidentMibOf(gateway.pid()), resident_before, 100.0 * cpu / 10.0);
  for (const int fd : sockets) close(fd);
}

void AlarmDuringFlood(Gateway& gateway) {
  Child flood({GATEWAY_COMMUNICATOR_SIM, "--dc09", "--port", std::to_string(gateway.dc09_port()),
               "--null-flood", "5000", "--duration", "12", "--account", "2000", "--account-count",
               "1000", "--connections", "10"},
              false);
  std::this_thread::sleep_for(std::chrono::seconds(2));
  const std::string output =
      Sim({"--dc09", "--port", std::to_string(gateway.dc09_port()), "--account", "4321", "--event",
           "E120", "--zone", "001", "--count", "30", "--interval", "250"});
  flood.Wait();
  std::printf(
      "(4) ADM-CID alarm during 5,000 NULLs/s over 10 TCP connections: median %.1f ms, p99 "
      "%.1f ms, max %.1f ms (%.0f of 30 acknowledged)   target: <= 150 ms\n",
      Field(output, "median_ms"), Field(output, "p99_ms"), Field(output, "max_ms"),
      Field(output, "ack"));
}

}  // namespace
}  // namespace gateway::bench

int main() {
  using namespace gateway::bench;
  // Room for the idle connections' client ends.
  rlimit descriptors{};
  getrlimit(RLIMIT_NOFILE, &descriptors);
  descriptors.rlim_cur = descriptors.rlim_max;
  setrlimit(RLIMIT_NOFILE, &descriptors);
  try {
    Gateway gateway;
    AlarmAgainstContactId(gateway);
    std::printf("(2) NULLs over UDP for 5 s from 1000 accounts:\n");
    NullFlood(gateway, "plain", 30000, {"--account", "1000"});
    NullFlood(gateway, "AES-256", 15000, {"--account", "5000", "--key", kKey256});
    IdleConnections(gateway);
    AlarmDuringFlood(gateway);
  } catch (const std::exception& failure) {
    std::fprintf(stderr, "dc09_bench: %s\n", failure.what());
    return 1;
  }
  return 0;
}
