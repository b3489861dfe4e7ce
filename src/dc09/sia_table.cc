/*
 * Maps two-letter SIA codes to Contact ID events through one constant table that is searched in
 * order, with a compile-time check that no code appears twice. ContactIdOf takes the qualifier and
 * the event from the row and the partition from the 'ri' modifier, clamped to 99. The zone comes
 * from the code's number, clamped to 999; user-numbered rows fall back to the 'id' modifier when
 * the number is empty. Codes missing from the table give no event.
 */
#include "dc09/sia_table.h"

#include <algorithm>

#include "dc09/hex.h"

namespace gateway::dc09 {

namespace {

constexpr SiaNumber kZone = SiaNumber::kZone;
constexpr SiaNumber kUser = SiaNumber::kUser;

// By family; within one, alarm, restoral, alarm restore, bypass, unbypass, trouble, trouble
// restore. Bypasses of 24-hour zones (panic, holdup, medical, gas, water, heat, freeze,
// emergency) share Contact ID's 572, fire and sprinkler 571, burglary 573.
constexpr SiaRow kRows[] = {
    // Burglary
    {"BA", 'E', 130, kZone},
    {"BR", 'R', 130, kZone},
    {"BH", 'R', 130, kZone},
    {"BB", 'E', 573, kZone},
    {"BU", 'R', 573, kZone},
    {"BT", 'E', 380, kZone},
    {"BJ", 'R', 380, kZone},
    {"BV", 'E', 139, kZone},
    {"BC", 'E', 406, kUser},
    // Fire
    {"FA", 'E', 110, kZone},
    {"FR", 'R', 110, kZone},
    {"FH", 'R', 110, kZone},
    {"FB", 'E', 571, kZone},
    {"FU", 'R', 571, kZone},
    {"FT", 'E', 373, kZone},
    {"FJ", 'R', 373, kZone},
    {"FS", 'E', 200, kZone},
    {"FV", 'R', 200, kZone},
    // Sprinkler (water flow)
    {"SA", 'E', 113, kZone},
    {"SR", 'R', 113, kZone},
    {"SH", 'R', 113, kZone},
    {"SB", 'E', 571, kZone},
    {"SU", 'R', 571, kZone},
    // Panic
    {"PA", 'E', 120, kZone},
    {"PR", 'R', 120, kZone},
    {"PH", 'R', 120, kZone},
    {"PB", 'E', 572, kZone},
    {"PU", 'R', 572, kZone},
    // Holdup
    {"HA", 'E', 122, kZone},
    {"HR", 'R', 122, kZone},
    {"HH", 'R', 122, kZone},
    {"HB", 'E', 572, kZone},
    {"HU", 'R', 572, kZone},
    // Medical
    {"MA", 'E', 100, kZone},
    {"MR", 'R', 100, kZone},
    {"MH", 'R', 100, kZone},
    {"MB", 'E', 572, kZone},
    {"MU", 'R', 572, kZone},
    // Emergency
    {"QA", 'E', 101, kZone},
    {"QR", 'R', 101, kZone},
    {"QH", 'R', 101, kZone},
    {"QB", 'E', 572, kZone},
    {"QU", 'R', 572, kZone},
    // Gas
    {"GA", 'E', 151, kZone},
    {"GR", 'R', 151, kZone},
    {"GH", 'R', 151, kZone},
    {"GB", 'E', 572, kZone},
    {"GU", 'R', 572, kZone},
    // Water
    {"WA", 'E', 154, kZone},
    {"WR", 'R', 154, kZone},
    {"WH", 'R', 154, kZone},
    {"WB", 'E', 572, kZone},
    {"WU", 'R', 572, kZone},
    // Heat (high temperature)
    {"KA", 'E', 158, kZone},
    {"KR", 'R', 158, kZone},
    {"KH", 'R', 158, kZone},
    {"KB", 'E', 572, kZone},
    {"KU", 'R', 572, kZone},
    // Freeze (low temperature)
    {"ZA", 'E', 159, kZone},
    {"ZR", 'R', 159, kZone},
    {"ZH", 'R', 159, kZone},
    {"ZB", 'E', 572, kZone},
    {"ZU", 'R', 572, kZone},
    // Tamper
    {"TA", 'E', 137, kZone},
    {"TR", 'R', 137, kZone},
    // Power and system trouble
    {"AT", 'E', 301, kZone},
    {"AR", 'R', 301, kZone},
    {"YT", 'E', 302, kZone},
    {"YR", 'R', 302, kZone},
    {"YM", 'E', 311, kZone},
    {"RR", 'E', 305, kZone},
    {"ET", 'E', 333, kZone},
    {"ER", 'R', 333, kZone},
    {"XQ", 'E', 344, kZone},
    {"XH", 'R', 344, kZone},
    {"XT", 'E', 384, kZone},
    {"XR", 'R', 384, kZone},
    // Communication
    {"LT", 'E', 351, kZone},
    {"LR", 'R', 351, kZone},
    {"YC", 'E', 354, kZone},
    {"YK", 'R', 354, kZone},
    // Openings and closings
    {"OP", 'E', 401, kUser},
    {"CL", 'R', 401, kUser},
    {"OG", 'E', 402, kZone},
    {"CG", 'R', 402, kZone},
    {"OA", 'E', 403, kUser},
    {"CA", 'R', 403, kUser},
    {"OC", 'E', 406, kUser},
    {"OQ", 'E', 407, kUser},
    {"CQ", 'R', 407, kUser},
    {"OS", 'E', 409, kZone},
    {"CS", 'R', 409, kZone},
    {"OI", 'E', 453, kZone},
    {"CI", 'E', 454, kZone},
    {"CR", 'E', 459, kUser},
    // Access and programming
    {"JA", 'E', 461, kZone},
    {"JT", 'E', 625, kZone},
    {"JD", 'E', 625, kZone},
    {"LB", 'E', 627, kZone},
    {"LX", 'E', 628, kZone},
    // Tests
    {"RX", 'E', 601, kZone},
    {"RP", 'E', 602, kZone},
    {"RY", 'E', 608, kZone},
};

// Compares every pair of rows at compile time. With the static_assert below, a duplicated code
// stops the build, so FindSiaRow's first match is the only match.
constexpr bool CodesAreUnique() {
  for (std::size_t i = 0; i < std::size(kRows); ++i) {
    for (std::size_t j = i + 1; j < std::size(kRows); ++j) {
      if (kRows[i].code == kRows[j].code) return false;
    }
  }
  return true;
}
static_assert(CodesAreUnique());

// A modifier's or number's decimal value, clamped to `largest`; 0 when absent or not decimal.
int FieldValue(std::string_view digits, int largest) {
  // Absent text and non-decimal text both read as 0, so a bad 'ri' gives partition 0, not an
  // error.
  if (digits.empty() || !IsDecimalText(digits)) return 0;
  // Leading zeros do not make a number too long to read.
  while (digits.size() > 1 && digits[0] == '0') digits.remove_prefix(1);
  // After the zeros are stripped, five or more digits return the limit without being read:
  // "0000012345" strips to 12345, which has five digits, so the result is `largest`. "0000" strips
  // to "0", not to empty.
  if (digits.size() > 4) return largest;
  // For example, zone "1234" with a largest of 999 gives 999, and "012" gives 12.
  return std::min(static_cast<int>(*ReadDecimalDigits(digits)), largest);
}

std::string_view ModifierOf(const SiaCode& code, std::string_view name) {
  const auto found = code.modifiers.find(name);
  // An empty view stands for a missing modifier, which FieldValue then reads as 0.
  return found == code.modifiers.end() ? std::string_view() : std::string_view(found->second);
}

}  // namespace

std::span<const SiaRow> SiaRows() { return kRows; }

const SiaRow* FindSiaRow(std::string_view code) {
  // The comparison is exact and case-sensitive, so "ba" finds no row.
  const auto found = std::find_if(std::begin(kRows), std::end(kRows),
                                  [&](const SiaRow& row) { return row.code == code; });
  return found == std::end(kRows) ? nullptr : found;
}

std::optional<ContactIdEvent> ContactIdOf(const SiaCode& code) {
  const SiaRow* row = FindSiaRow(code.code);
  // An unknown code gives no event at all instead of a default one.
  if (row == nullptr) return std::nullopt;
  ContactIdEvent event;
  event.qualifier = row->qualifier;
  event.code = row->event;
  // Without 'ri' the partition is 0; "ri150" gives 99.
  event.partition = FieldValue(ModifierOf(code, "ri"), 99);
  std::string_view number = code.number;
  // Only user-numbered rows fall back to 'id': "CL" with no number and id=3 gives zone 3, while
  // "BA" with no number gets zone 0 even when an 'id' is set.
  if (number.empty() && row->number == SiaNumber::kUser) number = ModifierOf(code, "id");
  // A zone-numbered row never looks at 'id', even when its own number is empty.
  event.zone = FieldValue(number, 999);
  return event;
}

}  // namespace gateway::dc09
