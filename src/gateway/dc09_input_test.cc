/*
 * Checks two things against tables of expected results. Dc09ConfigOf must turn [DC09] settings
 * into a configuration, or into a Dc09SettingsError with its exact text. Dc09AccountsLoad::Summary
 * must word the number of accounts and of skipped lines correctly.
 */
#include "gateway/dc09_input.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace gateway {
namespace {

TEST(Dc09ConfigOf, ReadsTheSettingsOrSaysWhichOneDoesNot) {
  struct Case {
    Dc09Settings settings;
    bool on;
    std::string address;
    int port;
    dc09::UnlistedAccounts unlisted;
  };
  // Each case gives the settings as port, address, accounts path and unlisted-accounts word. An
  // empty or "0" port means off, an empty address takes the listen address passed in, an empty
  // word gives accept, and a capitalised "Refuse" still reads as refuse.
  const std::vector<Case> cases = {
      {{"", "", "/a.conf", ""}, false, "", 0, dc09::UnlistedAccounts::kAccept},
      {{"0", "", "/a.conf", ""}, false, "", 0, dc09::UnlistedAccounts::kAccept},
      {{"7000", "", "/a.conf", ""}, true, "0.0.0.0", 7000, dc09::UnlistedAccounts::kAccept},
      {{"65535", "10.1.2.3", "/a.conf", "accept"},
       true,
       "10.1.2.3",
       65535,
       dc09::UnlistedAccounts::kAccept},
      {{"7000", "", "/a.conf", "Refuse"}, true, "0.0.0.0", 7000, dc09::UnlistedAccounts::kRefuse},
  };
  for (const Case& c : cases) {
    const std::optional<Dc09Config> config = Dc09ConfigOf(c.settings, "0.0.0.0");
    // ASSERT ends the test at the first case whose on/off state is wrong, streaming the port text
    // to show which case it was; an off case has nothing more to compare.
    ASSERT_EQ(config.has_value(), c.on) << c.settings.port;
    if (!config) continue;
    EXPECT_EQ(config->address, c.address);
    EXPECT_EQ(config->port, c.port);
    EXPECT_EQ(config->accounts_path, "/a.conf");
    EXPECT_EQ(config->unlisted, c.unlisted);
  }

  // A non-digit inside the number and ports outside 0-65535 are refused, as is an unknown
  // unlisted-accounts word; each pair holds the settings and the exact message expected.
  const std::vector<std::pair<Dc09Settings, std::string>> wrong = {
      {{"70o0", "", "", ""},
       "DC-09: the setting Port of [DC09] is \"70o0\", which is no port number (1-65535, or 0 "
       "for off)"},
      {{"65536", "", "", ""},
       "DC-09: the setting Port of [DC09] is \"65536\", which is no port number (1-65535, or 0 "
       "for off)"},
      {{"-1", "", "", ""},
       "DC-09: the setting Port of [DC09] is \"-1\", which is no port number (1-65535, or 0 for "
       "off)"},
      {{"7000", "", "", "maybe"},
       "DC-09: the setting UnlistedAccounts of [DC09] is \"maybe\", which is neither accept nor "
       "refuse"},
  };
  for (const auto& [settings, text] : wrong) {
    try {
      Dc09ConfigOf(settings, "0.0.0.0");
      // Reached only when nothing was thrown; an exception other than Dc09SettingsError is not
      // caught here and fails the test.
      ADD_FAILURE() << "read " << settings.port;
    } catch (const Dc09SettingsError& error) {
      EXPECT_EQ(error.what(), text);
    }
  }
}

TEST(Dc09AccountsLoad, SummarySaysHowManyFromWhereAndWhatWasSkipped) {
  Dc09AccountsLoad load;
  load.path = "/etc/zorvan-server/dc09-accounts.conf";
  load.accounts = 1;
  EXPECT_EQ(load.Summary(), "1 DC-09 account from /etc/zorvan-server/dc09-accounts.conf");
  load.accounts = 12;
  // With one line skipped, the summary gains a singular "line skipped" tail; with none skipped the
  // tail is left out, and one account stays singular.
  load.skipped = {"line 7: key is 31 hex digits, must be 32, 48 or 64"};
  EXPECT_EQ(load.Summary(),
            "12 DC-09 accounts from /etc/zorvan-server/dc09-accounts.conf, 1 line skipped");
  load.skipped.push_back("line 9: object is not 4 decimal digits");
  EXPECT_EQ(load.Summary(),
            "12 DC-09 accounts from /etc/zorvan-server/dc09-accounts.conf, 2 lines skipped");
}

}  // namespace
}  // namespace gateway
