/*
 * Checks ContactIdMeaning against expected words, covering restores, openings and closings, a
 * qualifier other than E or R, an unknown code, and codes too short to carry a qualifier.
 */
#include "zorvan-journal/contact_id_names.h"

#include <gtest/gtest.h>

namespace gateway {
namespace {

TEST(ContactIdMeaningTest, NamesTheEventAndWhetherItIsARestoreOrAnOpening) {
  const struct {
    const char* code;
    const char* meaning;
  } cases[] = {
      {"E130", "burglary"},
      {"R130", "burglary restored"},
      {"130", "burglary"},
      {"E110", "fire"},
      {"E602", "periodic test report"},
      {"E401", "opening/closing by user, opening"},
      {"R401", "opening/closing by user, closing"},
      {"P401", "opening/closing by user"},
      {"E999", ""},  // not one it knows
      {"", ""},
      {"E1", ""},
      {"E13", ""},
  };
  for (const auto& each : cases) {
    // The code is streamed into the failure message, so a failing row names itself.
    EXPECT_EQ(ContactIdMeaning(each.code), each.meaning) << each.code;
  }
}

}  // namespace
}  // namespace gateway
