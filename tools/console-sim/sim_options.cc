/*
 * Turns the simulator's arguments into a SimOptions by building one CLI11 command line whose
 * option callbacks write straight into the options being filled. Each callback checks its text
 * with one of the Parse helpers and throws UsageError on bad input. CommandLine adds the option
 * groups in a fixed order, and --help shows them in that order. ParseOptions then rejects leftover
 * unknown arguments and the clash of --device with --link or --no-link; for that it uses
 * link_option, which the two link callbacks set to whichever of them came last. HelpText builds
 * the same command line over throwaway options only to render its help.
 */
#include "console-sim/sim_options.h"

#include <charconv>
#include <memory>
#include <string_view>

#include "sim-cli/option_reader.h"

namespace gateway::console_sim {
namespace {

using sim_cli::AddSwitch;
using sim_cli::AddValue;

// Accepts only a whole decimal number that fills all of `text` and lies in [low, high]. from_chars
// stops at the first character it cannot use, so "5ms" and "9600.5" leave `end` short of the
// text's end and are refused. It takes no leading '+' or space either. A '-' is read, so "-1"
// parses and is then refused by a low bound of 0.
long long ParseNumber(std::string_view option, std::string_view text, long long low,
                      long long high) {
  long long value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  // from_chars reports result_out_of_range for a number beyond long long, and that is refused here
  // like any other error.
  if (text.empty() || error != std::errc() || end != text.data() + text.size() || value < low ||
      value > high) {
    throw UsageError(std::string(option) + " wants a number from " + std::to_string(low) + " to " +
                     std::to_string(high) + ", not \"" + std::string(text) + "\"");
  }
  return value;
}

std::chrono::milliseconds ParseMilliseconds(std::string_view option, std::string_view text,
                                            long long low) {
  // Every millisecond option is capped at 60 000, one minute; only the lower bound differs between
  // them.
  return std::chrono::milliseconds(ParseNumber(option, text, low, 60'000));
}

// Keeps the pieces in their order and keeps duplicates, so "ack,ack" gives two entries. An empty
// piece does not name a kind, so "", "ack," and "ack,,none" all throw; none of them yields an
// empty list.
std::vector<ReplyKind> ParseReplies(std::string_view text) {
  std::vector<ReplyKind> kinds;
  while (true) {
    const std::size_t comma = text.find(',');
    const std::string_view name = text.substr(0, comma);
    const std::optional<ReplyKind> kind = ParseReplyKind(name);
    if (!kind) {
      throw UsageError("--reply: \"" + std::string(name) +
                       "\" is none of ack, none, short, long, garbage, late");
    }
    kinds.push_back(*kind);
    // The piece after the last comma has already been checked and added when npos ends the loop.
    if (comma == std::string_view::npos) break;
    text.remove_prefix(comma + 1);
  }
  return kinds;
}

Bytes ParseAck(std::string_view text) {
  // Built lazily so that each failure path throws a fresh error quoting the whole text.
  const auto bad = [&] {
    return UsageError("--ack wants 4 bytes as 8 hexadecimal digits, not \"" + std::string(text) +
                      "\"");
  };
  // The length is checked first, so every pass of the loop has two characters to read.
  if (text.size() != 8) throw bad();
  Bytes bytes;
  for (std::size_t i = 0; i < text.size(); i += 2) {
    unsigned value = 0;
    // Base 16 accepts either case, so "0a0B0c0D" gives 0A 0B 0C 0D.
    const auto [end, error] = std::from_chars(text.data() + i, text.data() + i + 2, value, 16);
    // In "0G", from_chars reads the "0" and stops at the 'G', so `end` falls one short and the
    // pair is refused.
    if (error != std::errc() || end != text.data() + i + 2) throw bad();
    bytes.push_back(static_cast<std::uint8_t>(value));
  }
  return bytes;
}

OutputFormat ParseFormat(const std::string& text) {
  // The match is exact and case-sensitive, so "JSON" is refused.
  if (text == "text") return OutputFormat::kText;
  if (text == "json") return OutputFormat::kJson;
  if (text == "tsv") return OutputFormat::kTsv;
  throw UsageError("--format is text, json or tsv, not \"" + text + "\"");
}

// `link_option` is --link or --no-link, whichever came last: --device excludes both.
void AddLineOptions(CLI::App& app, SimOptions& options, std::string& link_option) {
  // --link and --no-link each set both `link` and link_option. Whichever is read last therefore
  // decides both fields.
  AddValue(
      app, "--link", "PATH",
      [&](const std::string& path) {
        // An empty path is refused rather than read as "no link", because an empty `link` means no
        // link to the rest of the program; --no-link is the way to ask for that.
        if (path.empty()) throw UsageError("--link wants a path; use --no-link for none");
        options.link = path;
        link_option = "--link";
      },
      "link the pseudo-terminal as PATH (default /dev/ttyV0). A link there that\n"
      "leads to a pseudo-terminal that no longer exists is replaced; anything else\n"
      "there (a file, a device, a live link) is left alone and the simulator stops.\n"
      "The link is removed when the simulator ends (also on Ctrl+C and SIGTERM).\n"
      "The gateway's port is the link's name relative to /dev (\"ttyV0\").")
      ->group("Line");
  AddSwitch(
      app, "--no-link",
      [&] {
        options.link.clear();
        link_option = "--no-link";
      },
      "make no link; the pseudo-terminal's own name is printed at the start.")
      ->group("Line");
  // --device leaves `link` at its default and sets no link_option. The clash with --link is found
  // only after all arguments are read.
  AddValue(
      app, "--device", "PATH",
      [&](const std::string& path) {
        if (path.empty()) throw UsageError("--device wants the path of a serial device");
        options.device = path;
      },
      "be the console on the serial device PATH instead of a pseudo-terminal of\n"
      "its own: the far end of a socat pair (/dev/ttyV1 when the gateway takes\n"
      "ttyV0), or a serial adapter wired to the gateway's port. The device is\n"
      "taken raw 8N1 without flow control, what waited in it before is discarded,\n"
      "and its settings are given back at the end; its rate is left as it is\n"
      "unless --line-rate is given. Another program that holds the device (with\n"
      "the lock the gateway takes on its ports) stops the simulator, and so does\n"
      "the device's line hanging up (socat or the adapter gone), with status 1.\n"
      "Not together with --link or --no-link.")
      ->group("Line");
  AddValue(
      app, "--line-rate", "BAUD",
      [&](const std::string& baud) {
        // The upper bound fits in int, so the cast cannot overflow. 0 stays the default meaning
        // "no line rate" and cannot be given.
        options.line_rate = static_cast<int>(ParseNumber("--line-rate", baud, 1, 10'000'000));
      },
      "answer as a console on a serial line at BAUD bits per second, 10 bits a\n"
      "character: a frame is answered once its own line time (its bytes x 10 /\n"
      "BAUD) has passed since its first byte was read, and then after --delay or\n"
      "--late; the reply goes out one byte per write, one character time apart,\n"
      "and replies leave one after another, as a UART sends them. With --device\n"
      "the device is set to BAUD as well. Where the system allows it (root,\n"
      "CAP_SYS_NICE) the simulator then runs with real-time scheduling, so that\n"
      "its bytes keep their times on a busy machine. Without --line-rate a reply\n"
      "leaves whole, in one write: a pseudo-terminal carries bytes at once\n"
      "whatever rate is set on it.")
      ->group("Line");
}

void AddReplyOptions(CLI::App& app, ReplySettings& replies) {
  AddValue(
      app, "--reply", "LIST", [&](const std::string& list) { replies.kinds = ParseReplies(list); },
      "comma-separated replies, taken in turn, one per frame (default ack):\n"
      "  ack      the 4 acknowledgement bytes\n"
      "  none     nothing\n"
      "  short    the first 3 acknowledgement bytes (no acknowledgement)\n"
      "  long     the 4 bytes and one more (no acknowledgement)\n"
      "  garbage  1 to 12 random bytes, never 4\n"
      "  late     the acknowledgement after the --late delay, beyond the\n"
      "           gateway's wait for it\n"
      "Bytes that are not a frame (garbage, or a frame whose bytes stop coming)\n"
      "get no reply. A frame with a wrong checksum is answered like any other.")
      ->group("Replies");
  AddSwitch(
      app, "--random", [&] { replies.random = true; },
      "pick each reply from LIST at random instead of in turn")
      ->group("Replies");
  AddValue(
      app, "--seed", "N",
      [&](const std::string& seed) {
        // The bound of 9e18 is below long long's maximum (about 9.22e18), so any accepted number
        // converts exactly. Larger seeds are refused even though uint64 could hold them.
        replies.seed =
            static_cast<std::uint64_t>(ParseNumber("--seed", seed, 0, 9'000'000'000'000'000'000LL));
      },
      "seed of the random choices and garbage (default 1): a seed replays the same\n"
      "replies")
      ->group("Replies");
  AddValue(
      app, "--ack", "HEX", [&](const std::string& hex) { replies.ack = ParseAck(hex); },
      "the acknowledgement's 4 bytes as 8 hexadecimal digits (default 06060606);\n"
      "the gateway counts any 4 bytes as an acknowledgement")
      ->group("Replies");
  AddValue(
      app, "--delay", "MS",
      [&](const std::string& ms) { replies.delay = ParseMilliseconds("--delay", ms, 0); },
      "wait MS milliseconds before every reply (default 0)")
      ->group("Replies");
  AddValue(
      app, "--late", "MS",
      [&](const std::string& ms) { replies.late_delay = ParseMilliseconds("--late", ms, 0); },
      "the delay of a late reply (default 150)")
      ->group("Replies");
}

void AddReadingOptions(CLI::App& app, SimOptions& options) {
  AddValue(
      app, "--idle", "MS",
      [&](const std::string& ms) { options.idle = ParseMilliseconds("--idle", ms, 1); },
      "a frame whose announced bytes have not all come after MS milliseconds of\n"
      "quiet is given up and reported as incomplete (default 50); reading goes on\n"
      "at the next 1E after its start. Bytes before a 1E are reported as garbage.\n"
      "A frame whose checksum fails is taken for garbage when a valid frame starts\n"
      "inside it.")
      ->group("Reading");
}

void AddOutputOptions(CLI::App& app, SimOptions& options) {
  AddValue(
      app, "--format", "FORMAT",
      [&](const std::string& format) { options.format = ParseFormat(format); },
      "one line per frame on standard output, as\n"
      "  text  time, bytes, checksum, kind, object, type, payload, event, reply\n"
      "        (default)\n"
      "  json  one JSON object per line with the keys time, bytes, kind,\n"
      "        checksum_ok, object, type, payload, event, reply, reply_bytes,\n"
      "        reply_delay_ms (null where a field does not apply)\n"
      "  tsv   tab-separated records under a header line with those names\n"
      "Kinds: event, fault, restore, link test, second link test, other; and\n"
      "garbage or incomplete for bytes that are no frame. The object is the\n"
      "frame's object bytes + 1 (an account of 0000 also travels as 0001). The\n"
      "event is read back through the gateway's translation tables: on type 01\n"
      "(line digit other than 1) Tables A to D, on type 03 (line digit 1) Tables A\n"
      "and E. Every event that gives the same bytes is shown (\"E302/E311\",\n"
      "\"... or ...\"), never just one of them; zones are read as 1 to 160 and the\n"
      "users of openings as 1 to 48, the ranges the tables define; on line 1 only\n"
      "the last two digits of a zone or user travel.")
      ->group("Output");
}

void AddEndingOptions(CLI::App& app, SimOptions& options) {
  AddValue(
      app, "--frames", "N",
      [&](const std::string& n) {
        // --frames and --seconds start at 1 because 0 is SimOptions' "no limit" default, which
        // only leaving the option out gives.
        options.frames = static_cast<int>(ParseNumber("--frames", n, 1, 1'000'000'000));
      },
      "end after answering N frames (300 ms after the last reply, so that the\n"
      "gateway reads it before the line closes)")
      ->group("Ending");
  AddValue(
      app, "--seconds", "N",
      [&](const std::string& n) {
        options.seconds = static_cast<int>(ParseNumber("--seconds", n, 1, 1'000'000'000));
      },
      "end after N seconds")
      ->group("Ending");
  AddSwitch(
      app, "-h,--help", [&] { options.help = true; }, "this text")
      ->group("Ending");
}

void AddPortOptions(CLI::App& app, SimOptions& options) {
  AddSwitch(
      app, "--list-ports", [&] { options.list_ports = true; },
      "print the serial ports as the gateway lists them, one name a line, in the\n"
      "gateway's order, and end (a position in this list, counted from 0, is what\n"
      "the gateway stores as \"cbPort.ItemIndex\"); no line is opened")
      ->group("Ports");
}

// Every option, filling `options` as it is read.
std::unique_ptr<CLI::App> CommandLine(SimOptions& options, std::string& link_option) {
  std::unique_ptr<CLI::App> app = sim_cli::NewCommandLine(
      "console-sim",
      R"(A virtual Zorvan monitoring console for commissioning, demonstrations and tests. It opens a
pseudo-terminal, links it into /dev so the gateway's port list shows it (or takes a serial
device that exists already, --device), reads the frames the gateway writes (start byte 1E,
length byte, body, CRC-8/MAXIM checksum), prints one line per frame and answers each frame.
Each option is given as --name=value or --name value.)",
      R"(Exit status: 0 at the end asked for (also on Ctrl+C, SIGTERM or SIGHUP), 1 when the line
cannot be had or hangs up, 2 for a usage error.)",
      19);
  // The groups appear in --help in this order: Line, Replies, Reading, Output, Ending, Ports.
  AddLineOptions(*app, options, link_option);
  AddReplyOptions(*app, options.replies);
  AddReadingOptions(*app, options);
  AddOutputOptions(*app, options);
  AddEndingOptions(*app, options);
  AddPortOptions(*app, options);
  return app;
}

}  // namespace

SimOptions ParseOptions(const std::vector<std::string>& arguments) {
  SimOptions options;
  std::string link_option;
  const std::unique_ptr<CLI::App> app = CommandLine(options, link_option);
  // Callbacks run as arguments are read, so a repeated option keeps its last value, and a
  // callback's UsageError leaves through this call.
  const std::vector<std::string> unknown = sim_cli::ReadArguments(*app, arguments);
  if (!unknown.empty()) {
    const std::string& first = unknown.front();
    // Only the first unknown argument is named, cut at '=', so "--colour=red" reports "--colour"
    // and a bare word like "ttyV0" is reported whole.
    throw UsageError("unknown option \"" + first.substr(0, first.find('=')) + "\" (see --help)");
  }
  // Checked after reading, so the message can name whichever of --link and --no-link came last, on
  // either side of --device.
  if (!options.device.empty() && !link_option.empty()) {
    throw UsageError("--device and " + link_option +
                     " cannot both be given: --device uses an existing line, " + link_option +
                     " is about a pseudo-terminal of the simulator's own");
  }
  return options;
}

std::string HelpText() {
  // A fresh command line over throwaway options, so asking for the help changes no state and lists
  // the same options ParseOptions reads.
  SimOptions unused;
  std::string unused_link_option;
  return CommandLine(unused, unused_link_option)->help();
}

}  // namespace gateway::console_sim
