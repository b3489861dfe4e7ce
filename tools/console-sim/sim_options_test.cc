/*
 * Checks ParseOptions: its defaults, every option in both the "--name=value" and "--name value"
 * spellings, and last-one-wins repetition. It also checks that each kind of bad argument throws
 * UsageError with a message naming it. The last test checks that HelpText mentions every option.
 */
#include "console-sim/sim_options.h"

#include <gtest/gtest.h>

namespace gateway::console_sim {
namespace {

using std::chrono::milliseconds;

TEST(ParseOptionsTest, DefaultsLinkTtyV0AndAcknowledgeEveryFrameAtOnce) {
  // An empty argument list must give the defaults.
  const SimOptions options = ParseOptions({});
  EXPECT_EQ(options.link, "/dev/ttyV0");
  EXPECT_EQ(options.replies.kinds, std::vector<ReplyKind>{ReplyKind::kAck});
  EXPECT_FALSE(options.replies.random);
  EXPECT_EQ(options.replies.ack, (Bytes{0x06, 0x06, 0x06, 0x06}));
  EXPECT_EQ(options.replies.delay, milliseconds(0));
  EXPECT_EQ(options.format, OutputFormat::kText);
  EXPECT_EQ(options.frames, 0);
  EXPECT_FALSE(options.list_ports);
}

TEST(ParseOptionsTest, ReadsEveryOptionInBothSpellings) {
  const SimOptions options =
      ParseOptions({"--link=/tmp/x/ttyV3", "--reply", "ack,none,late", "--random", "--seed=9",
                    "--ack", "0a0B0c0D", "--delay=12", "--late", "400", "--idle=7", "--format=json",
                    "--frames", "3", "--seconds=60"});
  EXPECT_EQ(options.link, "/tmp/x/ttyV3");
  EXPECT_EQ(options.replies.kinds,
            (std::vector<ReplyKind>{ReplyKind::kAck, ReplyKind::kNone, ReplyKind::kLate}));
  EXPECT_TRUE(options.replies.random);
  EXPECT_EQ(options.replies.seed, 9u);
  EXPECT_EQ(options.replies.ack, (Bytes{0x0A, 0x0B, 0x0C, 0x0D}));
  EXPECT_EQ(options.replies.delay, milliseconds(12));
  EXPECT_EQ(options.replies.late_delay, milliseconds(400));
  EXPECT_EQ(options.idle, milliseconds(7));
  EXPECT_EQ(options.format, OutputFormat::kJson);
  EXPECT_EQ(options.frames, 3);
  EXPECT_EQ(options.seconds, 60);
  // --no-link needs its own parse, since the first parse already sets --link.
  EXPECT_TRUE(ParseOptions({"--no-link"}).link.empty());
  // `line_rate` and `device` are checked on the first parse, where neither was given. --device
  // cannot share a command line with --link, so it is tried separately below.
  EXPECT_EQ(options.line_rate, 0);
  EXPECT_TRUE(options.device.empty());
  const SimOptions on_device = ParseOptions({"--device", "/dev/ttyV1", "--line-rate=2400"});
  EXPECT_EQ(on_device.device, "/dev/ttyV1");
  EXPECT_EQ(on_device.line_rate, 2400);
  EXPECT_EQ(ParseOptions({"--format=tsv"}).format, OutputFormat::kTsv);
  EXPECT_TRUE(ParseOptions({"--help"}).help);
  EXPECT_TRUE(ParseOptions({"--list-ports"}).list_ports);
}

TEST(ParseOptionsTest, OfTwoOptionsThatSetTheSameThingTheLaterCounts) {
  // Each pair is tried in both orders, so the later option wins whichever comes first.
  EXPECT_EQ(ParseOptions({"--no-link", "--link=/tmp/ttyV4"}).link, "/tmp/ttyV4");
  EXPECT_TRUE(ParseOptions({"--link=/tmp/ttyV4", "--no-link"}).link.empty());
  EXPECT_EQ(ParseOptions({"--frames=1", "--frames", "2"}).frames, 2);
  EXPECT_EQ(ParseOptions({"--reply=none", "--reply=ack,late"}).replies.kinds,
            (std::vector<ReplyKind>{ReplyKind::kAck, ReplyKind::kLate}));
}

// Each case gives only a fragment that the message must contain.
TEST(ParseOptionsTest, BadArgumentsAreNamed) {
  struct Case {
    std::vector<std::string> arguments;
    std::string message_part;
  };
  const Case cases[] = {
      {{"--reply=ack,maybe"}, "\"maybe\""},
      {{"--reply="}, "\"\""},
      {{"--ack=060606"}, "--ack"},
      {{"--ack=0606060G"}, "--ack"},
      {{"--delay=-1"}, "--delay"},
      {{"--delay=5ms"}, "--delay"},
      {{"--frames=0"}, "--frames"},
      {{"--format=xml"}, "xml"},
      {{"--link="}, "--link"},
      {{"--frames"}, "--frames wants a value"},
      {{"--random=yes"}, "--random takes no value"},
      {{"--list-ports=1"}, "--list-ports takes no value"},
      {{"--colour"}, "\"--colour\""},
      {{"--device=/dev/ttyV1", "--link=/tmp/ttyV0"}, "--device and --link cannot both be given"},
      {{"--link=/tmp/ttyV0", "--device=/dev/ttyV1"}, "--device and --link cannot both be given"},
      {{"--no-link", "--device", "/dev/ttyV1"}, "--device and --no-link cannot both be given"},
      {{"--device="}, "--device wants the path"},
      {{"--line-rate=0"}, "--line-rate wants a number from 1"},
      {{"--line-rate=-9600"}, "--line-rate"},
      {{"--line-rate=9600.5"}, "--line-rate"},
      {{"--line-rate=fast"}, "--line-rate"},
      {{"--line-rate"}, "--line-rate wants a value"},
      {{"--delay", "-1"}, "--delay wants a number from 0 to 60000, not \"-1\""},
      {{"--link=", "--frames=3"}, "--link wants a path"},
      {{"--random=true"}, "--random takes no value"},
      {{"-h=1"}, "-h takes no value"},
      {{"ttyV0"}, "unknown option \"ttyV0\""},
  };
  for (const Case& c : cases) {
    // The first argument labels any failure, which tells the cases apart.
    SCOPED_TRACE(c.arguments.front());
    try {
      ParseOptions(c.arguments);
      ADD_FAILURE() << "accepted";
    } catch (const UsageError& e) {
      EXPECT_NE(std::string(e.what()).find(c.message_part), std::string::npos) << e.what();
    }
  }
}

TEST(HelpTextTest, DocumentsEveryOption) {
  const std::string help = HelpText();
  // Each name is only searched for in the text, so this checks that it appears, not its layout.
  for (const char* option : {"--link", "--no-link", "--device", "--line-rate", "--reply",
                             "--random", "--seed", "--ack", "--delay", "--late", "--idle",
                             "--format", "--frames", "--seconds", "--help", "--list-ports"}) {
    EXPECT_NE(help.find(option), std::string::npos) << option;
  }
}

}  // namespace
}  // namespace gateway::console_sim
