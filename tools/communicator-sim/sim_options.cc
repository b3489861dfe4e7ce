/*
 * Turns the simulator's command line into SimOptions in two phases. CommandLine registers every
 * option through the functions in kGroups; each option's callback parses and range-checks its
 * value straight into SimOptions, while values whose meaning depends on other options wait in
 * OptionRules, which also lists the options of each group for cross-checks. ParseOptions then runs
 * the parse, takes the arguments no option used as lines, and uses the parse order to refuse
 * options that cannot go together, finishing the DC-09 plan in FinishDc09. CollectLines builds the
 * lines to send from the result, and HelpText builds the same command line only to print it.
 */
#include "communicator-sim/sim_options.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>
#include <memory>
#include <optional>
#include <string_view>

#include "communicator-sim/dc09_message.h"
#include "dc09/hex.h"
#include "sim-cli/option_reader.h"

namespace gateway {

namespace {

using sim_cli::AddSwitch;
using sim_cli::AddValue;

// Accepts only text that from_chars consumes completely and that lies in low..high; the message
// names the option and the range, so --port "80x" and --port "0" both end in a UsageError quoting
// the text.
template <typename Number>
Number ParseNumber(const std::string& option, const std::string& text, Number low, Number high) {
  Number value{};
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  // Each test can fail alone: a parse error, trailing characters as in "12ms", an empty text, or a
  // value outside the range.
  if (error != std::errc() || end != text.data() + text.size() || text.empty() ||
      !(value >= low && value <= high)) {
    throw UsageError(option + " wants a number from " + std::to_string(low) + " to " +
                     std::to_string(high) + ", not \"" + text + "\"");
  }
  return value;
}

// Used for rates and durations, where fractions are allowed and only a finite value above 0
// passes.
double ParsePositive(const std::string& option, const std::string& text) {
  // from_chars for double is not in every library this builds with; stod with a full-match
  // check does the same.
  std::size_t used = 0;
  double value = 0;
  try {
    // stod throws when the text starts with no number or the number is out of range; both cases
    // leave used at 0 and end in the usage error below.
    value = std::stod(text, &used);
  } catch (const std::exception&) {
    used = 0;
  }
  // used != size refuses a trailing part as in "1.5s", isfinite refuses infinities and NaN that
  // stod can read, and value <= 0 refuses 0 and negatives.
  if (used == 0 || used != text.size() || !std::isfinite(value) || value <= 0) {
    throw UsageError(option + " wants a number above 0, not \"" + text + "\"");
  }
  return value;
}

// Splits at every comma and keeps empty items: "a,,b" gives a, an empty item and b, and an empty
// text gives one empty item, leaving each caller to judge empty items.
std::vector<std::string> SplitList(const std::string& text) {
  std::vector<std::string> items;
  std::size_t begin = 0;
  for (;;) {
    const std::size_t comma = text.find(',', begin);
    // On the last item comma is npos, and npos - begin as the length takes the rest of the text.
    items.push_back(text.substr(begin, comma - begin));
    if (comma == std::string::npos) break;
    begin = comma + 1;
  }
  return items;
}

char SingleCharacter(const std::string& option, const std::string& text) {
  // The text must be exactly one character long; an empty value is refused too.
  if (text.size() != 1) throw UsageError(option + " wants one character, not \"" + text + "\"");
  return text[0];
}

char ParseTerminator(const std::string& hex) {
  int byte = 0;
  // Parses in base 16; together with the checks below only a two-character text consumed
  // completely passes, so "14" gives 0x14 while "4", "014" and "1g" are refused.
  const auto [end, error] = std::from_chars(hex.data(), hex.data() + hex.size(), byte, 16);
  if (error != std::errc() || end != hex.data() + hex.size() || hex.size() != 2) {
    throw UsageError("--terminator wants two hexadecimal digits, not \"" + hex + "\"");
  }
  return static_cast<char>(byte);
}

// What the groups of options tell the parse beside the options themselves.
struct OptionRules {
  // Registered options are kept as pointers so the parse order, which CLI11 gives as option
  // pointers, can be compared against them.
  std::vector<const CLI::Option*> tcp_only;   // refused together with --serial
  std::vector<const CLI::Option*> line_only;  // receiver lines only: refused with --dc09
  std::vector<const CLI::Option*> dc09_only;  // refused without --dc09
  // Values whose meaning or check depends on options that may come after them.
  std::optional<std::string> receiver;
  // Kept as text here and turned into an event in FinishDc09, once it is known that --event was
  // given.
  std::string event_code;
  // Defaults used for an --event without --partition or --zone.
  std::string partition = "01";
  std::string zone = "001";
  std::string sia_text;
  // Empty unless --id was given; FinishDc09 then writes it over the kind's ID.
  std::string id;
  // The options that choose a sequence's kind of message, and those of the runs' modes.
  std::vector<const CLI::Option*> kinds;
  // These single kind options are compared with the parse order in FinishDc09 to find out whether
  // each was given.
  const CLI::Option* event = nullptr;
  const CLI::Option* events = nullptr;
  const CLI::Option* sia = nullptr;
  const CLI::Option* null = nullptr;
  std::vector<const CLI::Option*> event_details;  // --partition, --zone
  std::vector<const CLI::Option*> sequence_only;  // --repeat, --count
  std::vector<const CLI::Option*> many_only;      // --account-count, --load-mix
  // Fetched by name after registration, so FinishDc09 can name --load in its messages.
  const CLI::Option* load = nullptr;
  const CLI::Option* load_mix = nullptr;
  // Given is tested on this pointer because --null-flood stores only a rate, not a flag.
  const CLI::Option* null_flood = nullptr;
  const CLI::Option* lines = nullptr;
};

// --host and --port go to tcp_only so ParseOptions can refuse them beside --serial, and --serial
// goes to line_only so FinishDc09 refuses it with --dc09.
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
        // An empty path is refused at once, since ParseOptions reads an empty serial path as no
        // --serial at all.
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
  // The option just registered is fetched by name because AddValue's result was spent on setting
  // the group.
  rules.line_only.push_back(app.get_option("--serial"));
  AddValue(
      app, "--timeout", "MS",
      [&](const std::string& ms) {
        // One millisecond to one hour (3,600,000 ms); 0 is refused.
        options.timeout = std::chrono::milliseconds(ParseNumber("--timeout", ms, 1, 3'600'000));
      },
      "how long to wait for a reply (default 1000)")
      ->group(group);
}

// Registers LINE, the ways of giving lines and the fields of generated lines; the options usable
// only for receiver lines go to line_only for FinishDc09.
void AddLineOptions(CLI::App& app, SimOptions& options, OptionRules& rules) {
  const std::string group =
      "What to send (in this order: the file, the LINE arguments, the generated lines)";
  // The lines are the arguments no option takes, which ReadArguments hands back in order: as a
  // positional of CLI11's a line written [a,b] would be split at its commas. This entry shows
  // them in --help.
  rules.lines =
      app.add_option("LINE")
          ->description(
              "a line as given; \\xHH stands for a byte, \\\\ for a backslash, \\\" for a\n"
              "quote (the terminating DC4 is \\x14)")
          ->expected(0, -1)
          ->group(group);
  rules.line_only.push_back(AddValue(
                                app, "--file", "PATH",
                                [&](const std::string& path) { options.file = path; },
                                "one line per line of the file, line ends removed, empty lines "
                                "skipped,\nescapes as for LINE")
                                ->group(group));
  rules.line_only.push_back(
      AddValue(
          app, "--accounts", "LIST",
          [&](const std::string& list) {
            // Clearing first makes a repeated --accounts replace the earlier list rather than add
            // to it.
            options.mix.accounts.clear();
            for (const auto& account : SplitList(list)) {
              // Each item is padded to 4 characters, and one that still is not 4 long after
              // PadField is refused, so an item longer than 4 cannot slip through.
              const std::string padded = PadField(account, 4);
              if (padded.size() != 4) {
                throw UsageError("account \"" + account + "\" is not 4 characters");
              }
              options.mix.accounts.push_back(padded);
            }
          },
          "accounts, comma-separated (1234,0427); shorter numbers get leading zeros")
          ->group(group));
  rules.events = AddValue(
                     app, "--events", "LIST",
                     [&](const std::string& list) {
                       // As with --accounts, a repeated --events replaces the earlier list.
                       options.mix.events.clear();
                       for (const auto& event : SplitList(list)) {
                         try {
                           options.mix.events.push_back(ParseMixEvent(event));
                         } catch (const std::invalid_argument& error) {
                           // ParseMixEvent reports a bad item by invalid_argument; rethrowing it
                           // as UsageError gives it the usage error's handling.
                           throw UsageError(error.what());
                         }
                       }
                     },
                     "events CODE:ZONE[:GROUP], comma-separated (E130:005,R401:003:02); ZONE is\n"
                     "the zone or the user number, GROUP is 01 when left out\n"
                     "Without --random every account is sent with every event in turn.\n"
                     "With --dc09: one ADM-CID message per event, GROUP its partition.")
                     ->group(group);
  // --events counts as a message kind for the DC-09 checks; FinishDc09 refuses it together with
  // --event.
  rules.kinds.push_back(rules.events);
  AddValue(
      app, "--count", "N",
      [&](const std::string& n) {
        // From 1 to 100,000,000; 0 cannot be given, and CollectLines reads the unset 0 as the
        // default count.
        options.count = ParseNumber<std::size_t>("--count", n, 1, 100'000'000);
      },
      "generated lines: the combinations repeat or are cut to N (default: each\n"
      "combination once; 10 with --random). With --dc09: messages, each with\n"
      "the next sequence number (default 1, or one per --events event)")
      ->group(group);
  // With --dc09, FinishDc09 refuses --count beside --load or --null-flood.
  rules.sequence_only.push_back(app.get_option("--count"));
  rules.line_only.push_back(
      AddSwitch(
          app, "--random", [&] { options.random = true; },
          "draw each line's account and event at random from the lists; without\n"
          "--accounts an account from 0001 to 9999, without --events one of E130,\n"
          "R130, E110, R110, E401, R401, E301, R301, E602 in a zone from 001 to 032")
          ->group(group));
  AddValue(
      app, "--seed", "N",
      [&](const std::string& n) {
        // The whole range of a 64-bit unsigned number, 0 included.
        options.seed = ParseNumber<std::uint64_t>("--seed", n, 0, UINT64_MAX);
      },
      "seed of the random draws (default 1): the same seed, the same lines\n"
      "(with --dc09 --load, the same mix of messages)")
      ->group(group);
  rules.line_only.push_back(AddValue(
                                app, "--line-digit", "D",
                                [&](const std::string& digit) {
                                  // Exactly one character, set as the generated lines' line digit.
                                  options.mix.base.line_digit =
                                      SingleCharacter("--line-digit", digit);
                                },
                                "line digit of generated lines, position 4 (default 0)")
                                ->group(group));
  // Read once every option is known: with --dc09 it is the R field.
  AddValue(
      app, "--receiver", "NN", [&](const std::string& receiver) { rules.receiver = receiver; },
      "receiver number of generated lines, positions 2-3 (default 01); with\n"
      "--dc09 the R field, 1 to 6 hex digits (default: no R)")
      ->group(group);
  // The terminator byte comes from ParseTerminator; the option is line-only, so refused with
  // --dc09.
  rules.line_only.push_back(
      AddValue(
          app, "--terminator", "HH",
          [&](const std::string& hex) { options.mix.base.terminator = ParseTerminator(hex); },
          "last character of generated lines, in hexadecimal (default 14, DC4)\n"
          "Generated lines read \"5\" receiver line-digit \" 18\" account code group\n"
          "zone terminator, 21 characters, as 5010 181234E13001005 followed by DC4.")
          ->group(group));
}

void AddSendingOptions(CLI::App& app, SimOptions& options, OptionRules& rules) {
  const std::string group = "How to send";
  AddValue(
      app, "--interval", "MS",
      [&](const std::string& ms) {
        // Zero is allowed here, unlike for --timeout, so lines can follow each other without a
        // pause.
        options.interval = std::chrono::milliseconds(ParseNumber("--interval", ms, 0, 3'600'000));
      },
      "pause between an outcome and the next line (default 0)")
      ->group(group);
  // --load is tcp_only, so ParseOptions refuses it with --serial.
  rules.tcp_only.push_back(
      AddSwitch(
          app, "--load", [&] { options.load = true; },
          "load mode: many connections at a rate for a time; the lines are used in\n"
          "turn and over again, and a summary is printed instead of each line.\n"
          "The connections are opened first, one a millisecond, so as not to\n"
          "overflow the gateway's backlog. With --dc09: NULL, ADM-CID and SIA-DCS\n"
          "messages mixed (--load-mix), each connection for its own accounts")
          ->group(group));
  // Kept so FinishDc09 can name --load as the mode in its messages.
  rules.load = app.get_option("--load");
  rules.tcp_only.push_back(AddValue(
                               app, "--connections", "N",
                               [&](const std::string& n) {
                                 // From 1 to 20,000 connections.
                                 options.load_plan.connections =
                                     ParseNumber("--connections", n, 1, 20'000);
                               },
                               "connections of the load or of --null-flood (with --udp,\n"
                               "UDP sockets; default 10)")
                               ->group(group));
  // Any finite rate above 0, fractions included, as ParsePositive allows.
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
            // Fractional seconds are turned into whole milliseconds by rounding: 2.5 gives
            // llround(2500.0) = 2500 ms.
            options.load_plan.duration = std::chrono::milliseconds(
                std::llround(ParsePositive("--duration", seconds) * 1000));
          },
          "seconds of sending (default 10); the last outcomes are awaited after it")
          ->group(group));
}

