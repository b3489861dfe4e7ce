/*
 * Formats and parses the DC-09 timestamp with std::chrono calendar types and checks a stamp
 * against the replay window. Formatting splits the time at the day boundary into a date and a time
 * of day. Parsing checks the fixed separators and reads six fixed-width decimal fields through
 * Field. It then range-checks the clock and lets year_month_day reject impossible dates.
 */
#include "dc09/timestamp.h"

#include <cstdio>

#include "dc09/hex.h"

namespace gateway::dc09 {

namespace {

using namespace std::chrono;

// The field of `text` at `at` of `width` decimal digits.
std::optional<unsigned> Field(std::string_view text, std::size_t at, std::size_t width) {
  const std::optional<std::uint32_t> value = ReadDecimalDigits(text.substr(at, width));
  // substr shortens a field that the text's end cuts off, so the width check refuses a partial
  // field even when its digits read.
  if (!value || text.substr(at, width).size() != width) return std::nullopt;
  return *value;
}

}  // namespace

std::string FormatTimestamp(sys_seconds time) {
  // floor rather than truncation keeps the time of day from going negative for instants before the
  // epoch.
  const sys_days day = floor<days>(time);
  const year_month_day date(day);
  const hh_mm_ss clock(time - day);
  char text[32];
  std::snprintf(text, sizeof text, "%02d:%02d:%02d,%02u-%02u-%04d",
                static_cast<int>(clock.hours().count()), static_cast<int>(clock.minutes().count()),
                static_cast<int>(clock.seconds().count()), static_cast<unsigned>(date.month()),
                static_cast<unsigned>(date.day()), static_cast<int>(date.year()));
  return text;
}

std::optional<sys_seconds> ParseTimestamp(std::string_view text) {
  if (text.size() != 19 || text[2] != ':' || text[5] != ':' || text[8] != ',' || text[11] != '-' ||
      text[14] != '-') {
    return std::nullopt;
  }
  const auto hour = Field(text, 0, 2);
  const auto minute = Field(text, 3, 2);
  const auto second = Field(text, 6, 2);
  const auto month = Field(text, 9, 2);
  const auto day = Field(text, 12, 2);
  const auto year = Field(text, 15, 4);
  if (!hour || !minute || !second || !month || !day || !year) return std::nullopt;
  // A second of 60 is refused, so a leap second never parses.
  if (*hour > 23 || *minute > 59 || *second > 59) return std::nullopt;
  const year_month_day date{std::chrono::year(static_cast<int>(*year)), std::chrono::month(*month),
                            std::chrono::day(*day)};
  // year_month_day can be built from month 00 or 02-29-2023; only ok() refuses them.
  if (!date.ok()) return std::nullopt;
  return sys_days(date) + hours(*hour) + minutes(*minute) + seconds(*second);
}

bool WithinWindow(sys_seconds stamp, sys_seconds now) {
  // Both ends count: with now at 12:00:00, 11:59:20 and 12:00:20 pass, while 11:59:19 and 12:00:21
  // do not.
  return stamp >= now - kStampMayLag && stamp <= now + kStampMayLead;
}

}  // namespace gateway::dc09
