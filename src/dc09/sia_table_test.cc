/*
 * Checks the SIA table and its translation into Contact ID events through table-driven cases. One
 * test looks each code up and compares its qualifier and event. The other builds SiaCode values
 * with the Code helper and compares what ContactIdOf returns, including the clamps to 999 and 99
 * and the nullopt of a code without a row.
 */
#include "dc09/sia_table.h"

#include <gtest/gtest.h>

#include <string>

namespace gateway::dc09 {
namespace {

TEST(SiaTable, HoldsTheRowsTheStationRelies) {
  struct Case {
    const char* code;
    char qualifier;
    int event;
  };
  const Case cases[] = {
      {"BA", 'E', 130}, {"BR", 'R', 130}, {"BB", 'E', 573}, {"BU", 'R', 573}, {"FA", 'E', 110},
      {"FR", 'R', 110}, {"PA", 'E', 120}, {"PR", 'R', 120}, {"HA", 'E', 122}, {"HR", 'R', 122},
      {"MA", 'E', 100}, {"MR", 'R', 100}, {"TA", 'E', 137}, {"TR", 'R', 137}, {"AT", 'E', 301},
      {"AR", 'R', 301}, {"YT", 'E', 302}, {"YR", 'R', 302}, {"OP", 'E', 401}, {"CL", 'R', 401},
      {"OA", 'E', 403}, {"CA", 'R', 403}, {"RP", 'E', 602}, {"RX", 'E', 601}, {"JA", 'E', 461},
      {"GA", 'E', 151}, {"GR", 'R', 151}, {"WA", 'E', 154}, {"WR", 'R', 154},
  };
  for (const Case& c : cases) {
    const SiaRow* row = FindSiaRow(c.code);
    ASSERT_NE(row, nullptr) << c.code;
    EXPECT_EQ(row->qualifier, c.qualifier) << c.code;
    EXPECT_EQ(row->event, c.event) << c.code;
  }
  // Lookups are exact: an unknown code and the lower-case spelling of a known one both find no
  // row.
  EXPECT_EQ(FindSiaRow("XX"), nullptr);
  EXPECT_EQ(FindSiaRow("ba"), nullptr);
}

// Builds a SiaCode with its third field left empty, from a code, a number and the modifiers `ri`
// and `id`.
SiaCode Code(std::string code, std::string number,
             std::map<std::string, std::string, std::less<>> modifiers = {}) {
  return SiaCode{std::move(code), std::move(number), "", std::move(modifiers)};
}

TEST(ContactIdOf, TakesAreaAsPartitionAndNumberAsZoneOrUser) {
  struct Case {
    const char* name;
    SiaCode code;
    std::optional<ContactIdEvent> event;
  };
  // "1234" is longer than the three-digit zone, so it becomes 999, and ri "100" becomes partition
  // 99. "0000000005" still reads as 5 because the value is checked, not the length. `id` fills the
  // number only for a user code such as OP, never for the zone code BA.
  const Case cases[] = {
      {"zone and area", Code("BA", "5", {{"ri", "1"}}), ContactIdEvent{'E', 130, 1, 5}},
      {"no area", Code("FR", "012"), ContactIdEvent{'R', 110, 0, 12}},
      {"no number", Code("AT", ""), ContactIdEvent{'E', 301, 0, 0}},
      {"user in the number", Code("CL", "7", {{"id", "9"}, {"ri", "02"}}),
       ContactIdEvent{'R', 401, 2, 7}},
      {"user from id", Code("OP", "", {{"id", "9"}}), ContactIdEvent{'E', 401, 0, 9}},
      {"id is no zone", Code("BA", "", {{"id", "9"}}), ContactIdEvent{'E', 130, 0, 0}},
      {"area not decimal", Code("BA", "5", {{"ri", "x"}}), ContactIdEvent{'E', 130, 0, 5}},
      {"beyond the fields", Code("BA", "1234", {{"ri", "100"}}), ContactIdEvent{'E', 130, 99, 999}},
      {"long leading zeros", Code("BA", "0000000005", {{"ri", "0001"}}),
       ContactIdEvent{'E', 130, 1, 5}},
      {"far beyond", Code("BA", "99999999999999999999"), ContactIdEvent{'E', 130, 0, 999}},
      {"no row", Code("XX", "1"), std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(ContactIdOf(c.code), c.event) << c.name;
}

}  // namespace
}  // namespace gateway::dc09
