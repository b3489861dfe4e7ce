// The SIA codes that become Contact ID events, and the translation of one code. The table is
// the README's "SIA codes" list; a code without a row reaches no console and is acknowledged as
// an untranslated event.
#pragma once

#include <optional>
#include <span>
#include <string_view>

#include "dc09/contact_id_event.h"
#include "dc09/sia_report.h"

namespace gateway::dc09 {

// What a code's number is: a zone, or (openings, closings, cancels) a user.
enum class SiaNumber { kZone, kUser };

struct SiaRow {
  std::string_view code;
  char qualifier;  // 'E' or 'R'
  int event;
  SiaNumber number;
};

// Every row, in the table's order.
std::span<const SiaRow> SiaRows();

// The row of a two-letter code; nullptr when it has none.
const SiaRow* FindSiaRow(std::string_view code);

// The Contact ID event of one code: the row's qualifier and event, the `ri` modifier as the
// partition (00 when absent or not decimal), the code's number as the zone or user (for a user
// code without a number, the `id` modifier). Numbers beyond the Contact ID fields are written as
// 999 (zone, user) and 99 (partition) rather than leaving the event untranslated: the alarm must
// still reach the console, the field's largest value tells the operator the number did not fit,
// and the journal keeps the code as received. nullopt when the code has no row.
std::optional<ContactIdEvent> ContactIdOf(const SiaCode& code);

}  // namespace gateway::dc09
