#include "communicator-sim/sim_options.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <memory>
#include <string_view>

#include "sim-cli/option_reader.h"

namespace gateway {

namespace {

using sim_cli::AddSwitch;
using sim_cli::AddValue;

template <typename Number>
Number ParseNumber(const std::string& option, const std::string& text, Number low, Number high) {
  Number value{};
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size() || text.empty() ||
      !(value >= low && value <= high)) {
    throw UsageError(option + " wants a number from " + std::to_string(low) + " to " +
                     std::to_string(high) + ", not \"" + text + "\"");
  }
  return value;
}

double ParsePositive(const std::string& option, const std::string& text) {
  // from_chars for double is not in every library this builds with; stod with a full-match
  // check does the same.
  std::size_t used = 0;
  double value = 0;
  try {
    value = std::stod(text, &used);
  } catch (const std::exception&) {
    used = 0;
  }
  if (used == 0 || used != text.size() || !std::isfinite(value) || value <= 0) {
    throw UsageError(option + " wants a number above 0, not \"" + text + "\"");
  }
  return value;
}

std::vector<std::string> SplitList(const std::string& text) {
  std::vector<std::string> items;
  std::size_t begin = 0;
  for (;;) {
    const std::size_t comma = text.find(',', begin);
    items.push_back(text.substr(begin, comma - begin));
    if (comma == std::string::npos) break;
    begin = comma + 1;
  }
  return items;
}

char SingleCharacter(const std::string& option, const std::string& text) {
  if (text.size() != 1) throw UsageError(option + " wants one character, not \"" + text + "\"");
  return text[0];
}

char ParseTerminator(const std::string& hex) {
  int byte = 0;
  const auto [end, error] = std::from_chars(hex.data(), hex.data() + hex.size(), byte, 16);
  if (error != std::errc() || end != hex.data() + hex.size() || hex.size() != 2) {
    throw UsageError("--terminator wants two hexadecimal digits, not \"" + hex + "\"");
  }
  return static_cast<char>(byte);
}

// What the groups of options tell the parse beside the options themselves.
struct OptionRules {
  std::vector<const CLI::Option*> tcp_only;  // refused together with --serial
};

void AddDestinationOptions(CLI::App& app, SimOptions& options, OptionRules& rules) {
  const std::string group = "Where to send";
  rules.tcp_only.push_back(AddValue(
                               app, "--host", "HOST",
                               [&](const std::string& host) { options.host = host; },
                               "gateway address or name (default 127.0.0.1)")
                               ->group(group));
  rules.tcp_only.push_back(
      AddValue(
          app, "--port", "N",
          [&](const std::string& port) { options.port = ParseNumber("--port", port, 1, 65535); },
          "gateway port (default 5551)")
          ->group(group));
  AddValue(
      app, "--serial", "PATH",
      [&](const std::string& path) {
        if (path.empty()) throw UsageError("--serial wants the path of a serial device");
        options.serial = path;
      },
      "instead of TCP, write the lines to the serial device PATH, the modem's\n"
      "end of the line to the gateway's reserve port (the far end of a socat\n"
      "pair, or an adapter wired to that port): raw 8N1 at 115200 baud without\n"
      "flow control, each line in one write. The device's settings are given\n"
      "back at the end; a line that hangs up is opened again for the next line.\n"
      "--host, --port and the load options are for TCP only.")
      ->group(group);
  AddValue(
      app, "--timeout", "MS",
      [&](const std::string& ms) {
        options.timeout = std::chrono::milliseconds(ParseNumber("--timeout", ms, 1, 3'600'000));
      },
      "how long to wait for a reply (default 1000)")
      ->group(group);
}

void AddLineOptions(CLI::App& app, SimOptions& options, OptionRules& /*rules*/) {
  const std::string group =
      "What to send (in this order: the file, the LINE arguments, the generated lines)";
  // The lines are the arguments no option takes, which ReadArguments hands back in order: as a
  // positional of CLI11's a line written [a,b] would be split at its commas. This entry shows
  // them in --help.
  app.add_option("LINE")
      ->description(
          "a line as given; \\xHH stands for a byte, \\\\ for a backslash, \\\" for a\n"
          "quote (the terminating DC4 is \\x14)")
      ->expected(0, -1)
      ->group(group);
  AddValue(
      app, "--file", "PATH", [&](const std::string& path) { options.file = path; },
      "one line per line of the file, line ends removed, empty lines skipped,\n"
      "escapes as for LINE")
      ->group(group);
  AddValue(
      app, "--accounts", "LIST",
      [&](const std::string& list) {
        options.mix.accounts.clear();
        for (const auto& account : SplitList(list)) {
          const std::string padded = PadField(account, 4);
          if (padded.size() != 4) {
            throw UsageError("account \"" + account + "\" is not 4 characters");
          }
          options.mix.accounts.push_back(padded);
        }
      },
      "accounts, comma-separated (1234,0427); shorter numbers get leading zeros")
      ->group(group);
  AddValue(
      app, "--events", "LIST",
      [&](const std::string& list) {
        options.mix.events.clear();
        for (const auto& event : SplitList(list)) {
          try {
            options.mix.events.push_back(ParseMixEvent(event));
          } catch (const std::invalid_argument& error) {
            throw UsageError(error.what());
          }
        }
      },
      "events CODE:ZONE[:GROUP], comma-separated (E130:005,R401:003:02); ZONE is\n"
      "the zone or the user number, GROUP is 01 when left out\n"
      "Without --random every account is sent with every event in turn.")
      ->group(group);
  AddValue(
      app, "--count", "N",
      [&](const std::string& n) {
        options.count = ParseNumber<std::size_t>("--count", n, 1, 100'000'000);
      },
      "generated lines: the combinations repeat or are cut to N (default: each\n"
      "combination once; 10 with --random)")
      ->group(group);
  AddSwitch(
      app, "--random", [&] { options.random = true; },
      "draw each line's account and event at random from the lists; without\n"
      "--accounts an account from 0001 to 9999, without --events one of E130,\n"
      "R130, E110, R110, E401, R401, E301, R301, E602 in a zone from 001 to 032")
      ->group(group);
  AddValue(
      app, "--seed", "N",
      [&](const std::string& n) {
        options.seed = ParseNumber<std::uint64_t>("--seed", n, 0, UINT64_MAX);
      },
      "seed of the random draws (default 1): the same seed, the same lines")
      ->group(group);
  AddValue(
      app, "--line-digit", "D",
      [&](const std::string& digit) {
        options.mix.base.line_digit = SingleCharacter("--line-digit", digit);
      },
      "line digit of generated lines, position 4 (default 0)")
      ->group(group);
  AddValue(
      app, "--receiver", "NN",
      [&](const std::string& receiver) {
        options.mix.base.receiver = PadField(receiver, 2);
        if (options.mix.base.receiver.size() != 2) {
          throw UsageError("--receiver wants 2 characters, not \"" + receiver + "\"");
        }
      },
      "receiver number of generated lines, positions 2-3 (default 01)")
      ->group(group);
  AddValue(
      app, "--terminator", "HH",
      [&](const std::string& hex) { options.mix.base.terminator = ParseTerminator(hex); },
      "last character of generated lines, in hexadecimal (default 14, DC4)\n"
      "Generated lines read \"5\" receiver line-digit \" 18\" account code group\n"
      "zone terminator, 21 characters, as 5010 181234E13001005 followed by DC4.")
      ->group(group);
}

void AddSendingOptions(CLI::App& app, SimOptions& options, OptionRules& rules) {
  const std::string group = "How to send";
  AddValue(
      app, "--interval", "MS",
      [&](const std::string& ms) {
        options.interval = std::chrono::milliseconds(ParseNumber("--interval", ms, 0, 3'600'000));
      },
      "pause between an outcome and the next line (default 0)")
      ->group(group);
  rules.tcp_only.push_back(
      AddSwitch(
          app, "--load", [&] { options.load = true; },
          "load mode: many connections at a rate for a time; the lines are used in\n"
          "turn and over again, and a summary is printed instead of each line.\n"
          "The connections are opened first, one a millisecond, so as not to\n"
          "overflow the gateway's backlog")
          ->group(group));
  rules.tcp_only.push_back(AddValue(
                               app, "--connections", "N",
                               [&](const std::string& n) {
                                 options.load_plan.connections =
                                     ParseNumber("--connections", n, 1, 20'000);
                               },
                               "connections of the load (default 10)")
                               ->group(group));
  rules.tcp_only.push_back(
      AddValue(
          app, "--rate", "R",
          [&](const std::string& rate) { options.load_plan.rate = ParsePositive("--rate", rate); },
          "lines per second over all connections (default 100); each connection\n"
          "sends its share, and never before its previous line's outcome is known")
          ->group(group));
  rules.tcp_only.push_back(
      AddValue(
          app, "--duration", "S",
          [&](const std::string& seconds) {
            options.load_plan.duration = std::chrono::milliseconds(
                std::llround(ParsePositive("--duration", seconds) * 1000));
          },
          "seconds of sending (default 10); the last outcomes are awaited after it")
          ->group(group));
}

void AddOutputOptions(CLI::App& app, SimOptions& options, OptionRules& /*rules*/) {
  const std::string group = "Output";
  AddSwitch(
      app, "--machine", [&] { options.machine = true; },
      "one record per line of output, fields as key=value:\n"
      "  exchange index=N outcome=ack latency_ms=0.412 line=\"...\" reply=\"\\x06\"\n"
      "    [detail=\"...\"]\n"
      "  summary lines=N ack=N poll=N silent=N closed=N other=N error=N\n"
      "    median_ms=X p99_ms=X max_ms=X elapsed_s=X throughput=X\n"
      "texts in quotes with the escapes of LINE")
      ->group(group);
  AddSwitch(
      app, "-h,--help", [&] { options.help = true; }, "this text")
      ->group(group);
}

// The groups of options in the order --help shows them: a new group is one more function here.
using OptionGroup = void (*)(CLI::App& app, SimOptions& options, OptionRules& rules);
constexpr OptionGroup kGroups[] = {AddDestinationOptions, AddLineOptions, AddSendingOptions,
                                   AddOutputOptions};

// Every option, filling `options` as it is read.
std::unique_ptr<CLI::App> CommandLine(SimOptions& options, OptionRules& rules) {
  std::unique_ptr<CLI::App> app = sim_cli::NewCommandLine(
      "communicator-sim",
      R"(Sends receiver lines to the gateway over TCP as a GPRS communicator does, each line in one
segment, or over a serial line as the GSM modem of the reserve channel does (--serial), and
reports what came back for each:
  ack     the byte 0x06
  poll    the poll reply 0x07 0x00
  silent  nothing within the time-out
  closed  the gateway closed the connection (on a serial line: the line hung up)
  other   any other bytes
  error   no connection could be made or the line not opened, or the send failed
with the latency in milliseconds from the send until the outcome was known. The next line
goes out once the previous one's outcome is known; bytes that arrive late are dropped. A
connection the gateway has closed is opened again for the next line; opening a connection
may take up to 5 s (error otherwise).
Each option is given as --name=value or --name value.)",
      R"(The summary ends every run: the count of each outcome, the median, 99th percentile (nearest
rank) and maximum latency of the answered lines (ack and poll), and the throughput in lines
per second over the run's time.

Exit status: 0 once every line has its outcome, 1 when the run could not start (unknown
host, unreadable file, a serial device that cannot be opened), 2 for a usage error.)",
      21);
  for (const OptionGroup add_group : kGroups) add_group(*app, options, rules);
  return app;
}

}  // namespace