// A value of `option` that must be 1 to `most` hex digits.
std::string HexField(const std::string& option, const std::string& text, std::size_t least,
                     std::size_t most) {
  // Checks the length against least..most and the text with dc09::IsHexText, then returns the text
  // unchanged, so its case is kept.
  if (text.size() < least || text.size() > most || !dc09::IsHexText(text)) {
    throw UsageError(option + " wants " + std::to_string(least) + " to " + std::to_string(most) +
                     " hex digits, not \"" + text + "\"");
  }
  return text;
}

Dc09Mix ParseMix(const std::string& text) {
  // Starting from zeros means a kind left out of the list weighs 0: "NULL:3" alone gives a mix of
  // NULLs only; a kind given twice keeps its last weight.
  Dc09Mix mix{0, 0, 0};
  for (const std::string& item : SplitList(text)) {
    const std::size_t colon = item.find(':');
    const std::string kind = item.substr(0, colon);
    // The kind is everything before the first colon, or the whole item when there is none; a kind
    // that is none of the three leaves weight null.
    int* weight = kind == kNullId     ? &mix.null
                  : kind == kAdmCidId ? &mix.adm_cid
                  : kind == kSiaDcsId ? &mix.sia
                                      : nullptr;
    // A known kind without a colon, as "NULL", is refused too, since it has no weight.
    if (weight == nullptr || colon == std::string::npos) {
      throw UsageError(
          "--load-mix wants KIND:WEIGHT items of NULL, ADM-CID and SIA-DCS, as "
          "NULL:8,ADM-CID:1,SIA-DCS:1, not \"" +
          text + "\"");
    }
    *weight = ParseNumber("--load-mix weight", item.substr(colon + 1), 0, 1000);
  }
  // Each weight may be 0, but not every one: "NULL:0,ADM-CID:0" would leave nothing to draw.
  if (mix.null + mix.adm_cid + mix.sia == 0) {
    throw UsageError("--load-mix wants at least one weight above 0");
  }
  return mix;
}

