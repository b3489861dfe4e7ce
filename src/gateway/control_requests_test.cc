/*
 * Checks the answers to control requests against a gateway core built on test fixtures: a console
 * port on a pseudo-terminal, a recording observer, a queue dispatcher and no journal. Each test
 * asks through AnswerControlRequest, then looks at the returned text and also at the core's state
 * or the observer's recorded events. This shows that a request acts as the window's controls do,
 * and not only that it answers. The core is built from the four members declared before it, so
 * their order matters.
 */
#include "gateway/control_requests.h"

#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "fixtures/pty_pair.h"
#include "fixtures/queue_dispatcher.h"
#include "fixtures/temp_dir.h"
#include "fixtures/test_front_end.h"
#include "gateway/operator_texts.h"

namespace gateway {
namespace {

class ControlRequestsTest : public ::testing::Test {
 protected:
  // The console port is set before any request, so connect finds the pty. One test later changes
  // console_port and the next connect fails, which shows the core reads these settings when asked.
  ControlRequestsTest() { settings_.console_port = console_pty_.PortName(); }
  std::string Ask(const std::string& request) { return AnswerControlRequest(core_, request); }

  PtyPair console_pty_;
  TestSettings settings_;
  RecordingObserver observer_;
  QueueDispatcher dispatcher_;
  NoJournal journal_;
  // Declared last because members are built in declaration order, and the core is built from the
  // four above.
  Gateway core_{settings_, observer_, dispatcher_, journal_};
};

TEST_F(ControlRequestsTest, StatusAsLinesOrJson) {
  const std::string lines = Ask("status");
  // The whole text is compared, so line order and spelling are fixed; faults with no value is
  // still a line of its own.
  EXPECT_EQ(lines, "connected: no\nconsole: " + console_pty_.PortName() +
                       " 9600\nlistening: 127.0.0.1:0\nconnections: 0\nlink-test: not run\n"
                       "answering: unknown\nfaults: \npoll: none\n");
  const std::string json = Ask("status --json");
  // rfind from position 0 tests only for a prefix: the object must open with connected set to
  // false.
  EXPECT_EQ(json.rfind("{\"connected\":false,", 0), 0u) << json;
  EXPECT_NE(json.find("\"link_test\":\"not run\""), std::string::npos) << json;
  EXPECT_EQ(json.back(), '\n');
  // Extras of the front end come last.
  const std::string extended = AnswerControlRequest(
      core_, "status", [](GatewayStatus& status) { status.more.emplace_back("journal", "ok"); });
  // The front end's extras come right after the core's last line, poll.
  EXPECT_NE(extended.find("poll: none\njournal: ok\n"), std::string::npos) << extended;
}

TEST_F(ControlRequestsTest, PollArmsAndDisarmsAsTheCheckBoxDoes) {
  EXPECT_EQ(Ask("poll 0427"), "poll: 0427\n");
  EXPECT_TRUE(core_.Poll().Armed());
  EXPECT_EQ(core_.Poll().Target(), "0427");
  EXPECT_NE(Ask("status").find("poll: 0427\n"), std::string::npos);
  EXPECT_EQ(Ask("poll --off"), "poll: none\n");
  EXPECT_FALSE(core_.Poll().Armed());
  // Disarming keeps the target in the event, so the observer sees the last account together with
  // off.
  EXPECT_EQ(observer_.events,
            (std::vector<std::string>{"poll changed: on, 0427", "poll changed: off, 0427"}));

  // Three and five characters are refused with the same operator text.
  for (const char* wrong : {"poll 427", "poll 04271"}) {
    EXPECT_EQ(Ask(wrong), "error: " + std::string(kPollNeedsFourCharacters) + "\n") << wrong;
  }
  // A bare poll is not a poll request, so it falls to the unknown-request answer, and none of the
  // failed attempts arm the poll.
  EXPECT_TRUE(Ask("poll").starts_with("error: unknown request"));
  EXPECT_FALSE(core_.Poll().Armed());
  // Four Cyrillic letters are eight UTF-8 bytes yet are accepted, so the length counts characters,
  // not bytes.
  EXPECT_EQ(Ask("poll склд"), "poll: склд\n");  // any 4 characters, as the edit takes them
  EXPECT_FALSE(Ask("poll 0427").starts_with("error"));
}

TEST_F(ControlRequestsTest, ConnectAndDisconnectAsTheButtonsWithoutDialogs) {
  EXPECT_EQ(Ask("connect"), "connected\n");
  EXPECT_TRUE(core_.Connected());
  // A second connect while connected gives the same answer, and the events below show it raises no
  // second event.
  EXPECT_EQ(Ask("connect"), "connected\n");  // already
  EXPECT_EQ(Ask("disconnect"), "disconnected\n");
  EXPECT_FALSE(core_.Connected());
  EXPECT_EQ(observer_.events, (std::vector<std::string>{"connected", "disconnected"}));

  settings_.console_port = "ttyDoesNotExist9";
  const std::string refused = Ask("connect");
  // The core's own failure text is passed on unchanged after the error prefix.
  EXPECT_EQ(refused, "error: Попытка открыть несуществующий COM-порт\n");
  EXPECT_FALSE(core_.Connected());
}

TEST_F(ControlRequestsTest, ReloadReadsTheDc09AccountsFileAndSaysWhatLoaded) {
  // With no DC-09 port in the settings, reload fails before any file is read.
  EXPECT_EQ(Ask("reload"), "error: DC-09 is off: the settings give it no port\n");
  TempDir folder;
  std::ofstream(folder / "dc09-accounts.conf") << "A1B2 0427 -\nC3D4 04x8 -\n";
  settings_.dc09.port = "7000";
  settings_.dc09.accounts = (folder / "dc09-accounts.conf").string();
  // The answer is the load summary, then one skipped line for each reason.
  EXPECT_EQ(Ask("reload"), "reloaded: 1 DC-09 account from " + settings_.dc09.accounts +
                               ", 1 line skipped\nskipped: line 2: object '04x8' is not 4 decimal "
                               "digits\n");
}

TEST_F(ControlRequestsTest, AnythingElseIsAnError) {
  // Each request is close to a valid one: empty, a prefix, a wrong flag, extra words or another
  // case. Matching is exact.
  for (const char* request :
       {"", "stat", "status --xml", "connect now", "STATUS", "poll 0427 x", "reload now"}) {
    const std::string answer = Ask(request);
    EXPECT_TRUE(answer.starts_with("error: unknown request")) << request << ": " << answer;
    EXPECT_EQ(answer.back(), '\n');
  }
}

}  // namespace
}  // namespace gateway
