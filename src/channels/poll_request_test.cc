/*
 * Tests PollRequest on several points: which account and arming state let ConsumeIfMatches
 * succeed, that success disarms until the next Arm, and that the callback runs on the consuming
 * thread outside the lock. It also checks that concurrent consumers of one arming yield one
 * winner, and that a throwing send restores the arming unless the operator armed or disarmed
 * meanwhile.
 */
#include "channels/poll_request.h"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <stdexcept>
#include <thread>
#include <vector>

namespace gateway {
namespace {

// A poll reply that reaches its communicator.
const std::function<void()> kSent = [] {};

TEST(PollRequestTest, MatchesOnlyAnArmedRequestForTheCurrentTarget) {
  struct Case {
    const char* name;
    void (*prepare)(PollRequest&);
    const char* account;
    bool consumed;
  };
  // The shorter-account case shows matching is whole-string equality, not a prefix: "042" against
  // target "0427" fails.
  const Case kCases[] = {
      {"never armed", [](PollRequest& r) { r.SetTarget("0427"); }, "0427", false},
      {"armed, same account", [](PollRequest& r) { r.Arm("0427"); }, "0427", true},
      {"armed, other account", [](PollRequest& r) { r.Arm("0427"); }, "1234", false},
      {"armed, shorter account", [](PollRequest& r) { r.Arm("0427"); }, "042", false},
      {"edit changed while armed",
       [](PollRequest& r) {
         r.Arm("0427");
         // SetTarget changes the compared text without disarming, so the new account matches and
         // the old one no longer does.
         r.SetTarget("1234");
       },
       "1234", true},
      {"old target after the edit changed",
       [](PollRequest& r) {
         r.Arm("0427");
         r.SetTarget("1234");
       },
       "0427", false},
      {"disarmed",
       [](PollRequest& r) {
         r.Arm("0427");
         r.Disarm();
       },
       "0427", false},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    PollRequest request;
    int callbacks = 0;
    request.SetOnConsumed([&](const std::string&) { ++callbacks; });
    c.prepare(request);
    // Recorded before the call so one expectation covers every case: a consumed request ends
    // unarmed, and any other keeps the state it had.
    const bool was_armed = request.Armed();
    EXPECT_EQ(request.ConsumeIfMatches(c.account, kSent), c.consumed);
    EXPECT_EQ(callbacks, c.consumed ? 1 : 0);
    EXPECT_EQ(request.Armed(), was_armed && !c.consumed);
  }
}

TEST(PollRequestTest, IsConsumedOnceAndCanBeArmedAgain) {
  PollRequest request;
  int callbacks = 0;
  request.SetOnConsumed([&](const std::string&) { ++callbacks; });
  request.Arm("0427");
  EXPECT_TRUE(request.ConsumeIfMatches("0427", kSent));
  EXPECT_FALSE(request.ConsumeIfMatches("0427", kSent));
  EXPECT_EQ(callbacks, 1);
  EXPECT_EQ(request.Target(), "0427");  // the edit is emptied by the window, not here

  // Only a fresh Arm makes it consumable again; the second success raises the callback count to 2.
  request.Arm("0427");
  EXPECT_TRUE(request.ConsumeIfMatches("0427", kSent));
  EXPECT_EQ(callbacks, 2);
}

TEST(PollRequestTest, CallbackRunsOnTheConsumingThreadOutsideTheLock) {
  PollRequest request;
  std::thread::id callback_thread;
  bool armed_inside = true;
  std::string consumed_by;
  request.SetOnConsumed([&](const std::string& account) {
    callback_thread = std::this_thread::get_id();
    armed_inside = request.Armed();  // would deadlock if the lock were still held
    request.SetTarget("");  // the operator types on: the account that consumed it stays told
    consumed_by = account;
  });
  request.Arm("0427");
  std::thread::id consumer;
  // A separate thread, joined before the checks, so its id can be compared with the callback's and
  // the callback's writes are visible here.
  std::thread([&] {
    consumer = std::this_thread::get_id();
    EXPECT_TRUE(request.ConsumeIfMatches("0427", kSent));
  }).join();
  EXPECT_EQ(callback_thread, consumer);
  EXPECT_FALSE(armed_inside);
  EXPECT_EQ(request.Target(), "");
  EXPECT_EQ(consumed_by, "0427");
}

TEST(PollRequestTest, OfManyConnectionsRacingExactlyOneConsumes) {
  constexpr int kThreads = 8;
  constexpr int kRounds = 200;
  PollRequest request;
  std::atomic<int> callbacks{0};
  request.SetOnConsumed([&](const std::string&) { ++callbacks; });
  for (int round = 0; round < kRounds; ++round) {
    // Each round re-arms, so exactly one of the eight threads should win; over 200 rounds the
    // callback count must equal the round count.
    request.Arm("0427");
    std::atomic<int> consumed{0};
    std::atomic<bool> go{false};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
      threads.emplace_back([&] {
        while (!go) std::this_thread::yield();
        // All threads spin on go before calling, so that their calls overlap as closely as
        // possible.
        if (request.ConsumeIfMatches("0427", kSent)) ++consumed;
      });
    }
    go = true;
    for (std::thread& thread : threads) thread.join();
    ASSERT_EQ(consumed, 1) << "round " << round;
  }
  EXPECT_EQ(callbacks, kRounds);
}

// The request is the operator's: a poll reply that never reached the communicator has polled
// nothing, so the request stays for the object's next message.
TEST(PollRequestTest, PollReplyThatCannotBeSentLeavesTheRequestArmed) {
  // Throws as a failed socket write would, so ConsumeIfMatches must re-arm and rethrow.
  const auto failed_send = [] { throw std::runtime_error("Socket error on send"); };
  struct Case {
    const char* name;
    std::function<void(PollRequest&)> operator_meanwhile;
    bool armed_after;
    const char* target_after;
  };
  // The "armed for another" case bumps the change counter, so the undo is skipped, yet the request
  // ends armed because the operator's Arm set it with the new target.
  const Case kCases[] = {
      {"untouched", [](PollRequest&) {}, true, "0427"},
      {"disarmed meanwhile", [](PollRequest& r) { r.Disarm(); }, false, "0427"},
      {"armed for another", [](PollRequest& r) { r.Arm("1234"); }, true, "1234"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    PollRequest request;
    int callbacks = 0;
    request.SetOnConsumed([&](const std::string&) { ++callbacks; });
    request.Arm("0427");
    EXPECT_THROW(request.ConsumeIfMatches("0427",
                                          [&] {
                                            // Nobody else takes it while the reply is on its way.
                                            EXPECT_FALSE(request.ConsumeIfMatches("0427", kSent));
                                            // Runs while the request is taken and before the
                                            // throw, so an Arm or Disarm here changes the counter
                                            // the undo compares against.
                                            c.operator_meanwhile(request);
                                            failed_send();
                                          }),
                 std::runtime_error);
    EXPECT_EQ(callbacks, 0);
    EXPECT_EQ(request.Armed(), c.armed_after);
    EXPECT_EQ(request.Target(), c.target_after);
  }
}

}  // namespace
}  // namespace gateway
