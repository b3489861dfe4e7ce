/*
 * Tests the acceptance rule for receiver lines, the service class given to alarms, other messages
 * and junk, the account field of short texts, and the size threshold of CarriesEvent.
 */
#include "frames/receiver_message.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace gateway {
namespace {

TEST(IsAcceptableMessage, NeedsExactlyTwentyOneCharactersStartingWithFive) {
  struct Case {
    std::string buffer;
    bool acceptable;
  };
  const Case cases[] = {
      {"5010 181234E13001005\x14", true},
      {std::string("5\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0", 21), true},
      {"5010 181234E13001005", false},
      {"5010 181234E13001005\x14\x14", false},
      {"4010 181234E13001005\x14", false},
      {" 010 181234E13001005\x14", false},
      {"", false},
      {"5", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.acceptable, IsAcceptableMessage(c.buffer)) << '"' << c.buffer << '"';
  }
}

TEST(ServiceClassOf, AlarmsFirstThenMessagesThenTheRest) {
  struct Case {
    std::string buffer;
    ServiceClass expected;
  };
  // The line digit and the account play no part in the class. A lower-case 'e', a code outside 100
  // to 199, or a letter among the code digits makes a message rather than an alarm.
  const std::vector<Case> cases = {
      {"5010 181234E13001005\x14", ServiceClass::kAlarm},    // burglary
      {"5010 181234E10001005\x14", ServiceClass::kAlarm},    // medical, the first alarm code
      {"5010 181234E19901005\x14", ServiceClass::kAlarm},    // the last
      {"5011 181234E11001005\x14", ServiceClass::kAlarm},    // fire, any line digit
      {"5010 181234R13001005\x14", ServiceClass::kMessage},  // its restore
      {"5010 181234E20001005\x14", ServiceClass::kMessage},  // a supervisory code
      {"5010 181234E09901005\x14", ServiceClass::kMessage},
      {"5010 181234E60201000\x14", ServiceClass::kMessage},  // periodic test
      {"5010 181234E40101003\x14", ServiceClass::kMessage},  // opening
      {"5010 181234e13001005\x14", ServiceClass::kMessage},  // qualifiers are upper case
      {"5010 181234E1A001005\x14", ServiceClass::kMessage},  // no code at all
      {"5010 18A234E13001005\x14", ServiceClass::kAlarm},    // fails later, in translation
      {"", ServiceClass::kNotAMessage},                      // a closing peer's read
      {"5010 181234E13001005", ServiceClass::kNotAMessage},  // 20 characters
      {"4010 181234E13001005\x14", ServiceClass::kNotAMessage},
      {std::string(42, '5'), ServiceClass::kNotAMessage},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ServiceClassOf(c.buffer), c.expected) << c.buffer;
  }
}

TEST(AccountOf, TakesCharactersEightToElevenOrWhatIsThereOfThem) {
  EXPECT_EQ("1234", AccountOf("5010 181234E13001005\x14"));
  EXPECT_EQ("12A4", AccountOf("5010 1812A4E13001005\x14"));
  // A short text gives what is left of the field: "5010 1812" has two characters from the eighth
  // on, and "5010" has none.
  EXPECT_EQ("12", AccountOf("5010 1812"));
  EXPECT_EQ("", AccountOf("5010"));
}

TEST(CarriesEvent, OnlyFramesLongerThanSevenBytes) {
  // Only the size decides: seven bytes are refused and eight accepted, whatever their contents.
  EXPECT_FALSE(CarriesEvent({0x1E, 0x04, 0x02, 0xD1, 0x04, 0x01, 0x87}));
  EXPECT_TRUE(CarriesEvent({0x1E, 0x05, 0x02, 0xD1, 0x04, 0x01, 0x68, 0x9F}));
}

}  // namespace
}  // namespace gateway
