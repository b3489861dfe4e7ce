/*
 * Tests ParseAdmCid, which reads an ADM-CID data block into a ContactIdEvent (qualifier letter,
 * event, partition, zone), and ContactIdLine, which writes that event as a fixed-width receiver
 * line for an object; each refused block's error text is compared word for word.
 */
#include "dc09/contact_id_event.h"

#include <gtest/gtest.h>

#include <string>

#include "dc09/message_error.h"

namespace gateway::dc09 {
namespace {

TEST(ParseAdmCid, ReadsQualifierEventPartitionAndZone) {
  struct Case {
    std::string data;
    ContactIdEvent event;
  };
  // Qualifier 1 gives 'E', 3 gives 'R' and 6 gives 'P'. The account after '#' may be any length or
  // absent, and the spaces between event, partition and zone may be left out, as in 113001005.
  const Case cases[] = {
      {"#1234|1130 01 005", {'E', 130, 1, 5}},  {"#1234|3130 01 005", {'R', 130, 1, 5}},
      {"#1234|6401 02 017", {'P', 401, 2, 17}}, {"#ABCDEF|1602 00 000", {'E', 602, 0, 0}},
      {"1110 99 999", {'E', 110, 99, 999}},     {"#1234|113001005", {'E', 130, 1, 5}},
  };
  for (const Case& c : cases) EXPECT_EQ(ParseAdmCid(c.data), c.event) << c.data;
}

TEST(ParseAdmCid, RefusesOtherData) {
  struct Case {
    std::string data;
    std::string error;
  };
  // Only a wrong qualifier gets its own message; a wrong width, a letter, a leading space or
  // misplaced spaces all share one. A '#' with no '|' after it is its own error.
  const Case cases[] = {
      {"#1234|2130 01 005", "ADM-CID qualifier '2' is not 1, 3 or 6"},
      {"#1234|1130 01 05", "ADM-CID data is not QEEE GG ZZZ"},
      {"#1234|1130 01 0055", "ADM-CID data is not QEEE GG ZZZ"},
      {"#1234|11A0 01 005", "ADM-CID data is not QEEE GG ZZZ"},
      {"#1234| 1130 01 005", "ADM-CID data is not QEEE GG ZZZ"},
      {"#1234|113 001 005", "ADM-CID data is not QEEE GG ZZZ"},
      {"", "ADM-CID data is not QEEE GG ZZZ"},
      {"#1234", "no '|' after the data's account"},
  };
  for (const Case& c : cases) {
    try {
      ParseAdmCid(c.data);
      ADD_FAILURE() << "no error for " << c.data;
    } catch (const MessageError& error) {
      EXPECT_EQ(error.what(), c.error) << c.data;
    }
  }
}

TEST(ContactIdLine, WritesTheReceiverLineOfTheGatewaysCommunicators) {
  EXPECT_EQ(ContactIdLine("1234", {'E', 130, 1, 5}), "5010 181234E13001005\x14");
  EXPECT_EQ(ContactIdLine("0007", {'R', 401, 12, 999}), "5010 180007R40112999\x14");
  EXPECT_EQ(ContactIdLine("0007", {'P', 1, 0, 0}), "5010 180007P00100000\x14");
  // A partition above 99 or a zone above 999 is written as 99 and 999, so the line keeps its 21
  // bytes.
  EXPECT_EQ(ContactIdLine("0007", {'E', 130, 100, 1000}), "5010 180007E13099999\x14");
  EXPECT_EQ(ContactIdLine("1234", {'E', 130, 1, 5}).size(), 21u);
}

}  // namespace
}  // namespace gateway::dc09