// Every option here but --dc09 goes through dc09_only, which sets the group and lists the option
// so ParseOptions can refuse it without --dc09.
void AddDc09Options(CLI::App& app, SimOptions& options, OptionRules& rules) {
  const std::string group = "SIA DC-09 (--dc09; the other options here want it)";
  Dc09Plan& plan = options.dc09_plan;
  Dc09Message& message = plan.message;
  // Returns the option it was given, so a caller can also keep it in another list of rules, as
  // --null, --event and --id do.
  const auto dc09_only = [&](CLI::Option* option) {
    rules.dc09_only.push_back(option->group(group));
    return option;
  };
  // --dc09 itself stays out of dc09_only, since it is what those options require.
  AddSwitch(
      app, "--dc09", [&] { options.dc09 = true; },
      "send SIA DC-09 messages as an IP panel does instead of receiver lines,\n"
      "each reply read by its framing and checked: CRC and length in the\n"
      "message's form, the echo of sequence, R, L and account byte for byte, an\n"
      "*ACK's decryption and time, a NAK's time against our UTC clock. --host,\n"
      "--port, --timeout, --interval, --count, --events, --receiver, --seed,\n"
      "--machine and the load options keep their use; --file, --accounts,\n"
      "--random, --line-digit, --terminator, --serial and LINE are for\n"
      "receiver lines only")
      ->group(group);
  dc09_only(AddSwitch(
      app, "--udp", [&] { plan.udp = true; },
      "one datagram per message instead of one TCP connection for all; a reply\n"
      "is taken from the receiver's address and port only"));
  // The panel's account must be 3 to 16 hex digits.
  dc09_only(AddValue(
      app, "--account", "HEX",
      [&](const std::string& text) { message.account = HexField("--account", text, 3, 16); },
      "the panel's account, 3 to 16 hex digits (default 1234)"));
  dc09_only(AddValue(
      app, "--line", "HEX",
      [&](const std::string& text) { message.line = HexField("--line", text, 1, 6); },
      "the L field (line prefix), 1 to 6 hex digits (default 0)"));
  // Resets the optional L field, so the message carries no L.
  dc09_only(AddSwitch(
      app, "--no-line", [&] { message.line.reset(); }, "send no L field, as some panels do"));
  // The first sequence number, 0 to 9999.
  dc09_only(AddValue(
      app, "--seq", "N",
      [&](const std::string& text) { message.seq = ParseNumber("--seq", text, 0, 9999); },
      "sequence number of the first message (default 1); each next message\n"
      "counts up, from 9999 on to 0001"));
  // The callback does nothing; FinishDc09 sees --null only by finding it in the parse order among
  // the kinds.
  rules.null = dc09_only(AddSwitch(
      app, "--null", [&] {}, "send NULL, the panel's supervision message (the default)"));
  rules.kinds.push_back(rules.null);
  // The code is only stored here; AdmCidEvent checks it in FinishDc09 with the partition and zone.
  rules.event = dc09_only(AddValue(
      app, "--event", "CODE", [&](const std::string& text) { rules.event_code = text; },
      "send ADM-CID with the Contact ID event CODE: E (new), R (restore) or P\n"
      "(previous) and 3 digits, as E130; with --partition and --zone"));
  rules.kinds.push_back(rules.event);
  // The partition is padded to 2 characters and the zone below to 3; both are refused without
  // --event.
  rules.event_details.push_back(dc09_only(AddValue(
      app, "--partition", "NN",
      [&](const std::string& text) { rules.partition = PadField(text, 2); },
      "the ADM-CID event's partition (default 01)")));
  rules.event_details.push_back(dc09_only(AddValue(
      app, "--zone", "NNN", [&](const std::string& text) { rules.zone = PadField(text, 3); },
      "the ADM-CID event's zone or user (default 001)")));
  rules.sia = dc09_only(AddValue(
      app, "--sia", "TEXT",
      [&](const std::string& text) {
        // An empty text is refused, since FinishDc09 reads an empty SIA text as no --sia.
        if (text.empty()) throw UsageError("--sia wants SIA data, such as Nri1/BA5");
        rules.sia_text = text;
      },
      "send SIA-DCS with TEXT after \"#ACCOUNT|\", sent as given: Nri1/BA5,\n"
      "Nri1/BA5/BA6 (two codes), Nri1ti03:23:23BA5, Nri1/BA5|Akitchen"));
  rules.kinds.push_back(rules.sia);
  // --id is listed as sequence_only, so it is refused with --load and --null-flood.
  rules.sequence_only.push_back(dc09_only(AddValue(
      app, "--id", "TEXT",
      [&](const std::string& text) {
        // A quote or an asterisk in the ID is refused, and so is an empty ID.
        if (text.empty() || text.find_first_of("\"*") != std::string::npos) {
          throw UsageError("--id wants an ID without '\"' and '*', not \"" + text + "\"");
        }
        rules.id = text;
      },
      "write TEXT as the message's ID instead of NULL, ADM-CID or SIA-DCS (the\n"
      "data stays that of the kind): an ID the receiver does not know gets DUH")));
  dc09_only(AddValue(
      app, "--extended", "XVALUE",
      [&](const std::string& text) {
        // The cast to unsigned char keeps isupper defined for bytes above 127; square brackets are
        // refused in the value.
        if (text.empty() || !std::isupper(static_cast<unsigned char>(text[0])) ||
            text.find_first_of("[]") != std::string::npos) {
          throw UsageError(
              "--extended wants a capital letter and a value without '[' and ']', "
              "as X023.54 or Iany text, not \"" +
              text + "\"");
        }
        // Each --extended adds a block, so the blocks follow in the order given.
        message.extended.push_back(text);
      },
      "an extended-data block [XVALUE] after the data: a letter and its value,\n"
      "as X023.54, Y047.37, MA1B2C3D4E5F6 or Iany text; again for more blocks"));
  dc09_only(AddValue(
      app, "--key", "HEX",
      [&](const std::string& text) {
        // plan.key tests false when FromHex could not make a key; the message then reports only
        // the length of the text given.
        plan.key = dc09::AesKey::FromHex(text);
        if (!plan.key) {
          throw UsageError("--key wants 32, 48 or 64 hex digits (AES-128, -192, -256), not " +
                           std::to_string(text.size()) + " characters");
        }
      },
      "encrypt with AES-128, -192 or -256 (CBC, zero IV, random pad): 32, 48 or\n"
      "64 hex digits. An encrypted message always carries a timestamp, and its\n"
      "ACK is an *ACK that must decrypt with the same key"));
  dc09_only(AddSwitch(
      app, "--timestamp", [&] { message.timestamp = true; },
      "a plain message carries a timestamp too, _HH:MM:SS,MM-DD-YYYY in UTC"));
  dc09_only(AddValue(
      app, "--clock-offset", "S",
      [&](const std::string& text) {
        // The range is ±315,360,000 s, ten years of 365 days.
        plan.clock_offset = std::chrono::seconds(
            ParseNumber<long long>("--clock-offset", text, -315'360'000, 315'360'000));
        // An offset only shows in a timestamp, so it turns timestamps on.
        message.timestamp = true;
      },
      "the panel's clock is S seconds ahead (negative: behind); implies\n"
      "--timestamp. Beyond 20 s ahead or 40 s behind, the receiver must NAK an\n"
      "encrypted message (a plain one's time is not checked)"));
  dc09_only(AddSwitch(
      app, "--local-time", [&] { plan.local_time = true; },
      "timestamps in local time, as the panels of accounts marked\n"
      "timestamps=local send them; an *ACK's time is then local time too"));
  dc09_only(AddSwitch(
      app, "--binary-crc", [&] { plan.style.crc_form = dc09::CrcForm::kBinary; },
      "the CRC as 2 bytes instead of 4 hex digits; the reply must come so too"));
  dc09_only(AddSwitch(
      app, "--lowercase", [&] { plan.style.lowercase = true; },
      "every hex digit in lower case: CRC, length, R, L, account, AES text"));
  dc09_only(AddSwitch(
      app, "--crc-includes-cr", [&] { plan.style.crc_includes_cr = true; },
      "the CRC over the body and the CR, the length in decimal, as the panels\n"
      "of accounts marked crc-includes-cr; their replies keep the usual form"));
  dc09_only(AddSwitch(
      app, "--bad-crc", [&] { plan.style.bad_crc = true; },
      "a CRC one above the right one, which a receiver must not answer"));
  // From 1 to 1000 sends of each message; listed as sequence_only, so refused in the load and
  // flood modes.
  rules.sequence_only.push_back(dc09_only(AddValue(
      app, "--repeat", "N",
      [&](const std::string& text) { plan.repeat = ParseNumber("--repeat", text, 1, 1000); },
      "send each message N times, with the same sequence number and data but a\n"
      "fresh timestamp and pad: a panel repeating what got no ACK (default 1)")));
  dc09_only(AddValue(
      app, "--expect", "WHAT",
      [&](const std::string& text) {
        // plan.expect tests false when ParseDc09Expectation does not know the word.
        plan.expect = ParseDc09Expectation(text);
        if (!plan.expect) {
          throw UsageError("--expect wants ack, nak, duh or none, not \"" + text + "\"");
        }
      },
      "the reply every message must get: ack, nak, duh or none (silence).\n"
      "Default: none with --bad-crc, duh with an --id the receiver cannot know,\n"
      "nak with --key and a --clock-offset beyond the window, else ack"));
  // The rate is any finite number above 0; FinishDc09 treats the option's presence as the flood
  // mode.
  rules.null_flood = dc09_only(AddValue(
      app, "--null-flood", "RATE",
      [&](const std::string& text) { plan.null_flood_rate = ParsePositive("--null-flood", text); },
      "flood mode: NULLs at RATE a second for --duration seconds over\n"
      "--connections TCP connections (UDP sockets with --udp), from\n"
      "--account-count accounts in turn. No message waits for its reply; each\n"
      "reply is checked and matched to its message by account and sequence.\n"
      "A summary is printed, with the rates sent and answered"));
  // One to a million accounts, refused unless --load or --null-flood is given.
  rules.many_only.push_back(dc09_only(AddValue(
      app, "--account-count", "N",
      [&](const std::string& text) {
        plan.account_count = ParseNumber<std::size_t>("--account-count", text, 1, 1'000'000);
      },
      "accounts of --null-flood and --load, counting up from --account (in\n"
      "decimal when it is all decimal digits, else in hex; default 100)")));
  // --load-mix is refused without a mode like the other many_only options, and with --null-flood
  // by FinishDc09.
  rules.load_mix = dc09_only(AddValue(
      app, "--load-mix", "MIX", [&](const std::string& text) { plan.mix = ParseMix(text); },
      "the kinds of a --load, KIND:WEIGHT (default NULL:8,ADM-CID:1,SIA-DCS:1).\n"
      "ADM-CID events come from --event or --events, else are drawn as --random\n"
      "draws them; SIA-DCS data from --sia, else drawn from BA, BR, FA, FR, TA,\n"
      "TR, OP, CL, YT, YR, RP in zones 1-32"));
  rules.many_only.push_back(rules.load_mix);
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
      "and with --dc09:\n"
      "  message index=N id=\"NULL\" verdict=ack expected=ack as_expected=yes\n"
      "    latency_ms=0.412 sent=\"...\" reply=\"...\" [detail=\"...\"]\n"
      "  summary messages=N ack=N nak=N duh=N silent=N closed=N bad=N error=N\n"
      "    expected=ack unexpected=N late=N median_ms=X p99_ms=X max_ms=X\n"
      "    elapsed_s=X throughput=X [sending_s=X sent_per_s=X answered_per_s=X]\n"
      "    [first_unexpected=\"...\"]\n"
      "  kind id=\"ADM-CID\" sent=N answered=N median_ms=X p99_ms=X max_ms=X\n"
      "    (one for each kind, when a run mixes them)\n"
      "texts in quotes with the escapes of LINE")
      ->group(group);
  // Only sets options.help; the parse goes on, and printing the help is left to the caller.
  AddSwitch(
      app, "-h,--help", [&] { options.help = true; }, "this text")
      ->group(group);
}

