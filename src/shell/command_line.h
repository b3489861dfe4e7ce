// Zorvan_Server's command line: the window by default, or the service; where the settings, the
// control socket (and the journal) are.
#pragma once

#include <optional>
#include <string>
#include <variant>

namespace gateway {

struct CommandLine {
  bool service = false;
  std::optional<std::string> config;   // the settings file instead of the default one
  std::optional<std::string> control;  // the control socket instead of the default path
  std::optional<std::string> journal;  // the journal instead of the default path
  int journal_days = 90;               // records older than this many days are dropped
};

// Reads the arguments; options of the window toolkit (-platform, -display ...) are left for it.
// --help and --version print and give exit code 0; a usage error prints the reason and gives
// exit code 2. Needs no display.
std::variant<CommandLine, int> ParseCommandLine(int argc, char** argv,
                                                const std::string& program_name);

}  // namespace gateway
