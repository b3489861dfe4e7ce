/*
 * Runs the gateway program as a child process in its own folder tree and reports on it from
 * outside, through /proc and the files it writes. The constructor writes the settings, DC-09
 * accounts and object list, then launches the program with its XDG folders pointed inside that
 * tree, retrying the whole start a few times. Queries such as Listening, Descriptors, Holds and
 * ThreadCount read /proc/<pid> each time they are called, so they see the process as it is now.
 * Output, SanitizerReports and Stop read the output log the child writes and the status it ended
 * with.
 */
#include "e2e/gateway_process.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <set>
#include <sstream>
#include <stdexcept>
#include <system_error>
#include <thread>

#include "channels/port_list.h"
#include "fixtures/free_port.h"

namespace gateway::e2e {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// How many whole starts, each with fresh ports, the constructor tries before it throws with every
// attempt's failure.
constexpr int kAttempts = 3;

// The whole file as bytes; a file that cannot be opened gives "".
std::string ReadFile(const fs::path& path) {
  std::ifstream file(path, std::ios::binary);
  std::ostringstream text;
  text << file.rdbuf();
  return text.str();
}

// Truncates any earlier content; throws if opening or writing failed, so a start never runs on
// half-written settings.
void WriteFile(const fs::path& path, const std::string& text) {
  std::ofstream file(path, std::ios::binary | std::ios::trunc);
  file << text;
  if (!file) throw std::runtime_error("cannot write " + path.string());
}

// {"a", "b"} gives "a, b"; an empty list gives "".
std::string Joined(const std::vector<std::string>& items) {
  std::string text;
  for (const std::string& item : items) text += (text.empty() ? "" : ", ") + item;
  return text;
}

// The inode of a "socket:[123]" descriptor target; 0 for other targets.
unsigned long SocketInode(const std::string& target) {
  if (!target.starts_with("socket:[")) return 0;
  // "socket:[123]" leaves "123]" after the prefix, and stoul stops at ']' to give 123.
  return std::stoul(target.substr(8));
}

}  // namespace

GatewayProcess::GatewayProcess(GatewayOptions options) : options_(std::move(options)) {
  fs::create_directories(folder_ / "config");
  fs::create_directories(folder_ / "work");
  fs::create_directories(folder_ / "runtime");
  // XDG_RUNTIME_DIR has to be owned by the user with mode 0700 under the XDG base directory rules.
  fs::permissions(folder_ / "runtime", fs::perms::owner_all);
  std::vector<std::string> failures;
  for (int attempt = 1; attempt <= kAttempts; ++attempt) {
    std::string failure;
    // The first start that succeeds ends the constructor; otherwise each failure is kept for the
    // final message.
    if (StartOnce(failure)) return;
    failures.push_back("attempt " + std::to_string(attempt) + ": " + failure);
  }
  std::string text = "the gateway did not come up:";
  for (const std::string& failure : failures) text += "\n" + failure;
  throw std::runtime_error(text);
}

GatewayProcess::~GatewayProcess() {
  // The destructor only runs for a constructed object, so child_ here holds the running gateway.
  if (child_) child_->Stop();
}

// A port_index or reserve_index of -1 means the port was not in the list; the reserve keys are
// written only for a listed reserve port.
void GatewayProcess::WriteFiles(int port_index, int reserve_index) const {
  std::ostringstream settings;
  settings << "[General]\n"
           << "cbPort.ItemIndex=" << port_index << "\n";
  if (options_.ports_by_name) settings << "cbPort.Text=" << options_.console_port << "\n";
  if (reserve_index >= 0) {
    settings << "sCheck_UseCsdComPort.Checked=1\n"
             << "sComboBox_PortCSD.ItemIndex=" << reserve_index << "\n";
    if (options_.ports_by_name) {
      settings << "sComboBox_PortCSD.Text=" << options_.reserve_port << "\n";
    }
  }
  settings << "sCheckBox_AutoConnect.Checked=1\n"
           << "AdvMaskEdit_IP_ADR.Text=127.0.0.1\n"
           << "AdvEdit_PortServer.Text=" << port_ << "\n"
           << "AdvEditPerHeart.Text=" << options_.heartbeat_period << "\n";
  // The DC-09 section and accounts file appear only when accounts are given; dc09_port_ has
  // already been chosen by StartOnce.
  if (options_.dc09_accounts) {
    settings << "\n[DC09]\nPort=" << dc09_port_ << "\n";
    if (!options_.dc09_unlisted.empty()) {
      settings << "UnlistedAccounts=" << options_.dc09_unlisted << "\n";
    }
    WriteFile(folder_ / "config" / "dc09-accounts.conf", *options_.dc09_accounts);
  }
  WriteFile(folder_ / "config" / "Zorvan_Server.conf", settings.str());
  std::string list;
  // Each object line is written with a CRLF ending.
  for (const std::string& line : options_.object_list) list += line + "\r\n";
  WriteFile(folder_ / "work" / "Zorvan_Server.txt", list);
}

