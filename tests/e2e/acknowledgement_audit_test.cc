/*
 * Unit tests of Audit on hand-made records. Line and Frame build a communicator outcome and a
 * console entry at millisecond offsets from one fixed start. FrameOf predicts a line's frame the
 * way the audit does. A clean run is checked first, then a table of cases checks that each kind of
 * fault leads with its own wording. The remaining tests trace late answers, the count rule and the
 * stall excuse through concrete times.
 */
#include "e2e/acknowledgement_audit.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "frames/translate_event.h"

namespace gateway::e2e {
namespace {

using namespace std::chrono_literals;
using ::testing::HasSubstr;
using ::testing::IsEmpty;

class NoObjects : public CounterReset {
 public:
  void ResetCounter(std::string_view) override {}
};

// Set once, so all times in a test are offsets from the same point.
const Clock::time_point kStart = Clock::now();

// Unlike the audit's ExpectedFrame, a conversion failure here is not caught, so it is used only
// for lines that convert.
Bytes FrameOf(const std::string& line) {
  NoObjects objects;
  return TranslateEvent(line, objects);
}

// A line sent at `sent_ms` whose outcome was known `took_ms` later.
LineResult Line(const std::string& text, ReplyOutcome outcome, int sent_ms, int took_ms = 50) {
  LineResult line;
  line.line = text;
  line.outcome = outcome;
  line.reply = outcome == ReplyOutcome::kAck ? "\x06" : "";
  line.sent = kStart + std::chrono::milliseconds(sent_ms);
  line.settled = line.sent + std::chrono::milliseconds(took_ms);
  return line;
}

// A frame received at `at_ms` and answered `kind` after `after_ms`.
FrameEntry Frame(const Bytes& bytes, ReplyKind kind, int at_ms, int after_ms = 1) {
  FrameEntry entry;
  entry.frame = bytes;
  entry.checksum_ok = true;
  entry.planned.kind = kind;
  entry.received = kStart + std::chrono::milliseconds(at_ms);
  // Every kind other than short and long gets 4 bytes, a late answer included, so a late answer
  // counts toward four_byte_replies. kNone gets neither reply bytes nor a reply time.
  const std::size_t size = kind == ReplyKind::kShort ? 3 : kind == ReplyKind::kLong ? 5 : 4;
  if (kind != ReplyKind::kNone) {
    entry.reply.assign(size, 0x06);
    // The default of 1 ms keeps an answer well inside kPromptReplyLimit, so no stall is derived.
    entry.replied = entry.received + std::chrono::milliseconds(after_ms);
  }
  return entry;
}

const Bytes kLinkTest = {0x1E, 0x01, 0x01, 0x24};
const std::string kAlarm = ReceiverLine("0001", "E130", "01", "005");
const std::string kRestore = ReceiverLine("0002", "R130", "01", "006");
const std::string kPeriodic = ReceiverLine("0003", "E602", "01", "000");

TEST(AcknowledgementAuditTest, RunThatKeptTheRulesHasNoViolation) {
  AuditInput input;
  // The alarm's frame got a prompt 4-byte answer. The restore's 3-byte answer rules out a lost
  // acknowledgement. The periodic line (5000–5050 ms) rests on the last link test, passed at 3000
  // ms, which holds open-ended.
  input.lines = {Line(kAlarm, ReplyOutcome::kAck, 100),
                 Line(kRestore, ReplyOutcome::kSilent, 200, 2500),
                 Line(kPeriodic, ReplyOutcome::kAck, 5000)};
  input.frames = {Frame(FrameOf(kAlarm), ReplyKind::kAck, 140),
                  Frame(FrameOf(kRestore), ReplyKind::kShort, 250),
                  Frame(kLinkTest, ReplyKind::kAck, 3000)};
  const AuditResult result = Audit(input);
  EXPECT_THAT(result.violations, IsEmpty()) << result.Summary("clean");
  EXPECT_EQ(result.rule, AuditRule::kExact);
  EXPECT_EQ(result.figures.acked, 2);
  EXPECT_EQ(result.figures.acked_without_event, 1);
}

struct FaultCase {
  const char* name;
  std::function<void(AuditInput&)> make;
  const char* violation;
};

TEST(AcknowledgementAuditTest, FindsEachKindOfFault) {
  const std::vector<FaultCase> cases = {
      {"ack after a 3-byte answer",
       [](AuditInput& in) {
         in.lines = {Line(kAlarm, ReplyOutcome::kAck, 100)};
         in.frames = {Frame(FrameOf(kAlarm), ReplyKind::kShort, 140)};
       },
       "console answered short"},
      {"ack after no answer",
       [](AuditInput& in) {
         // A kNone frame has no reply bytes, so their size 0 fails the exact rule's 4-byte check,
         // and with no stalls nothing excuses it.
         in.lines = {Line(kAlarm, ReplyOutcome::kAck, 100, 300)};
         in.frames = {Frame(FrameOf(kAlarm), ReplyKind::kNone, 140)};
       },
       "console answered none"},
      {"ack for a frame the console never got",
       [](AuditInput& in) { in.lines = {Line(kAlarm, ReplyOutcome::kAck, 100)}; },
       "never reached the console"},
      {"ack without an event before any link test",
       [](AuditInput& in) {
         // The link test comes at 3000 ms, after the line settled at 150 ms, so PassedWithin skips
         // it.
         in.lines = {Line(kPeriodic, ReplyOutcome::kAck, 100)};
         in.frames = {Frame(kLinkTest, ReplyKind::kAck, 3000)};
       },
       "no link test had passed"},
      {"ack without an event after an unanswered link test",
       [](AuditInput& in) {
         // The passed test at 1000 ms holds only until 3000 + 200 = 3200 ms, before the line at
         // 5000 ms, and the test at 3000 ms has no reply.
         in.lines = {Line(kPeriodic, ReplyOutcome::kAck, 5000)};
         in.frames = {Frame(kLinkTest, ReplyKind::kAck, 1000),
                      Frame(kLinkTest, ReplyKind::kNone, 3000)};
       },
       "no link test had passed"},
      {"ack for a line the gateway must refuse",
       [](AuditInput& in) { in.lines = {Line(kAlarm.substr(0, 20), ReplyOutcome::kAck, 100)}; },
       "must refuse"},
      {"console acknowledged, communicator got nothing",
       [](AuditInput& in) {
         // Answer at 141 ms, and the communicator gave up at 2600 ms, more than 1000 ms later.
         in.lines = {Line(kAlarm, ReplyOutcome::kSilent, 100, 2500)};
         in.frames = {Frame(FrameOf(kAlarm), ReplyKind::kAck, 140)};
       },
       "communicator got nothing"},
      {"two bytes back",
       [](AuditInput& in) {
         in.lines = {Line(kAlarm, ReplyOutcome::kOther, 100)};
         in.lines[0].reply = "\x06\x06";
         in.frames = {Frame(FrameOf(kAlarm), ReplyKind::kAck, 140)};
       },
       "answered with"},
      {"frame sent twice",
       [](AuditInput& in) {
         in.lines = {Line(kAlarm, ReplyOutcome::kAck, 100)};
         // The second copy arrives at 190 ms; only the first is indexed.
         in.frames = {Frame(FrameOf(kAlarm), ReplyKind::kAck, 140),
                      Frame(FrameOf(kAlarm), ReplyKind::kAck, 190)};
       },
       "came twice"},
      {"frame no line stands for",
       [](AuditInput& in) { in.frames = {Frame(FrameOf(kRestore), ReplyKind::kAck, 140)}; },
       "no line sent stands for"},
      {"bad checksum",
       [](AuditInput& in) {
         in.frames = {Frame(kLinkTest, ReplyKind::kAck, 140)};
         in.frames[0].checksum_ok = false;
       },
       "bad checksum"},
      {"bytes between frames", [](AuditInput& in) { in.stray_bytes = 2; }, "outside any frame"},
  };
  for (const FaultCase& fault : cases) {
    AuditInput input;
    fault.make(input);
    const AuditResult result = Audit(input);
    // Only the first violation is checked, so each case's fault must be the first one pushed. For
    // the 3-byte case, the exact mismatch comes before the count check's violation.
    ASSERT_FALSE(result.violations.empty()) << fault.name;
    EXPECT_THAT(result.violations.front(), HasSubstr(fault.violation)) << fault.name;
  }
}

// Trace: the late answer (at 320 ms) is 4 bytes but planned late. It makes no stall and fails the
// exact check for the alarm, and the restore's frame has no answer at all. Under the count check,
// one acknowledgement against one 4-byte reply passes, which leaves exactly one violation.
TEST(AcknowledgementAuditTest, LateAnswerAcknowledgesNoMessage) {
  // The console answered the alarm 180 ms late, after the gateway's read. Neither the alarm nor
  // the restore that came next may be acknowledged on the strength of that answer.
  for (const std::string& acknowledged : {kAlarm, kRestore}) {
    SCOPED_TRACE(acknowledged);
    AuditInput input;
    input.lines = {
        Line(kAlarm, acknowledged == kAlarm ? ReplyOutcome::kAck : ReplyOutcome::kSilent, 100),
        Line(kRestore, acknowledged == kRestore ? ReplyOutcome::kAck : ReplyOutcome::kSilent, 600)};
    input.frames = {Frame(FrameOf(kAlarm), ReplyKind::kLate, 140, 180),
                    Frame(FrameOf(kRestore), ReplyKind::kNone, 610)};
    const AuditResult result = Audit(input);
    EXPECT_EQ(result.rule, AuditRule::kExact);
    ASSERT_EQ(result.violations.size(), 1u) << result.Summary("late");
    EXPECT_THAT(result.violations[0], HasSubstr("acknowledged although the console answered"));
  }
  // Unacknowledged, both are as they should be.
  AuditInput quiet;
  // The alarm's only answer was late and the restore's absent, so the lost-acknowledgement check
  // finds nothing.
  quiet.lines = {Line(kAlarm, ReplyOutcome::kSilent, 100, 2500),
                 Line(kRestore, ReplyOutcome::kSilent, 600, 2500)};
  quiet.frames = {Frame(FrameOf(kAlarm), ReplyKind::kLate, 140, 180),
                  Frame(FrameOf(kRestore), ReplyKind::kNone, 610)};
  EXPECT_THAT(Audit(quiet).violations, IsEmpty());
}

TEST(AcknowledgementAuditTest, CountRuleHoldsAcknowledgementsAgainstFourByteReplies) {
  // By count, a 4-byte answer (here a late one) may stand for one acknowledgement elsewhere.
  AuditInput input;
  input.rule = AuditRule::kCounts;
  // Under the count rule, the restore's acknowledgement skips the one-by-one checks, and the
  // single late 4-byte answer covers it.
  input.lines = {Line(kAlarm, ReplyOutcome::kSilent, 100, 2500),
                 Line(kRestore, ReplyOutcome::kAck, 300)};
  input.frames = {Frame(FrameOf(kAlarm), ReplyKind::kLate, 140, 180),
                  Frame(FrameOf(kRestore), ReplyKind::kNone, 310)};
  AuditResult result = Audit(input);
  EXPECT_EQ(result.rule, AuditRule::kCounts);
  EXPECT_THAT(result.violations, IsEmpty()) << result.Summary("counts");

  // A second acknowledgement has no 4-byte reply left to stand for.
  input.lines.push_back(
      Line(kPeriodic.substr(0, 7) + "0004E13001007\x14", ReplyOutcome::kAck, 700));
  // Answered none, so four_byte_replies stays 1 while acknowledged event lines reach 2.
  input.frames.push_back(Frame(FrameOf(input.lines.back().line), ReplyKind::kNone, 710));
  result = Audit(input);
  ASSERT_EQ(result.violations.size(), 1u) << result.Summary("counts");
  EXPECT_THAT(result.violations[0], HasSubstr("only 1 4-byte replies"));
}

// Trace: the alarm answered after 150 ms, so a stall runs from 140 to 290 ms. The restore's
// acknowledgement without an answer, and the alarm's silence after a prompt 4-byte answer, both
// lie near it and are excused. The far line's mismatch comes first among the violations; the count
// check (2 acknowledgements against 1 4-byte reply) adds a second.
TEST(AcknowledgementAuditTest, HeldUpConsoleExcusesOnlyTheLinesAroundIt) {
  // The console meant to acknowledge the alarm at once but was held up for 150 ms: the gateway
  // missed that answer and the restore's exchange read it. Far from there, a line acknowledged
  // after a 3-byte answer is still a fault.
  const std::string far = ReceiverLine("0004", "E130", "01", "007");
  AuditInput input;
  input.lines = {Line(kAlarm, ReplyOutcome::kSilent, 100, 2500),
                 Line(kRestore, ReplyOutcome::kAck, 300), Line(far, ReplyOutcome::kAck, 9000)};
  input.frames = {Frame(FrameOf(kAlarm), ReplyKind::kAck, 140, 150),
                  Frame(FrameOf(kRestore), ReplyKind::kNone, 310),
                  Frame(FrameOf(far), ReplyKind::kShort, 9010)};
  const AuditResult result = Audit(input);
  EXPECT_EQ(result.rule, AuditRule::kExact);
  EXPECT_EQ(result.figures.excused, 2);
  ASSERT_FALSE(result.violations.empty());
  EXPECT_THAT(result.violations[0], HasSubstr("0004E130"));
  EXPECT_THAT(result.violations[0], HasSubstr("console answered short"));
  ASSERT_EQ(result.notes.size(), 1u);
  EXPECT_THAT(result.notes[0], HasSubstr("at most 150 ms"));
}

}  // namespace
}  // namespace gateway::e2e