// The groups of options in the order --help shows them: a new group is one more function here.
using OptionGroup = void (*)(CLI::App& app, SimOptions& options, OptionRules& rules);
// The order of this array is the order CommandLine registers the groups, and so the order of
// --help.
constexpr OptionGroup kGroups[] = {AddDestinationOptions, AddLineOptions, AddSendingOptions,
                                   AddDc09Options, AddOutputOptions};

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
With --dc09 it is an IP panel sending SIA DC-09 messages instead (NULL, ADM-CID, SIA-DCS;
plain or AES; over TCP or UDP), and judges each reply from its bytes:
  ack     an ACK (*ACK to an encrypted message) that passed every check
  nak     a NAK that passed every check, its timestamp shown
  duh     a DUH that passed every check
  silent  no reply within the time-out
  closed  the receiver closed the connection without a reply
  bad     a reply that failed a check, and which one
  error   no connection could be made, or the send failed
Each message's line shows the frame sent and the reply (LF, CR and other bytes as \xHH),
and the expected reply after one that did not come (see --expect).
Each option is given as --name=value or --name value.)",
      R"(The summary ends every run: the count of each outcome, the median, 99th percentile (nearest
rank) and maximum latency of the answered lines (ack and poll), and the throughput in lines
per second over the run's time.