bool GatewayProcess::StartOnce(std::string& failure) {
  const std::vector<std::string> ports = ListSerialPorts();
  // The position of `name` in the serial port list, or -1 when it is absent.
  const auto index_of = [&](const std::string& name) {
    const auto listed = std::find(ports.begin(), ports.end(), name);
    return listed == ports.end() ? -1 : static_cast<int>(listed - ports.begin());
  };
  const int console_index = index_of(options_.console_port);
  const bool reserve = !options_.reserve_port.empty();
  const int reserve_index = reserve ? index_of(options_.reserve_port) : -1;
  // Only a start that waits for the connection fails early on a missing port; otherwise the
  // missing index is written as -1.
  if (options_.wait_connected && (console_index < 0 || (reserve && reserve_index < 0))) {
    failure = "a port is missing from the port list (" + Joined(ports) + ")";
    return false;
  }
  port_ = FreeTcpPort();
  if (options_.dc09_accounts) {
    // The DC-09 port is drawn again until it differs from the Contact ID port, since both are
    // written to the same settings.
    do {
      dc09_port_ = FreeTcpAndUdpPort();
    } while (dc09_port_ == port_);
  }
  // The offset applies only to a listed port: index 2 with offset 1 writes 3, while an unlisted
  // port writes -1.
  WriteFiles(console_index < 0 ? -1 : console_index + options_.console_index_offset, reserve_index);

  ChildOptions launch;
  launch.argv = {options_.program.string()};
  launch.argv.insert(launch.argv.end(), options_.arguments.begin(), options_.arguments.end());
  // The gateway therefore reads its settings from config/, puts its control socket under runtime/
  // and its journal under state/, which is where ControlPath and JournalPath look.
  launch.environment = {"XDG_CONFIG_HOME=" + (folder_ / "config").string(),
                        "XDG_RUNTIME_DIR=" + (folder_ / "runtime").string(),
                        "XDG_STATE_HOME=" + (folder_ / "state").string(),
                        "QT_QPA_PLATFORM=" + options_.platform};
  launch.environment.insert(launch.environment.end(), options_.environment.begin(),
                            options_.environment.end());
  launch.working_folder = folder_ / "work";
  launch.output = folder_ / "output.log";
  child_ = std::make_unique<ChildProcess>(launch);

  // Without waiting for a connection, a start counts as up once the control socket file exists
  // while the child is still running.
  if (!options_.wait_connected) {
    const bool answering = Eventually(
        [&] { return !child_->Running() || fs::exists(ControlPath()); }, options_.start_limit);
    // Eventually can also end because the child exited, so Running is checked again.
    if (!child_->Running() || !answering) {
      failure = "its control socket did not come; output:\n" + Output();
      child_->Stop();
      return false;
    }
    return true;
  }
  const bool up =
      Eventually([&] { return !child_->Running() || Listening(); }, options_.start_limit);
  // A child that exited is described by its wait status; it needs no Stop.
  if (!child_->Running()) {
    failure = "it " + DescribeWaitStatus(*child_->WaitStatus()) + "; output:\n" + Output();
    return false;
  }
  // Listening on the right port but holding other serial devices means the port list indices
  // pointed elsewhere.
  if (!up || !Holds(options_.console_device) || (reserve && !Holds(options_.reserve_device))) {
    failure = std::string(up ? "it holds other serial ports" : "it did not listen in time") +
              " (port list then: " + Joined(ports) + "; now: " + Joined(ListSerialPorts()) +
              "; descriptors: " + Joined(Descriptors()) + "); output:\n" + Output();
    child_->Stop();
    return false;
  }
  return true;
}

// Matches rows of /proc/<pid>/net/tcp for the loopback address at port_ in state 0A (listening),
// as that file writes them; port 9000 gives "0100007F:2328". The table covers the whole network
// namespace, so a row counts only when its inode is one of this process's own sockets.
bool GatewayProcess::Listening() const {
  std::set<unsigned long> inodes;
  for (const std::string& target : Descriptors()) {
    if (const unsigned long inode = SocketInode(target)) inodes.insert(inode);
  }
  std::ifstream table("/proc/" + std::to_string(pid()) + "/net/tcp");
  std::string line;
  std::getline(table, line);  // the column names
  char wanted[32];
  std::snprintf(wanted, sizeof wanted, "0100007F:%04X", port_);
  while (std::getline(table, line)) {
    std::istringstream fields(line);
    std::string slot, local, remote, state, queues, timer, retransmits, uid, timeout;
    unsigned long inode = 0;
    // Inode is the tenth field of each row.
    fields >> slot >> local >> remote >> state >> queues >> timer >> retransmits >> uid >>
        timeout >> inode;
    if (local == wanted && state == "0A" && inodes.count(inode) != 0) return true;
  }
  return false;
}

