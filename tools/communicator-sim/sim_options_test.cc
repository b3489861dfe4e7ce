/*
 * Tests for the communicator simulator's command line: ParseOptions turning arguments into
 * SimOptions, CollectLines putting the lines to send in order, and HelpText naming every option.
 * Options are given both as "--name value" and as "--name=value", and anything else becomes a line
 * to send. Table tests run each case under SCOPED_TRACE and expect a UsageError whose what() text
 * matches exactly; a parse that returns counts as a failure. The refusals cover bad values,
 * options of TCP mixed with --serial, and options of receiver lines mixed with --dc09 or the
 * reverse.
 */
#include "communicator-sim/sim_options.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>

namespace gateway {
namespace {

using ::testing::ElementsAre;

TEST(ParseOptions, DefaultsToTheGatewayOnThisMachine) {
  const SimOptions options = ParseOptions({"5010 181234E13001005\\x14"});
  EXPECT_EQ("127.0.0.1", options.host);
  EXPECT_EQ(5551, options.port);
  EXPECT_EQ(std::chrono::milliseconds(1000), options.timeout);
  EXPECT_FALSE(options.load);
  EXPECT_FALSE(options.machine);
  EXPECT_THAT(options.lines, ElementsAre("5010 181234E13001005\x14"));
}

// Only "--machine" and "--file" with its value are consumed as options here. "-", the empty
// string, "[a,b]" and "{}" all pass through as lines unchanged. "--file" takes the next argument
// even when it starts with "--", so "--lines.txt" is a file name, not an option.
TEST(ParseOptions, TakesEveryArgumentNoOptionTakesForALineAsWritten) {
  const SimOptions options =
      ParseOptions({"[a,b]", "--machine", "-", "", "{}", "--file", "--lines.txt", "\\x41,B"});
  EXPECT_THAT(options.lines, ElementsAre("[a,b]", "-", "", "{}", "A,B"));
  EXPECT_EQ(options.file, "--lines.txt");
  // A malformed escape raises std::invalid_argument rather than UsageError, so a caller that
  // catches only UsageError does not treat it as a usage mistake.
  EXPECT_THROW(ParseOptions({"\\xZ"}), std::invalid_argument);  // not a usage error: status 1
}

TEST(ParseOptions, ReadsEveryOptionInBothSpellings) {
  // The "=" spelling is used for --port and --events; every other valued option takes its value
  // from the next argument.
  const SimOptions options = ParseOptions({"--host",
                                           "gateway.local",
                                           "--port=6000",
                                           "--timeout",
                                           "250",
                                           "--accounts",
                                           "1234,27",
                                           "--events=E130:5,R401:003:02",
                                           "--count",
                                           "8",
                                           "--random",
                                           "--seed",
                                           "42",
                                           "--line-digit",
                                           "1",
                                           "--receiver",
                                           "3",
                                           "--terminator",
                                           "0d",
                                           "--interval",
                                           "20",
                                           "--load",
                                           "--connections",
                                           "50",
                                           "--rate",
                                           "12.5",
                                           "--duration",
                                           "1.5",
                                           "--machine",
                                           "--file",
                                           "lines.txt"});
  EXPECT_EQ("gateway.local", options.host);
  EXPECT_EQ(6000, options.port);
  EXPECT_EQ(std::chrono::milliseconds(250), options.timeout);
  // Accounts are padded to 4 characters with leading zeros, so "27" becomes "0027" while "1234" is
  // kept as is.
  EXPECT_THAT(options.mix.accounts, ElementsAre("1234", "0027"));
  ASSERT_EQ(2u, options.mix.events.size());
  // Zones are padded to 3 digits: "E130:5" gives zone "005". The second event, "R401:003:02",
  // carries group "02" as given.
  EXPECT_EQ("005", options.mix.events[0].zone);
  EXPECT_EQ("02", options.mix.events[1].group);
  EXPECT_EQ(8u, options.count);
  EXPECT_TRUE(options.random);
  EXPECT_EQ(42u, options.seed);
  // --line-digit keeps its single character, --receiver "3" is padded to "03", and --terminator
  // "0d" is read as hexadecimal, giving the carriage return byte.
  EXPECT_EQ('1', options.mix.base.line_digit);
  EXPECT_EQ("03", options.mix.base.receiver);
  EXPECT_EQ('\r', options.mix.base.terminator);
  EXPECT_EQ(std::chrono::milliseconds(20), options.interval);
  EXPECT_TRUE(options.load);
  EXPECT_EQ(50, options.load_plan.connections);
  EXPECT_DOUBLE_EQ(12.5, options.load_plan.rate);
  // --duration is in seconds and may be fractional: 1.5 s becomes 1500 ms.
  EXPECT_EQ(std::chrono::milliseconds(1500), options.load_plan.duration);
  // The load plan's timeout is filled from --timeout (250), not set separately.
  EXPECT_EQ(std::chrono::milliseconds(250), options.load_plan.timeout);
  EXPECT_TRUE(options.machine);
  EXPECT_EQ("lines.txt", options.file);
}

TEST(ParseOptions, RefusesBadValuesNamingTheOption) {
  struct Case {
    std::vector<std::string> arguments;
    std::string message;
  };
  // --port refuses a number with trailing text ("5551x") as well as one out of range. "--" is not
  // an end-of-options marker, and "-5" is an unknown option, although a bare "-" is a line. An
  // unknown option is refused even after a line has already been read.
  const Case cases[] = {
      {{"--port", "0"}, "--port wants a number from 1 to 65535, not \"0\""},
      {{"--port", "5551x"}, "--port wants a number from 1 to 65535, not \"5551x\""},
      {{"--timeout"}, "--timeout wants a value"},
      {{"--rate", "0"}, "--rate wants a number above 0, not \"0\""},
      {{"--duration", "soon"}, "--duration wants a number above 0, not \"soon\""},
      {{"--terminator", "x"}, "--terminator wants two hexadecimal digits, not \"x\""},
      {{"--line-digit", "10"}, "--line-digit wants one character, not \"10\""},
      {{"--accounts", "12345"}, "account \"12345\" is not 4 characters"},
      {{"--events", "E130"},
       "event \"E130\" is not CODE:ZONE[:GROUP], such as E130:005 or R401:003:02"},
      {{"--load=yes"}, "--load takes no value"},
      {{"--lines"}, "unknown option --lines (see --help)"},
      {{"line", "--lines=3"}, "unknown option --lines (see --help)"},
      {{"-5"}, "unknown option -5 (see --help)"},
      {{"--", "line"}, "unknown option -- (see --help)"},
      {{"--machine=1"}, "--machine takes no value"},
  };
  for (const Case& c : cases) {
    // The trace names only the first argument, so for {"line", "--lines=3"} it shows "line".
    SCOPED_TRACE(c.arguments.front());
    try {
      ParseOptions(c.arguments);
      ADD_FAILURE() << "accepted";
    } catch (const UsageError& error) {
      EXPECT_EQ(c.message, error.what());
    }
  }
}

TEST(ParseOptions, SerialTakesAPathAndRefusesWhatOnlyTcpUses) {
  // Under --serial, --timeout, --interval and --machine stay available; only the options listed
  // below are refused.
  const SimOptions options = ParseOptions(
      {"--serial", "/dev/ttyV2", "--timeout=250", "--interval", "20", "--machine", "line"});
  EXPECT_EQ("/dev/ttyV2", options.serial);
  EXPECT_EQ(std::chrono::milliseconds(250), options.timeout);
  EXPECT_TRUE(options.machine);
  EXPECT_EQ("/dev/ttyV3", ParseOptions({"--serial=/dev/ttyV3"}).serial);
  // Without --serial the field stays empty, which selects TCP.
  EXPECT_EQ("", ParseOptions({"line"}).serial);

  const std::vector<std::string> tcp_only[] = {
      {"--host", "127.0.0.1"}, {"--port", "5551"}, {"--port=5551"},    {"--load"},
      {"--connections", "5"},  {"--rate", "20"},   {"--duration=1.5"},
  };
  for (const auto& tcp : tcp_only) {
    // Strips any "=value" so the expected message names the bare option. "--port=5551" gives
    // "--port"; for "--host", find returns npos and substr keeps the whole string.
    const std::string name = tcp.front().substr(0, tcp.front().find('='));
    const std::string expected = name + " is for TCP and cannot be used with --serial";
    // Either order.
    for (const bool serial_first : {true, false}) {
      std::vector<std::string> arguments = tcp;
      arguments.insert(serial_first ? arguments.begin() : arguments.end(), {"--serial", "/dev/x"});
      SCOPED_TRACE(::testing::PrintToString(arguments));
      try {
        ParseOptions(arguments);
        ADD_FAILURE() << "accepted";
      } catch (const UsageError& error) {
        EXPECT_EQ(expected, error.what());
      }
    }
  }
  try {
    // With two TCP options after --serial, the message names --rate, the first of them in argument
    // order.
    ParseOptions({"--serial", "/dev/x", "--rate", "20", "--port", "5551"});
    ADD_FAILURE() << "accepted";
  } catch (const UsageError& error) {
    EXPECT_STREQ("--rate is for TCP and cannot be used with --serial", error.what());
  }
  try {
    // "--serial=" with an empty value is refused, because an empty serial value means TCP.
    ParseOptions({"--serial="});
    ADD_FAILURE() << "accepted";
  } catch (const UsageError& error) {
    EXPECT_STREQ("--serial wants the path of a serial device", error.what());
  }
}

TEST(ParseOptions, ReadsTheDc09Options) {
  struct Case {
    std::vector<std::string> arguments;
    std::function<void(const SimOptions&)> check;
  };
  const Case cases[] = {
      {{"--dc09"},
       [](const SimOptions& o) {
         const Dc09Message& m = o.dc09_plan.message;
         EXPECT_TRUE(o.dc09);
         EXPECT_FALSE(o.dc09_plan.udp);
         EXPECT_EQ(m.id, "NULL");
         EXPECT_EQ(m.account, "1234");
         EXPECT_EQ(m.seq, 1);
         EXPECT_EQ(m.receiver, std::nullopt);
         EXPECT_EQ(m.line, "0");
         EXPECT_FALSE(m.timestamp);
         EXPECT_FALSE(o.dc09_plan.key);
         EXPECT_EQ(o.dc09_plan.expect, std::nullopt);
         EXPECT_EQ(o.dc09_plan.timeout, std::chrono::milliseconds(1000));
       }},
      {{"--dc09",     "--udp",   "--event",    "R401",     "--zone", "3",         "--partition=2",
        "--account",  "abc123",  "--receiver", "12",       "--line", "F",         "--seq",
        "9999",       "--count", "3",          "--repeat", "2",      "--timeout", "250",
        "--interval", "5"},
       [](const SimOptions& o) {
         const Dc09Plan& p = o.dc09_plan;
         EXPECT_TRUE(p.udp);
         EXPECT_EQ(p.message.id, "ADM-CID");
         // Giving an event switches the ID to ADM-CID. R maps to qualifier 3, --partition 2
         // becomes "02" and --zone 3 becomes "003", giving "3401 02 003".
         EXPECT_THAT(p.events, ElementsAre("3401 02 003"));
         EXPECT_EQ(p.message.account, "abc123");
         EXPECT_EQ(p.message.receiver, "12");
         EXPECT_EQ(p.message.line, "F");
         EXPECT_EQ(p.message.seq, 9999);
         EXPECT_EQ(p.count, 3u);
         EXPECT_EQ(p.repeat, 2);
         EXPECT_EQ(p.timeout, std::chrono::milliseconds(250));
         EXPECT_EQ(p.interval, std::chrono::milliseconds(5));
       }},
      {{"--events", "E130:5,R130:5:02", "--dc09"},
       [](const SimOptions& o) {
         EXPECT_EQ(o.dc09_plan.message.id, "ADM-CID");
         EXPECT_THAT(o.dc09_plan.events, ElementsAre("1130 01 005", "3130 02 005"));
       }},
      {{"--dc09", "--sia", "Nri1/BA5", "--extended", "X023.54", "--extended=Iback door",
        "--no-line", "--key", std::string(64, 'a'), "--clock-offset", "-45", "--local-time",
        "--binary-crc", "--lowercase", "--crc-includes-cr", "--expect", "nak"},
       [](const SimOptions& o) {
         const Dc09Plan& p = o.dc09_plan;
         EXPECT_EQ(p.message.id, "SIA-DCS");
         EXPECT_EQ(p.message.event, "Nri1/BA5");
         EXPECT_THAT(p.message.extended, ElementsAre("X023.54", "Iback door"));
         EXPECT_EQ(p.message.line, std::nullopt);
         ASSERT_TRUE(p.key);
         // 64 hex digits are 32 bytes, so 256 bits.
         EXPECT_EQ(p.key->Bits(), 256);
         EXPECT_EQ(p.clock_offset, std::chrono::seconds(-45));
         EXPECT_TRUE(p.message.timestamp);  // the clock offset wants one
         EXPECT_TRUE(p.local_time);
         EXPECT_EQ(p.style.crc_form, dc09::CrcForm::kBinary);
         EXPECT_TRUE(p.style.lowercase);
         EXPECT_TRUE(p.style.crc_includes_cr);
         EXPECT_EQ(p.expect, Dc09Expectation::kNak);
       }},
      {{"--dc09", "--id", "FOO", "--timestamp", "--bad-crc"},
       [](const SimOptions& o) {
         // --id overrides the ID the message would otherwise get.
         EXPECT_EQ(o.dc09_plan.message.id, "FOO");
         EXPECT_TRUE(o.dc09_plan.message.timestamp);
         EXPECT_TRUE(o.dc09_plan.style.bad_crc);
       }},
      {{"--dc09", "--null-flood", "20000", "--udp", "--duration", "2", "--connections", "4",
        "--account-count", "1000", "--account", "1000"},
       [](const SimOptions& o) {
         EXPECT_DOUBLE_EQ(o.dc09_plan.null_flood_rate, 20000);
         EXPECT_EQ(o.dc09_plan.account_count, 1000u);
         EXPECT_EQ(o.load_plan.connections, 4);
         EXPECT_EQ(o.load_plan.duration, std::chrono::milliseconds(2000));
       }},
      {{"--dc09", "--load", "--load-mix", "NULL:0,SIA-DCS:3", "--events", "E130:1", "--sia",
        "Nri2/FA1", "--seed", "7"},
       [](const SimOptions& o) {
         const Dc09Plan& p = o.dc09_plan;
         EXPECT_TRUE(o.load);
         EXPECT_EQ(p.mix.null, 0);
         EXPECT_EQ(p.mix.adm_cid, 0);
         EXPECT_EQ(p.mix.sia, 3);
         EXPECT_THAT(p.events, ElementsAre("1130 01 001"));
         EXPECT_EQ(p.sia, "Nri2/FA1");
         EXPECT_EQ(p.seed, 7u);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.arguments));
    c.check(ParseOptions(c.arguments));
  }
}

TEST(ParseOptions, RefusesWhatADc09RunCannotDo) {
  struct Case {
    std::vector<std::string> arguments;
    std::string message;
  };
  // 32 hex digits is a valid AES-128 key length, so the first key case can fail only because
  // --dc09 is missing.
  const std::string key = std::string(32, '0');
  // The same option can be checked by different rules per protocol: --receiver wants 1 to 6 hex
  // digits with --dc09 but exactly 2 characters without it. A key of 31 zeros and an "x" is
  // refused and the message reports its length of 32. For the account range, counting 11 accounts
  // from 9990 reaches 10000, which needs 5 digits. --line "" is refused, so an empty line is not a
  // way to drop the line; --no-line does that.
  const Case cases[] = {
      {{"--udp"}, "--udp is for DC-09 and wants --dc09"},
      {{"--key", key, "line"}, "--key is for DC-09 and wants --dc09"},
      {{"--dc09", "--random"}, "--random is for receiver lines and cannot be used with --dc09"},
      {{"--accounts", "1234", "--dc09"},
       "--accounts is for receiver lines and cannot be used with --dc09"},
      {{"--dc09", "--serial", "/dev/x"},
       "--serial is for receiver lines and cannot be used with --dc09"},
      {{"--dc09", "5010 181234E13001005"},
       "\"5010 181234E13001005\" is a receiver line, which cannot be sent with --dc09"},
      {{"--dc09", "--account", "12"}, "--account wants 3 to 16 hex digits, not \"12\""},
      {{"--dc09", "--account", "12345678901234567"},
       "--account wants 3 to 16 hex digits, not \"12345678901234567\""},
      {{"--dc09", "--account", "12G4"}, "--account wants 3 to 16 hex digits, not \"12G4\""},
      {{"--dc09", "--receiver", "1234567"}, "--receiver wants 1 to 6 hex digits, not \"1234567\""},
      {{"--receiver", "123"}, "--receiver wants 2 characters, not \"123\""},
      {{"--dc09", "--line", ""}, "--line wants 1 to 6 hex digits, not \"\""},
      {{"--dc09", "--seq", "10000"}, "--seq wants a number from 0 to 9999, not \"10000\""},
      {{"--dc09", "--key", "0011"},
       "--key wants 32, 48 or 64 hex digits (AES-128, -192, -256), not 4 characters"},
      {{"--dc09", "--key", std::string(31, '0') + "x"},
       "--key wants 32, 48 or 64 hex digits (AES-128, -192, -256), not 32 characters"},
      {{"--dc09", "--event", "X130"}, "event \"X130\" does not start with E, R or P (or 1, 3, 6)"},
      {{"--dc09", "--event", "E130", "--zone", "1234"}, "zone \"1234\" is not 3 digits"},
      {{"--dc09", "--zone", "5"}, "--zone wants --event"},
      {{"--dc09", "--event", "E130", "--events", "E130:1"},
       "--event and --events cannot be used together"},
      {{"--dc09", "--sia", "Nri1/BA5", "--event", "E130"},
       "--sia and --event cannot be used together"},
      {{"--dc09", "--null", "--events", "E130:1"}, "--null and --events cannot be used together"},
      {{"--dc09", "--sia="}, "--sia wants SIA data, such as Nri1/BA5"},
      {{"--dc09", "--id", "A\"B"}, "--id wants an ID without '\"' and '*', not \"A\"B\""},
      {{"--dc09", "--extended", "x1"},
       "--extended wants a capital letter and a value without '[' and ']', as X023.54 or Iany "
       "text, not \"x1\""},
      {{"--dc09", "--clock-offset", "soon"},
       "--clock-offset wants a number from -315360000 to 315360000, not \"soon\""},
      {{"--dc09", "--repeat", "0"}, "--repeat wants a number from 1 to 1000, not \"0\""},
      {{"--dc09", "--expect", "ok"}, "--expect wants ack, nak, duh or none, not \"ok\""},
      {{"--dc09", "--null-flood", "0"}, "--null-flood wants a number above 0, not \"0\""},
      {{"--dc09", "--null-flood", "100", "--load"}, "--null-flood cannot be used with --load"},
      {{"--dc09", "--null-flood", "100", "--repeat", "2"},
       "--repeat is for a sequence of messages and cannot be used with --null-flood"},
      {{"--dc09", "--load", "--count", "2"},
       "--count is for a sequence of messages and cannot be used with --load"},
      {{"--dc09", "--load", "--id", "X"},
       "--id is for a sequence of messages and cannot be used with --load"},
      {{"--dc09", "--null-flood", "100", "--sia", "Nri1/BA5"},
       "--sia cannot be used with --null-flood, which sends NULLs"},
      {{"--dc09", "--null-flood", "100", "--load-mix", "NULL:1"},
       "--load-mix is for --load and cannot be used with --null-flood"},
      {{"--dc09", "--account-count", "5"}, "--account-count wants --load or --null-flood"},
      {{"--dc09", "--load", "--load-mix", "NULL:1,FOO:2"},
       "--load-mix wants KIND:WEIGHT items of NULL, ADM-CID and SIA-DCS, as "
       "NULL:8,ADM-CID:1,SIA-DCS:1, not \"NULL:1,FOO:2\""},
      {{"--dc09", "--load", "--load-mix", "NULL:0"},
       "--load-mix wants at least one weight above 0"},
      {{"--dc09", "--load", "--account", "9990", "--account-count", "11"},
       "counting 11 accounts up from 9990 runs past 4 decimal digits"},
      {{"--dc09", "--udp=1"}, "--udp takes no value"},
  };
  // The trace prints the whole argument list, since several cases share the same first argument.
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.arguments));
    try {
      ParseOptions(c.arguments);
      ADD_FAILURE() << "accepted";
    } catch (const UsageError& error) {
      EXPECT_EQ(c.message, error.what());
    }
  }
}