With --dc09 the summary counts the verdicts and the messages that did not get the expected
reply, the replies that came too late, the latency of the answered messages (ack, nak, duh),
by kind when a run mixes them, and for --null-flood the rates sent and answered.

Exit status: 0 once every line has its outcome, 1 when the run could not start (unknown
host, unreadable file, a serial device that cannot be opened), 2 for a usage error. With
--dc09: 0 only when every message got the expected reply and every reply passed its checks,
1 otherwise or when the run could not start, 2 for a usage error.)",
      21);
  // Each group's callbacks are bound to `options` and `rules`, so both must outlive any parse run
  // on this app.
  for (const OptionGroup add_group : kGroups) add_group(*app, options, rules);
  return app;
}

// The first of `options` that the command line gave, or nullptr.
const CLI::Option* FirstGiven(const std::vector<CLI::Option*>& given,
                              const std::vector<const CLI::Option*>& options) {
  // Walks the parse order, so the result is the option given earliest on the command line, not the
  // first in `options`.
  const auto found = std::find_first_of(given.begin(), given.end(), options.begin(), options.end());
  return found == given.end() ? nullptr : *found;
}

bool Given(const std::vector<CLI::Option*>& given, const CLI::Option* option) {
  // A null option, as a kind pointer left unset, is never given.
  return option != nullptr && FirstGiven(given, {option}) != nullptr;
}

