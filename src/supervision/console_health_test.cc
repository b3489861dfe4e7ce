#include "supervision/console_health.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace gateway {
namespace {

using Clock = ConsoleHealth::Clock;

Clock::time_point At(int second) {
  return Clock::time_point(std::chrono::seconds(1'800'000'000 + second));
}

// Each sign in turn: 'L' a link test with a reply, 'l' one without; 'F' a frame acknowledged,
// 'f' one not; one a second. What the console's state is at the end.
ConsoleHealth::State After(const std::string& signs) {
  ConsoleHealth health;
  int second = 0;
  for (const char sign : signs) {
    ++second;
    if (sign == 'L' || sign == 'l') health.LinkTest(sign == 'L', At(second));
    if (sign == 'F' || sign == 'f') health.Frame(sign == 'F', At(second));
  }
  return health.Now();
}

TEST(ConsoleHealth, SaysSinceWhenTheLinkTestsOrTheFramesFail) {
  struct Case {
    std::string signs;
    std::optional<int> link_tests_since;
    std::optional<int> frames_since;
  };
  const std::vector<Case> cases = {
      {"", {}, {}},     {"LFFF", {}, {}}, {"Ll", 2, {}},  // the first test that read nothing
      {"Lll", 2, {}},                                     // still since the first
      {"llL", {}, {}},                                    // a reply ends it
      {"ff", {}, {}},                                     // two frames are not yet the news
      {"fff", {}, 1},                                     // the third is, since the first of them
      {"fffff", {}, 1}, {"fFff", {}, {}},  // an acknowledgement starts the count again
      {"fFfff", {}, 3}, {"ffflF", 4, {}},  // an acknowledged frame ends the frames' sign only
      {"ffflL", {}, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.signs);
    const ConsoleHealth::State state = After(c.signs);
    EXPECT_EQ(state.link_tests_failing_since,
              c.link_tests_since ? std::optional(At(*c.link_tests_since)) : std::nullopt);
    EXPECT_EQ(state.frames_failing_since,
              c.frames_since ? std::optional(At(*c.frames_since)) : std::nullopt);
    EXPECT_EQ(state.Answering(), !c.link_tests_since && !c.frames_since);
  }
  // The earlier of the two, and a Reset forgets both.
  ConsoleHealth health;
  health.Frame(false, At(5));
  health.Frame(false, At(6));
  health.Frame(false, At(7));
  health.LinkTest(false, At(3));
  EXPECT_EQ(health.Now().SilentSince(), At(3));
  health.Reset();
  EXPECT_TRUE(health.Now().Answering());
  health.Frame(false, At(8));
  EXPECT_TRUE(health.Now().Answering());  // the count started over too
}

}  // namespace
}  // namespace gateway
