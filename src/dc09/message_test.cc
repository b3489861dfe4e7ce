/*
 * Checks the DC-09 body parsers against tables of cases. ParseHead must keep each head field
 * exactly as received and say where the content starts. ParseContent must split the data, the
 * extended blocks and the timestamp. EventPart must strip the '#account|' prefix. Each failure
 * case must throw a MessageError whose text matches exactly, so the wording of those messages is
 * also fixed by these tests.
 */
#include "dc09/message.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "dc09/message_error.h"

namespace gateway::dc09 {
namespace {

TEST(ParseHead, KeepsTheFieldsAsReceived) {
  struct Case {
    std::string body;
    std::string id;
    bool encrypted;
    std::string seq;
    std::optional<std::string> receiver;
    std::optional<std::string> line;
    std::string account;
    std::string content;  // what follows the account's '['
  };
  // The cases cover both optional fields present, each one absent alone, and both absent. They
  // also cover an encrypted '*' ID whose mixed-case receiver and account are at their longest (6
  // and 16 digits), and a body that ends right after the '['.
  const Case cases[] = {
      {"\"ADM-CID\"0001R1L0#1234[#1234|1130 01 005]", "ADM-CID", false, "0001", "1", "0", "1234",
       "#1234|1130 01 005]"},
      {"\"*SIA-DCS\"9999R00abcFL00C#0000abcdef012345[0A1B", "SIA-DCS", true, "9999", "00abcF",
       "00C", "0000abcdef012345", "0A1B"},
      {"\"NULL\"0000L0#123[]", "NULL", false, "0000", std::nullopt, "0", "123", "]"},
      {"\"NULL\"0000R5#abc[]", "NULL", false, "0000", "5", std::nullopt, "abc", "]"},
      {"\"NULL\"0000#1234[]", "NULL", false, "0000", std::nullopt, std::nullopt, "1234", "]"},
      {"\"XYZ\"0000#1234[", "XYZ", false, "0000", std::nullopt, std::nullopt, "1234", ""},
  };
  for (const Case& c : cases) {
    const MessageHead head = ParseHead(c.body);
    EXPECT_EQ(head.id, c.id) << c.body;
    EXPECT_EQ(head.encrypted, c.encrypted) << c.body;
    EXPECT_EQ(head.seq, c.seq) << c.body;
    EXPECT_EQ(head.receiver, c.receiver) << c.body;
    EXPECT_EQ(head.line, c.line) << c.body;
    EXPECT_EQ(head.account, c.account) << c.body;
    // content_at must point just past the '[', so substr gives an empty string when the body ends
    // there.
    EXPECT_EQ(c.body.substr(head.content_at), c.content) << c.body;
  }
}

TEST(ParseHead, SaysWhatIsWrong) {
  struct Case {
    std::string body;
    std::string error;
  };
  // Each case breaks one rule at its boundary: 3 or non-decimal sequence digits, 0 or 7 receiver
  // digits, 2 or 17 account digits, a blank before '#', and a missing '[' after the account.
  const Case cases[] = {
      {"NULL\"0001#1234[]", "the body does not start with '\"'"},
      {"\"NULL0001#1234[]", "the ID has no closing '\"'"},
      {"\"*\"0001#1234[]", "the ID is empty"},
      {"\"NULL\"001#1234[]", "the sequence is not 4 decimal digits"},
      {"\"NULL\"00A1#1234[]", "the sequence is not 4 decimal digits"},
      {"\"NULL\"0001R#1234[]", "the receiver is not 1 to 6 hex digits"},
      {"\"NULL\"0001R1234567#1234[]", "the receiver is not 1 to 6 hex digits"},
      {"\"NULL\"0001R1LX#1234[]", "the line prefix is not 1 to 6 hex digits"},
      {"\"NULL\"0001R1L0 #1234[]", "no '#' before the account"},
      {"\"NULL\"0001#12[]", "the account is not 3 to 16 hex digits"},
      {"\"NULL\"0001#12345678901234567[]", "the account is not 3 to 16 hex digits"},
      {"\"NULL\"0001#1234]", "no '[' after the account"},
      {"\"NULL\"0001#1234", "no '[' after the account"},
  };
  for (const Case& c : cases) {
    try {
      ParseHead(c.body);
      // Reached only when ParseHead returns, so a case that parses counts as a failure instead of
      // passing silently.
      ADD_FAILURE() << "no error for " << c.body;
    } catch (const MessageError& error) {
      EXPECT_EQ(error.what(), c.error) << c.body;
    }
  }
}

TEST(ParseContent, ReadsDataExtendedDataAndTimestamp) {
  const MessageContent content =
      ParseContent("#1234|Nri1/BA5][X030E12345][Y52N12345][Zanything]_23:59:59,12-31-2024");
  EXPECT_EQ(content.data, "#1234|Nri1/BA5");
  EXPECT_EQ(content.extended, (std::vector<std::string>{"X030E12345", "Y52N12345", "Zanything"}));
  EXPECT_EQ(content.timestamp, "23:59:59,12-31-2024");

  // A lone ']' is the smallest valid content: empty data, no extended blocks, no timestamp.
  const MessageContent bare = ParseContent("]");
  EXPECT_EQ(bare.data, "");
  EXPECT_TRUE(bare.extended.empty());
  EXPECT_FALSE(bare.timestamp);
}

TEST(ParseContent, SaysWhatIsWrong) {
  struct Case {
    std::string text;
    std::string error;
  };
  // February 30 fails the date check, not only the shape. Any bytes after the timestamp, even a
  // well-formed '[X1]', are refused, so the timestamp must come last. Unprintable bytes show in
  // hex.
  const Case cases[] = {
      {"#1234|1130 01 005", "the data has no closing ']'"},
      {"]_12:00:00,02-30-2024", "the timestamp is not HH:MM:SS,MM-DD-YYYY"},
      {"]_12:00:00,01-01-2024x", "the timestamp is not HH:MM:SS,MM-DD-YYYY"},
      {"][X12", "an extended-data block has no closing ']'"},
      {"] ", "' ' after the data"},
      {"]\r", "byte 0D after the data"},
      {"]_12:00:00,01-01-2024[X1]", "the timestamp is not HH:MM:SS,MM-DD-YYYY"},
  };
  for (const Case& c : cases) {
    try {
      ParseContent(c.text);
      ADD_FAILURE() << "no error for " << c.text;
    } catch (const MessageError& error) {
      EXPECT_EQ(error.what(), c.error) << c.text;
    }
  }
}

TEST(EventPart, IsWhatFollowsTheDatasAccount) {
  EXPECT_EQ(EventPart("#1234|1130 01 005"), "1130 01 005");
  // Only the first '|' ends the account; later bars stay in the event part.
  EXPECT_EQ(EventPart("#1234|Nri1/BA5|Afront door"), "Nri1/BA5|Afront door");
  // Without a leading '#' there is no account prefix, so the whole data comes back.
  EXPECT_EQ(EventPart("Nri1/BA5"), "Nri1/BA5");
  // A '#' whose account is not closed by '|' is an error, not event data.
  EXPECT_THROW(EventPart("#1234 1130 01 005"), MessageError);
}

}  // namespace
}  // namespace gateway::dc09