// Checks the DC-09 options against each other, now that all are known, and completes the plan.
void FinishDc09(SimOptions& options, const OptionRules& rules,
                const std::vector<CLI::Option*>& given) {
  Dc09Plan& plan = options.dc09_plan;
  Dc09Message& message = plan.message;
  // Receiver-line options and LINE arguments are refused first, before any DC-09 value is checked.
  if (const CLI::Option* option = FirstGiven(given, rules.line_only)) {
    throw UsageError(option->get_name() + " is for receiver lines and cannot be used with --dc09");
  }
  if (!options.lines.empty()) {
    throw UsageError("\"" + options.lines.front() +
                     "\" is a receiver line, which cannot be sent with --dc09");
  }
  // With --dc09 the receiver is 1 to 6 hex digits and goes into the R field unpadded.
  if (rules.receiver) message.receiver = HexField("--receiver", *rules.receiver, 1, 6);

  // Flood is known from the parse order, load from the flag its switch set.
  const bool flood = Given(given, rules.null_flood);
  const bool load = options.load;
  // The mode's option is used only to name it in the messages below.
  const CLI::Option* mode = flood ? rules.null_flood : rules.load;
  if (flood && load) throw UsageError("--null-flood cannot be used with --load");
  if (flood || load) {
    // --count, --repeat and --id describe a sequence, so they are refused in either mode.
    if (const CLI::Option* option = FirstGiven(given, rules.sequence_only)) {
      throw UsageError(option->get_name() +
                       " is for a sequence of messages and cannot be used with " +
                       mode->get_name());
    }
    if (flood && Given(given, rules.load_mix)) {
      throw UsageError("--load-mix is for --load and cannot be used with --null-flood");
    }
  } else if (const CLI::Option* option = FirstGiven(given, rules.many_only)) {
    throw UsageError(option->get_name() + " wants --load or --null-flood");
  }

  if (Given(given, rules.event) && Given(given, rules.events)) {
    throw UsageError("--event and --events cannot be used together");
  }
  // --partition and --zone mean something only with --event.
  if (!Given(given, rules.event)) {
    if (const CLI::Option* option = FirstGiven(given, rules.event_details)) {
      throw UsageError(option->get_name() + " wants --event");
    }
  }
  // The kinds given, in the order given, each once (--event and --events are one kind; they
  // cannot both be given).
  std::vector<const CLI::Option*> kinds;
  // Keeps each kind once in the order given, so "--sia X --null --sia Y" gives --sia, --null, and
  // a repeated --sia alone is no conflict.
  for (const CLI::Option* option : given) {
    if (std::find(rules.kinds.begin(), rules.kinds.end(), option) == rules.kinds.end()) continue;
    if (std::find(kinds.begin(), kinds.end(), option) == kinds.end()) kinds.push_back(option);
  }
  // A flood sends only NULLs, so --null is the one kind it accepts.
  if (flood) {
    for (const CLI::Option* kind : kinds) {
      if (kind != rules.null) {
        throw UsageError(kind->get_name() + " cannot be used with --null-flood, which sends NULLs");
      }
    }
  } else if (!load && kinds.size() > 1) {
    throw UsageError(kinds[0]->get_name() + " and " + kinds[1]->get_name() +
                     " cannot be used together");
  }

  try {
    if (Given(given, rules.event)) {
      // --event gives one event and the --events items are appended; as both cannot be given, only
      // one of them fills the list.
      plan.events = {AdmCidEvent(rules.event_code, rules.partition, rules.zone)};
    }
    for (const MixEvent& event : options.mix.events) {
      plan.events.push_back(AdmCidEvent(event.code, event.group, event.zone));
    }
    // The result is dropped: the call is made for the invalid_argument it may throw for the last
    // of account_count accounts counted from --account.
    if (flood || load) NthAccount(message.account, plan.account_count - 1);
  } catch (const std::invalid_argument& error) {
    throw UsageError(error.what());
  }
  plan.sia = rules.sia_text;
  // Events make the message ADM-CID; otherwise SIA text makes it SIA-DCS with that text as its
  // data; with neither the message's ID stays as it was.
  if (!plan.events.empty()) {
    message.id = kAdmCidId;
  } else if (!plan.sia.empty()) {
    message.id = kSiaDcsId;
    message.event = plan.sia;
  }
  // An --id replaces only the ID; the data chosen above stays.
  if (!rules.id.empty()) message.id = rules.id;
  // The settings shared with receiver-line runs are copied into the plan last, after every
  // callback has run.
  plan.count = options.count;
  plan.timeout = options.timeout;
  plan.interval = options.interval;
  plan.seed = options.seed;
}

}  // namespace

