/*
 * Checks ParseSiaData by flattening each code into one string, with its modifiers in the map's
 * sorted order, and comparing whole code lists with expected tables. The error cases must match
 * the exact MessageError text.
 */
#include "dc09/sia_report.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "dc09/message_error.h"

namespace gateway::dc09 {
namespace {

// A code as "CODE number ^text^ name=value ...", for comparing whole reports at a glance.
std::string Shown(const SiaCode& code) {
  // An empty number and an empty text still leave their blanks and carets, so "OP  ^^" is a code
  // with neither.
  std::string shown = code.code + " " + code.number + " ^" + code.text + "^";
  for (const auto& [name, value] : code.modifiers) shown += " " + name + "=" + value;
  return shown;
}

std::vector<std::string> CodesOf(std::string_view data) {
  std::vector<std::string> codes;
  for (const SiaCode& code : ParseSiaData(data).codes) codes.push_back(Shown(code));
  return codes;
}

TEST(ParseSiaData, ReadsElementsSeparatedOrBackToBack) {
  struct Case {
    std::string data;
    std::vector<std::string> codes;
  };
  // The cases show that a repeated 'ri' replaces the earlier value for the codes that follow it. A
  // modifier placed after a code reaches only later codes: 'pi7' reaches YT but not BR. They also
  // show a blank as a separator, data without the '#account|' prefix, and modifiers with no code
  // giving an empty list.
  const Case cases[] = {
      {"#1234|NBA5", {"BA 5 ^^"}},
      {"#1234|Nri1/BA5", {"BA 5 ^^ ri=1"}},
      {"#1234|Nri1ti03:23:23BA5", {"BA 5 ^^ ri=1 ti=03:23:23"}},
      {"#1234|Nti19:44/id3/ri02/CL3", {"CL 3 ^^ id=3 ri=02 ti=19:44"}},
      {"#1234|Nri1/BA5/ri2/FA012/OP", {"BA 5 ^^ ri=1", "FA 012 ^^ ri=2", "OP  ^^ ri=2"}},
      {"#1234|Nri1BA5BR5pi7YT", {"BA 5 ^^ ri=1", "BR 5 ^^ ri=1", "YT  ^^ pi=7 ri=1"}},
      {"#1234|NBA5^Front door^/FA^Kitchen^", {"BA 5 ^Front door^", "FA  ^Kitchen^"}},
      {"Nri1 BA5", {"BA 5 ^^ ri=1"}},
      {"#1234|Nri1/", {}},
      {"#1234|N", {}},
  };
  for (const Case& c : cases) EXPECT_EQ(CodesOf(c.data), c.codes) << c.data;
}

TEST(ParseSiaData, TakesTheDescriptionAfterTheCodes) {
  // Reading stops at "|A", so the "BA7" inside the description is not read as a code.
  const SiaReport report = ParseSiaData("#1234|Nri1/BA5/BA6|AFront door, BA7 too");
  ASSERT_EQ(report.codes.size(), 2u);
  EXPECT_EQ(report.codes[1].number, "6");
  EXPECT_EQ(report.description, "Front door, BA7 too");
}

TEST(ParseSiaData, RefusesDataThatIsNoElements) {
  struct Case {
    std::string data;
    std::string error;
  };
  // Covers a lower-case letter after a single upper-case one, a digit where an element should
  // start, an unclosed caret, '|' followed by something other than 'A', and an unprintable byte
  // shown in hex.
  const Case cases[] = {
      {"#1234|BA5", "SIA data does not start with 'N'"},
      {"#1234|", "SIA data does not start with 'N'"},
      {"#1234|NBa5", "SIA data has 'B' where an element should start"},
      {"#1234|N5BA", "SIA data has '5' where an element should start"},
      {"#1234|NBA5^open", "SIA text has no closing '^'"},
      {"#1234|NBA5|Xtext", "SIA data has '|' without the description's 'A'"},
      {"#1234|NBA5\x01", "SIA data has byte 01 where an element should start"},
  };
  for (const Case& c : cases) {
    try {
      ParseSiaData(c.data);
      ADD_FAILURE() << "no error for " << c.data;
    } catch (const MessageError& error) {
      EXPECT_EQ(error.what(), c.error) << c.data;
    }
  }
}

}  // namespace
}  // namespace gateway::dc09
