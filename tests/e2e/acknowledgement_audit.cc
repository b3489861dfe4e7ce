/*
 * Judges one gateway run after the fact. Audit first walks the console's frame record: it counts
 * reply kinds, adds frames answered too slowly to the stalls, notes each link test with whether it
 * passed, and indexes event frames by their bytes. It then walks the communicators' line results,
 * predicts each line's frame with ExpectedFrame, and checks each acknowledgement or silence
 * against that index under the chosen rule. Timing-dependent mismatches go through a lambda that
 * excuses them near a stall. A final pass flags frames no line accounts for and, under both rules,
 * more event acknowledgements than 4-byte replies.
 */
#include "e2e/acknowledgement_audit.h"

#include <algorithm>
#include <map>
#include <optional>
#include <set>
#include <sstream>

#include "communicator-sim/receiver_line.h"
#include "frames/bytes.h"
#include "frames/conversion_error.h"
#include "frames/receiver_message.h"
#include "frames/translate_event.h"

namespace gateway::e2e {
namespace {

// Link tests may pass between their frame and the end of the next one's reply read.
constexpr auto kLinkTestSpan = std::chrono::milliseconds(200);

// ResetCounter ignores its argument, so ExpectedFrame can run TranslateEvent only for the frame it
// returns.
class NoObjects : public CounterReset {
 public:
  void ResetCounter(std::string_view) override {}
};

// What the gateway makes of a line: its frame, or nothing when the line is refused or a field
// does not convert.
std::optional<Bytes> ExpectedFrame(const std::string& line) {
  if (!IsAcceptableMessage(line)) return std::nullopt;
  NoObjects objects;
  try {
    // A ConversionError means the gateway sends no frame, the same as a refused line: an
    // acknowledged line then becomes a "must refuse" violation.
    return TranslateEvent(line, objects);
  } catch (const ConversionError&) {
    return std::nullopt;
  }
}

bool RepliedPromptly(const FrameEntry& entry) {
  // An entry without a reply is never prompt. With the 60 ms limit, a reply 61 ms after receipt is
  // not prompt.
  return entry.replied && *entry.replied - entry.received <= kPromptReplyLimit;
}

// An answer planned to come after the gateway's read of it has ended: it acknowledges nothing,
// neither its own frame nor (the gateway waits it out) the next one.
bool AnsweredLate(const FrameEntry& entry) { return entry.planned.kind == ReplyKind::kLate; }

// A link-test frame's receipt time, and whether its reply counted as passing it.
struct LinkTest {
  Clock::time_point at;
  bool passed;
};

// Whether the link test stood passed at some moment between `from` and `to`.
bool PassedWithin(const std::vector<LinkTest>& tests, Clock::time_point from,
                  Clock::time_point to) {
  // Tests are in record order. A passed test vouches from its receipt until kLinkTestSpan after
  // the next test arrives, and the last one without end. Example: passed at 1000 ms and the next
  // at 3000 ms unanswered: it holds until 3200 ms, so a line sent at 5000 ms finds nothing. A test
  // received after `to` is skipped.
  for (std::size_t k = 0; k < tests.size(); ++k) {
    if (!tests[k].passed || tests[k].at > to) continue;
    if (k + 1 == tests.size() || tests[k + 1].at + kLinkTestSpan >= from) return true;
  }
  return false;
}

}  // namespace

AuditResult Audit(const AuditInput& input) {
  AuditResult result;
  result.rule = input.rule;
  AuditFigures& figures = result.figures;
  std::vector<std::string>& violations = result.violations;

  // The console's side.
  std::vector<ScriptedConsole::Stall> stalls = input.stalls;
  // Points into input.frames, which outlives the call; the key is the frame's bytes, as
  // ExpectedFrame predicts them.
  std::map<Bytes, const FrameEntry*> event_frames;
  std::vector<LinkTest> link_tests;
  for (const FrameEntry& entry : input.frames) {
    // Planned kinds are counted for every frame, cut off or not, by the ReplyKind value as index;
    // Summary prints the same five slots.
    ++figures.replies[static_cast<int>(entry.planned.kind)];
    // A cut-off frame is counted and plays no further part: it is neither a link test nor an event
    // frame.
    if (!entry.complete) {
      ++figures.incomplete_frames;
      continue;
    }
    if (entry.reply.size() == 4) ++figures.four_byte_replies;
    if (!entry.checksum_ok)
      violations.push_back("frame with a bad checksum: " + HexPairs(entry.frame));
    // A reply not planned late that still came more than kPromptReplyLimit after its frame becomes
    // an extra stall from receipt to reply. This excuses lines around it just like the console's
    // own stalls.
    if (entry.planned.kind != ReplyKind::kLate && entry.replied && !RepliedPromptly(entry)) {
      stalls.push_back({entry.received, *entry.replied});
    }
    // Link tests go to link_tests, and second link tests are only counted. Anything else is taken
    // as an event frame and must be unique by its bytes.
    if (IsLinkTestFrame(entry.frame)) {
      ++figures.link_tests;
      // A late answer comes after the link test's read: the gateway saw nothing.
      link_tests.push_back({entry.received, !entry.reply.empty() && !AnsweredLate(entry)});
    } else if (IsSecondLinkTestFrame(entry.frame)) {
      ++figures.second_link_tests;
    } else {
      ++figures.event_frames;
      // On a duplicate, emplace keeps the first entry, so lines are matched against the first
      // arrival.
      if (!event_frames.emplace(entry.frame, &entry).second) {
        violations.push_back("frame came twice: " + HexPairs(entry.frame));
      }
    }
  }
  if (input.stray_bytes != 0) {
    violations.push_back(std::to_string(input.stray_bytes) + " bytes outside any frame");
  }
  const bool exact = result.rule == AuditRule::kExact;
  // Built from the console's stalls and the derived ones together. The console held up from 140 to
  // 290 ms gives "at most 150 ms".
  if (!stalls.empty()) {
    auto longest = std::chrono::milliseconds(0);
    for (const ScriptedConsole::Stall& stall : stalls) {
      longest = std::max(
          longest, std::chrono::duration_cast<std::chrono::milliseconds>(stall.to - stall.from));
    }
    result.notes.push_back("the console was held up " + std::to_string(stalls.size()) +
                           " times, at most " + std::to_string(longest.count()) +
                           " ms: lines around those times are held by count only");
  }
  // A mismatch of a rule that goes by the console's times, unless a stall of the console can
  // explain it.
  const auto mismatch = [&](const LineResult& line, std::string text) {
    // A line is excused when its span [sent, settled] meets the stall widened by kStallReach on
    // each side. Stall 140–290 ms: a line at 300–350 ms is excused, and one at 9000 ms is not,
    // since 790 < 9000.
    const bool near_stall =
        std::any_of(stalls.begin(), stalls.end(), [&](const ScriptedConsole::Stall& stall) {
          return stall.from - kStallReach <= line.settled && stall.to + kStallReach >= line.sent;
        });
    if (near_stall) {
      ++figures.excused;
    } else {
      violations.push_back(std::move(text));
    }
  };

  // The communicators' side.
  std::set<Bytes> frames_of_lines;
  // Kept under both rules for the count check after the loop.
  int acked_with_event = 0;
  for (const LineResult& line : input.lines) {
    ++figures.lines;
    const std::optional<Bytes> frame = ExpectedFrame(line.line);
    // Only a frame that carries an event is looked up. A frame without one is judged by link tests
    // instead.
    const bool carries_event = frame && CarriesEvent(*frame);
    if (carries_event) frames_of_lines.insert(*frame);
    const auto found = carries_event ? event_frames.find(*frame) : event_frames.end();
    const FrameEntry* entry = found == event_frames.end() ? nullptr : found->second;
    const std::string what = "\"" + EscapeForDisplay(line.line) + "\"";
    switch (line.outcome) {
      case ReplyOutcome::kAck:
        ++figures.acked;
        if (!frame) {
          violations.push_back(what + " acknowledged although the gateway must refuse it");
        } else if (carries_event) {
          ++acked_with_event;
          // Not routed through `mismatch`, so no stall can excuse an acknowledgement for a frame
          // the console never received.
          if (entry == nullptr) {
            violations.push_back(what + " acknowledged but its frame never reached the console");
          } else if (exact && (entry->reply.size() != 4 || AnsweredLate(*entry))) {
            mismatch(line, what + " acknowledged although the console answered " +
                               ReplyName(entry->planned.kind));
          }
        } else {
          ++figures.acked_without_event;
          // The exact rule needs a passed test covering the line's span. The count rule only needs
          // the first link test to have been received by the time the line settled, whether it
          // passed or not.
          const bool allowed = exact ? PassedWithin(link_tests, line.sent, line.settled)
                                     : !link_tests.empty() && link_tests.front().at <= line.settled;
          if (!allowed) {
            mismatch(line, what + " without an event acknowledged while no link test had passed");
          }
        }
        break;
      case ReplyOutcome::kPoll:
      case ReplyOutcome::kOther:
        // Any reply other than an acknowledgement is a violation, with no stall excuse.
        ++figures.other;
        violations.push_back(what + " answered with \"" + EscapeForDisplay(line.reply) + "\"");
        break;
      case ReplyOutcome::kSilent:
      case ReplyOutcome::kClosed:
        ++(line.outcome == ReplyOutcome::kSilent ? figures.silent : figures.closed);
        // A lost acknowledgement, checked only under the exact rule: the console sent a prompt
        // 4-byte answer more than kLostAckMargin before the communicator gave up. Example: answer
        // at 141 ms and gave up at 2600 ms, so 1141 < 2600.
        if (exact && entry != nullptr && entry->reply.size() == 4 && !AnsweredLate(*entry) &&
            entry->replied && *entry->replied + kLostAckMargin < line.settled) {
          mismatch(line, what +
                             ": the console acknowledged its frame but the communicator got "
                             "nothing");
        }
        break;
      case ReplyOutcome::kError:
        // Lines that never went out are counted and not judged.
        ++figures.not_sent;
        break;
    }
  }
  // frames_of_lines holds the predicted frames of lines of any outcome, silent ones included.
  for (const auto& [frame, entry] : event_frames) {
    if (frames_of_lines.count(frame) == 0) {
      violations.push_back("frame that no line sent stands for: " + HexPairs(frame));
    }
  }
  // Applies under both rules and is never excused. four_byte_replies also counts link tests and
  // late answers, so one late 4-byte answer covers one acknowledgement.
  if (acked_with_event > figures.four_byte_replies) {
    violations.push_back(std::to_string(acked_with_event) +
                         " messages with an event acknowledged, but the console sent only " +
                         std::to_string(figures.four_byte_replies) + " 4-byte replies");
  }
  return result;
}

std::string AuditResult::Summary(const std::string& name) const {
  const AuditFigures& f = figures;
  std::ostringstream text;
  text << name << " (" << (rule == AuditRule::kExact ? "matched one by one" : "held by count")
       << "): " << f.lines << " lines: ack " << f.acked << " (" << f.acked_without_event
       << " without event), silent " << f.silent << ", closed " << f.closed << ", other " << f.other
       << ", not sent " << f.not_sent << "; console: " << f.event_frames << " event frames, "
       << f.link_tests << " link tests, " << f.second_link_tests << " second link tests, "
       << f.incomplete_frames << " cut off; answers";
  for (int kind = 0; kind < 5; ++kind) {
    text << " " << ReplyName(static_cast<ReplyKind>(kind)) << " " << f.replies[kind];
  }
  text << ", 4-byte replies " << f.four_byte_replies;
  if (f.excused > 0) text << "; excused by stalls " << f.excused;
  text << "; violations " << violations.size();
  for (const std::string& note : notes) text << "\n  note: " << note;
  // Only the first 20 violations are listed; the rest appear as a count.
  constexpr std::size_t kShown = 20;
  for (std::size_t i = 0; i < violations.size() && i < kShown; ++i) {
    text << "\n  violation: " << violations[i];
  }
  if (violations.size() > kShown) text << "\n  ... and " << violations.size() - kShown << " more";
  return text.str();
}

}  // namespace gateway::e2e