SimOptions ParseOptions(const std::vector<std::string>& arguments) {
  SimOptions options;
  OptionRules rules;
  const std::unique_ptr<CLI::App> app = CommandLine(options, rules);
  // ReadArguments gives back what no option took: one starting with '-' is an unknown option,
  // while a lone "-" is kept as a line.
  for (const std::string& argument : sim_cli::ReadArguments(*app, arguments)) {
    if (argument.starts_with('-') && argument != "-") {
      const std::string name =
          argument.starts_with("--") ? argument.substr(0, argument.find('=')) : argument;
      throw UsageError("unknown option " + name + " (see --help)");
    }
    // Each line is turned from its escaped form into bytes: "\x14" becomes the single byte 0x14.
    options.lines.push_back(DecodeEscapes(argument));
  }
  const std::vector<CLI::Option*> given = app->parse_order();
  if (options.dc09) {
    FinishDc09(options, rules, given);
  } else {
    // Without --dc09 every DC-09 option is refused, naming the first one given.
    if (const CLI::Option* option = FirstGiven(given, rules.dc09_only)) {
      throw UsageError(option->get_name() + " is for DC-09 and wants --dc09");
    }
    // Without --dc09 the receiver is padded by PadField and must come out exactly 2 characters
    // long.
    if (rules.receiver) {
      options.mix.base.receiver = PadField(*rules.receiver, 2);
      if (options.mix.base.receiver.size() != 2) {
        throw UsageError("--receiver wants 2 characters, not \"" + *rules.receiver + "\"");
      }
    }
  }
  // An empty serial path means no --serial; with a path, any TCP option, --load and its settings
  // included, is refused.
  if (!options.serial.empty()) {
    const auto tcp = std::find_first_of(given.begin(), given.end(), rules.tcp_only.begin(),
                                        rules.tcp_only.end());
    if (tcp != given.end()) {
      throw UsageError((*tcp)->get_name() + " is for TCP and cannot be used with --serial");
    }
  }
  // Copied last, so the load plan gets the final --timeout in every mode.
  options.load_plan.timeout = options.timeout;
  return options;
}

std::vector<std::string> CollectLines(const SimOptions& options) {
  std::vector<std::string> lines;
  // The order is the file's lines, then the LINE arguments, then the generated lines, as --help
  // promises.
  if (!options.file.empty()) lines = ReadLineFile(options.file);
  lines.insert(lines.end(), options.lines.begin(), options.lines.end());
  try {
    if (options.random) {
      // A --count of 0 means none was given, which --random turns into 10 lines.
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
  // A run with no lines from any source is a usage error.
  if (lines.empty()) throw UsageError("nothing to send: give lines, --file or a mix (see --help)");
  return lines;
}

std::string HelpText() {
  // The options and rules are throwaway values, needed only because the callbacks bind to them.
  SimOptions unused;
  OptionRules unused_rules;
  return CommandLine(unused, unused_rules)->help();
}

}  // namespace gateway
