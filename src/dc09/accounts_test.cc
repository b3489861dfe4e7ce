/*
 * Tests ParseAccounts on two texts. In the first every line loads, and the test checks each loaded
 * account's fields and options. In the second most lines break one rule each, and the test
 * compares the exact error texts, with their line numbers, and which accounts survive.
 */
#include "dc09/accounts.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace gateway::dc09 {
namespace {

// The text covers a comment line, a blank line, leading blanks and a tab, a trailing comment, a CR
// LF ending, a last line with no '\n', a lower-case account, and all three key lengths.
TEST(ParseAccounts, ReadsAccountsOptionsAndComments) {
  const AccountsFile file = ParseAccounts(
      "# station accounts\n"
      "\n"
      "1234 1234 -\n"
      "  abcdef\t0042   000102030405060708090a0b0c0d0e0f  plain-allowed # the hub at the gate\n"
      "0123456789ABCDEF 0043 000102030405060708090A0B0C0D0E0F1011121314151617 timestamps=off\r\n"
      "5678 0044 000102030405060708090A0B0C0D0E0F101112131415161718191A1B1C1D1E1F "
      "timestamps=local crc-includes-cr\n"
      "9999 0045 -");
  EXPECT_TRUE(file.errors.empty());
  ASSERT_EQ(file.accounts.size(), 5u);

  const Account* plain = file.accounts.Find("1234");
  ASSERT_NE(plain, nullptr);
  EXPECT_EQ(plain->object, "1234");
  EXPECT_FALSE(plain->key);
  EXPECT_FALSE(plain->plain_allowed);
  EXPECT_EQ(plain->timestamps, TimestampCheck::kUtc);
  EXPECT_FALSE(plain->crc_includes_cr);

  // The lookup uses upper case although the file wrote "abcdef". The stored account keeps the case
  // it was written in.
  const Account* gate = file.accounts.Find("ABCDEF");
  ASSERT_NE(gate, nullptr);
  EXPECT_EQ(gate->account, "abcdef");
  EXPECT_EQ(gate->object, "0042");
  // 32 hex digits decode to 16 bytes, which is 128 bits. In the same way 48 digits give 192 bits
  // and 64 digits give 256 bits below.
  EXPECT_EQ(gate->key->Bits(), 128);
  EXPECT_TRUE(gate->plain_allowed);
  EXPECT_EQ(gate->line_number, 4);

  const Account* long_account = file.accounts.Find("0123456789abcdef");
  ASSERT_NE(long_account, nullptr);
  EXPECT_EQ(long_account->key->Bits(), 192);
  EXPECT_EQ(long_account->timestamps, TimestampCheck::kOff);

  const Account* local = file.accounts.Find("5678");
  ASSERT_NE(local, nullptr);
  EXPECT_EQ(local->key->Bits(), 256);
  EXPECT_EQ(local->timestamps, TimestampCheck::kLocal);
  EXPECT_TRUE(local->crc_includes_cr);

  EXPECT_NE(file.accounts.Find("9999"), nullptr);
  EXPECT_EQ(file.accounts.Find("4321"), nullptr);
}

TEST(ParseAccounts, SkipsLinesThatDoNotParseSayingWhereAndWhy) {
  const AccountsFile file = ParseAccounts(
      "1234 1234 -\n"
      "12 0001 -\n"
      "12345678901234567 0001 -\n"
      "12G4 0001 -\n"
      "2001 001 -\n"
      "2002 00A1 -\n"
      "2003 0001 000102030405060708090A0B0C0D0E0\n"
      "2004 0001 000102030405060708090A0B0C0D0E0F10\n"
      "2005 0001 000102030405060708090A0B0C0D0E0X\n"
      "2006 0001 - plain\n"
      "2007 0001 - timestamps=off timestamps=local\n"
      "2008 0001\n"
      "2009\n"
      "1234 0002 -\n"
      "ABCD 0003 -\n"
      "abcd 0004 -   # the same account in lower case\n"
      "2010 0005 - timestamps=utc\n"
      "2011 0006 -\n");
  const std::vector<std::string> expected = {
      "line 2: account '12' is not 3 to 16 hex digits",
      "line 3: account '12345678901234567' is not 3 to 16 hex digits",
      "line 4: account '12G4' is not 3 to 16 hex digits",
      "line 5: object '001' is not 4 decimal digits",
      "line 6: object '00A1' is not 4 decimal digits",
      "line 7: key is 31 hex digits, must be 32, 48 or 64",
      "line 8: key is 34 hex digits, must be 32, 48 or 64",
      "line 9: key is not hex digits (or '-' for none)",
      "line 10: unknown option 'plain'",
      "line 11: timestamps given twice",
      "line 12: needs ACCOUNT OBJECT KEY, has 2 fields",
      "line 13: needs ACCOUNT OBJECT KEY, has 1 field",
      "line 14: account 1234 is already on line 1",
      "line 16: account abcd is already on line 15",
      "line 17: unknown option 'timestamps=utc'",
  };
  EXPECT_EQ(file.errors, expected);
  EXPECT_EQ(file.accounts.size(), 3u);
  EXPECT_EQ(file.accounts.Find("1234")->object, "1234");
  EXPECT_EQ(file.accounts.Find("abcd")->object, "0003");
  EXPECT_NE(file.accounts.Find("2011"), nullptr);
}

}  // namespace
}  // namespace gateway::dc09
