/*
 * Turns the arguments into a CommandLine, or into the exit code the process should end with at
 * once. CLI11 fills the fields as it parses, so any option not given keeps the struct's default.
 * Help and version are printed to standard output and give code 0; any parse error, including a
 * stray two-dash option, is printed to standard error with the program name and gives code 2.
 */
#include "shell/command_line.h"

#include <CLI/CLI.hpp>
#include <cstdio>

namespace gateway {

std::variant<CommandLine, int> ParseCommandLine(int argc, char** argv,
                                                const std::string& program_name) {
  CommandLine line;
  CLI::App app(
      "The gateway between alarm communicators (Contact ID lines over TCP and a GSM modem) and "
      "the Zorvan monitoring console. Without options it opens its window; --service runs it "
      "unattended, without a display.",
      program_name);
  // Without this, an unknown argument such as -platform would fail the parse instead of staying in
  // remaining().
  app.allow_extras();  // the window toolkit's own options
  app.set_version_flag("--version", program_name + " " + GATEWAY_VERSION);
  app.add_flag("--service", line.service,
               "run unattended without a window: connect at start, retry every 5 s after a "
               "failure, log to standard error, stop on SIGTERM");
  app.add_option("--config", line.config,
                 "the settings file (default: $XDG_CONFIG_HOME/" + program_name + ".conf)");
  app.add_option("--control", line.control,
                 "the control socket for zorvan-ctl (default: $RUNTIME_DIRECTORY/control, else "
                 "$XDG_RUNTIME_DIR/" +
                     program_name + "/control)");
  app.add_option("--journal", line.journal,
                 "the journal of every message (default: $STATE_DIRECTORY/journal.sqlite, else "
                 "$XDG_STATE_HOME/" +
                     program_name + "/journal.sqlite)");
  app.add_option("--journal-days", line.journal_days,
                 "drop journal records older than this many days, at start and once a day; 0 "
                 "keeps them all (default 90, at most 36500)")
      ->check(CLI::Range(0, 36500));
  try {
    app.parse(argc, argv);
    // The window toolkit's options have one dash (-platform, -display); two are ours.
    for (const std::string& extra : app.remaining()) {
      // A leading "--" is tested at position 0: "--verbose" becomes an ExtrasError reported below
      // with code 2, while "-display" is left for the toolkit.
      if (extra.rfind("--", 0) == 0) throw CLI::ExtrasError({extra});
    }
  } catch (const CLI::CallForHelp& help) {
    std::fputs(app.help().c_str(), stdout);
    return 0;
  } catch (const CLI::CallForVersion& version) {
    std::printf("%s\n", version.what());
    return 0;
  } catch (const CLI::ParseError& error) {
    std::fprintf(stderr, "%s: %s\n", program_name.c_str(), error.what());
    return 2;
  }
  // Only a complete parse gets here; the variant then holds the filled CommandLine rather than an
  // int.
  return line;
}

}  // namespace gateway