SimOptions ParseOptions(const std::vector<std::string>& arguments) {
  SimOptions options;
  OptionRules rules;
  const std::unique_ptr<CLI::App> app = CommandLine(options, rules);
  for (const std::string& argument : sim_cli::ReadArguments(*app, arguments)) {
    if (argument.starts_with('-') && argument != "-") {
      const std::string name =
          argument.starts_with("--") ? argument.substr(0, argument.find('=')) : argument;
      throw UsageError("unknown option " + name + " (see --help)");
    }
    options.lines.push_back(DecodeEscapes(argument));
  }
  if (!options.serial.empty()) {
    const std::vector<CLI::Option*> given = app->parse_order();
    const auto tcp = std::find_first_of(given.begin(), given.end(), rules.tcp_only.begin(),
                                        rules.tcp_only.end());
    if (tcp != given.end()) {
      throw UsageError((*tcp)->get_name() + " is for TCP and cannot be used with --serial");
    }
  }
  options.load_plan.timeout = options.timeout;
  return options;
}

std::vector<std::string> CollectLines(const SimOptions& options) {
  std::vector<std::string> lines;
  if (!options.file.empty()) lines = ReadLineFile(options.file);
  lines.insert(lines.end(), options.lines.begin(), options.lines.end());
  try {
    if (options.random) {
      const auto generated =
          RandomLines(options.mix, options.count == 0 ? 10 : options.count, options.seed);
      lines.insert(lines.end(), generated.begin(), generated.end());
    } else if (!options.mix.accounts.empty() || !options.mix.events.empty()) {
      const auto generated = CombinedLines(options.mix, options.count);
      lines.insert(lines.end(), generated.begin(), generated.end());
    }
  } catch (const std::invalid_argument& error) {
    throw UsageError(error.what());
  }
  if (lines.empty()) throw UsageError("nothing to send: give lines, --file or a mix (see --help)");
  return lines;
}

std::string HelpText() {
  SimOptions unused;
  OptionRules unused_rules;
  return CommandLine(unused, unused_rules)->help();
}

}  // namespace gateway
