/*
 * Checks that every channel and outcome has a non-empty name, that no two names are alike, and
 * that parsing a name gives back the same value.
 */
#include "journal/event_record.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

namespace gateway {
namespace {

TEST(EventRecord, EveryChannelAndOutcomeHasItsOwnNameBothWays) {
  std::set<std::string> names;
  // Walks every value from 0 up to the last enumerator, so the enumerators are taken to run
  // without gaps.
  for (int value = 0; value <= static_cast<int>(Channel::kDc09); ++value) {
    const auto channel = static_cast<Channel>(value);
    const std::string name(ChannelName(channel));
    EXPECT_FALSE(name.empty());
    // One set for both enums, so a channel and an outcome cannot share a name either.
    EXPECT_TRUE(names.insert(name).second) << name;
    EXPECT_EQ(ParseChannel(name), channel);
  }
  for (int value = 0; value <= static_cast<int>(Outcome::kAccountsLoaded); ++value) {
    const auto outcome = static_cast<Outcome>(value);
    const std::string name(OutcomeName(outcome));
    EXPECT_FALSE(name.empty());
    EXPECT_TRUE(names.insert(name).second) << name;
    EXPECT_EQ(ParseOutcome(name), outcome);
  }
  // Names the parsers must refuse.
  EXPECT_EQ(ParseOutcome("acked"), std::nullopt);
  EXPECT_EQ(ParseChannel("Network"), std::nullopt);
  EXPECT_EQ(OutcomeName(Outcome::kUntranslatedAcknowledged), "untranslated-acknowledged");
  EXPECT_EQ(ChannelName(Channel::kLinkTest), "link-test");
}

}  // namespace
}  // namespace gateway
