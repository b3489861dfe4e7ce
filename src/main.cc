// Zorvan_Server: the gateway's window, or with --service the gateway unattended.
#include <limits.h>
#include <sys/resource.h>
#include <unistd.h>

#include <QString>
#include <string>

#include "shell/command_line.h"
#include "shell/front_ends.h"
#include "shell/program_name.h"
#include "shell/stop_signals.h"

int main(int argc, char* argv[]) {
  char executable[PATH_MAX] = {};
  const ssize_t length = readlink("/proc/self/exe", executable, sizeof executable - 1);
  const std::string program =
      gateway::ProgramNameFromPath(QString::fromLocal8Bit(length > 0 ? executable : argv[0]))
          .toStdString();
  const auto parsed = gateway::ParseCommandLine(argc, argv, program);
  if (const int* exit_code = std::get_if<int>(&parsed)) return *exit_code;
  const gateway::CommandLine& line = std::get<gateway::CommandLine>(parsed);
  // SIGTERM and SIGINT reach either front end as events of its loop, so that it ends cleanly
  // and its journal keeps the last records.
  gateway::CatchStopSignals();
  // Every DC-09 panel may keep a connection open: as many descriptors as the system lets this
  // process have (the service's unit sets its own; there this call is refused, harmlessly).
  rlimit descriptors{};
  if (getrlimit(RLIMIT_NOFILE, &descriptors) == 0 && descriptors.rlim_cur < descriptors.rlim_max) {
    descriptors.rlim_cur = descriptors.rlim_max;
    setrlimit(RLIMIT_NOFILE, &descriptors);
  }
  return line.service ? gateway::RunService(argc, argv, line)
                      : gateway::RunWindow(argc, argv, line);
}