TEST(CollectLines, PutsArgumentsBeforeGeneratedLinesAndWantsSomething) {
  // The line given as an argument comes before the generated one. Account 1234 with E130:005
  // generates the same line the default test sends.
  SimOptions options = ParseOptions({"first", "--accounts", "1234", "--events", "E130:005"});
  EXPECT_THAT(CollectLines(options), ElementsAre("first", "5010 181234E13001005\x14"));

  options = ParseOptions({"--random", "--seed", "3"});
  // With --random and no --count, a fixed number of lines is generated. The seed makes the run
  // repeatable, but only the number of lines is checked here.
  EXPECT_EQ(10u, CollectLines(options).size());

  // Accounts without any events generate no lines, so CollectLines has nothing to send and
  // refuses.
  options = ParseOptions({"--accounts", "1234"});
  EXPECT_THROW(CollectLines(options), UsageError);
  try {
    // --machine only changes how results are reported, so with no lines, file or mix the same
    // refusal follows.
    CollectLines(ParseOptions({"--machine"}));
    ADD_FAILURE() << "accepted";
  } catch (const UsageError& error) {
    EXPECT_STREQ("nothing to send: give lines, --file or a mix (see --help)", error.what());
  }
}

TEST(HelpText, DocumentsEveryOption) {
  // Each option name only has to appear somewhere in the help text, found by substring search. The
  // wording around it is not checked.
  const std::string help = HelpText();
  for (const char* option :
       {"--host",         "--port",       "--serial",     "--timeout",    "--file",
        "--accounts",     "--events",     "--count",      "--random",     "--seed",
        "--line-digit",   "--receiver",   "--terminator", "--interval",   "--load",
        "--connections",  "--rate",       "--duration",   "--machine",    "--help",
        "--dc09",         "--udp",        "--account",    "--line",       "--no-line",
        "--seq",          "--null",       "--event",      "--partition",  "--zone",
        "--sia",          "--id",         "--extended",   "--key",        "--timestamp",
        "--clock-offset", "--local-time", "--binary-crc", "--lowercase",  "--crc-includes-cr",
        "--bad-crc",      "--repeat",     "--expect",     "--null-flood", "--account-count",
        "--load-mix"}) {
    EXPECT_NE(std::string::npos, help.find(option)) << option;
  }
}

}  // namespace
}  // namespace gateway
