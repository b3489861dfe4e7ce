// The DC-09 timestamp "HH:MM:SS,MM-DD-YYYY" and the window in which an encrypted message's
// timestamp must lie (a replayed message falls outside it).
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

namespace gateway::dc09 {

// How far a panel's clock may be behind and ahead of the receiver's.
inline constexpr std::chrono::seconds kStampMayLag{40};
inline constexpr std::chrono::seconds kStampMayLead{20};

// "HH:MM:SS,MM-DD-YYYY" of a calendar date and time (UTC or local, as the caller means it).
std::string FormatTimestamp(std::chrono::sys_seconds time);

// The calendar date and time of "HH:MM:SS,MM-DD-YYYY"; nullopt unless it is a valid one.
std::optional<std::chrono::sys_seconds> ParseTimestamp(std::string_view text);

// Whether `stamp` lies from 40 s before to 20 s after `now`, both ends included.
bool WithinWindow(std::chrono::sys_seconds stamp, std::chrono::sys_seconds now);

}  // namespace gateway::dc09