// The symlink targets under /proc/<pid>/fd; a process that is gone gives an empty list, and a
// descriptor closed during the scan is skipped.
std::vector<std::string> GatewayProcess::Descriptors() const {
  std::vector<std::string> targets;
  std::error_code ec;
  const fs::path folder = "/proc/" + std::to_string(pid()) + "/fd";
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    std::error_code link_ec;
    const fs::path target = fs::read_symlink(it->path(), link_ec);
    if (!link_ec) targets.push_back(target.string());
  }
  return targets;
}

// Counts the entries of /proc/<pid>/task; gives 0 when the folder cannot be read.
int GatewayProcess::ThreadCount() const {
  int count = 0;
  std::error_code ec;
  const fs::path folder = "/proc/" + std::to_string(pid()) + "/task";
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) ++count;
  return count;
}

std::chrono::milliseconds GatewayProcess::CpuTime() const {
  // The name in parentheses may hold spaces; the fields after it count from the state (field 3),
  // so utime and stime (fields 14 and 15) are the 12th and 13th.
  const std::string stat = ReadFile("/proc/" + std::to_string(pid()) + "/stat");
  const std::size_t name_end = stat.rfind(')');
  if (name_end == std::string::npos) throw std::runtime_error("no /proc stat for the gateway");
  std::istringstream fields(stat.substr(name_end + 1));
  std::string field;
  for (int skipped = 0; skipped < 11; ++skipped) fields >> field;
  unsigned long long user_ticks = 0, system_ticks = 0;
  if (!(fields >> user_ticks >> system_ticks)) {
    throw std::runtime_error("unreadable /proc stat: " + stat);
  }
  const long ticks_per_second = sysconf(_SC_CLK_TCK);
  // Ticks are converted using the system clock rate: 250 ticks at 100 per second give 2500 ms.
  return std::chrono::milliseconds((user_ticks + system_ticks) * 1000 / ticks_per_second);
}

// Only pseudo-terminal targets, which are the lines the gateway has open.
std::vector<std::string> GatewayProcess::TerminalDescriptors() const {
  std::vector<std::string> terminals;
  for (const std::string& target : Descriptors()) {
    if (target.starts_with("/dev/pts/")) terminals.push_back(target);
  }
  return terminals;
}

// Compares exact descriptor targets, so `device` must be the resolved path such as /dev/pts/5, not
// a link name.
bool GatewayProcess::Holds(const std::string& device) const {
  const std::vector<std::string> targets = Descriptors();
  return std::find(targets.begin(), targets.end(), device) != targets.end();
}

std::string GatewayProcess::Output() const { return ReadFile(folder_ / "output.log"); }

std::string GatewayProcess::ControlPath() const {
  return (folder_ / "runtime" / "Zorvan_Server" / "control").string();
}

// Must be applied before the GatewayProcess is built; empty DISPLAY and WAYLAND_DISPLAY leave the
// service no display to reach.
void RunAsService(GatewayOptions& options) {
  options.arguments.insert(options.arguments.begin(), "--service");
  options.platform = "";
  options.environment.insert(options.environment.end(), {"DISPLAY=", "WAYLAND_DISPLAY="});
}

std::filesystem::path GatewayProcess::JournalPath() const {
  return folder_ / "state" / "Zorvan_Server" / "journal.sqlite";
}

// Returns the raw wait status; a child that has already ended is not signalled again.
int GatewayProcess::Terminate(std::chrono::milliseconds grace) {
  if (!child_->Running()) return *child_->WaitStatus();
  return child_->Stop(grace);
}

// One entry per matching log line: the break keeps a line that matches two headlines from being
// counted twice.
std::vector<std::string> GatewayProcess::SanitizerReports() const {
  static const char* const kHeadlines[] = {"WARNING: ThreadSanitizer:", "ERROR: AddressSanitizer:",
                                           "ERROR: LeakSanitizer:", "runtime error:"};
  std::vector<std::string> reports;
  std::istringstream output(Output());
  std::string line;
  while (std::getline(output, line)) {
    for (const char* headline : kHeadlines) {
      if (line.find(headline) != std::string::npos) {
        reports.push_back(line);
        break;
      }
    }
  }
  return reports;
}

// "" when the gateway was still running and is stopped now, or was never launched; the wait status
// text when it had already ended by itself.
std::string GatewayProcess::Stop() {
  if (!child_) return "";
  if (!child_->Running()) return DescribeWaitStatus(*child_->WaitStatus());
  child_->Stop();
  return "";
}

// Binding loopback port 0 lets the kernel pick a free port, and getsockname reads it back. The
// socket is closed before returning, so the port is only free at that moment.
int FreeTcpPort() {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) throw std::runtime_error(std::string("socket: ") + std::strerror(errno));
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t size = sizeof address;
  if (bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size) != 0) {
    const int error = errno;
    close(fd);
    throw std::runtime_error(std::string("bind: ") + std::strerror(error));
  }
  close(fd);
  return ntohs(address.sin_port);
}

}  // namespace gateway::e2e
