/*
 * Maps each Channel and Outcome to the name the journal stores and back, through two constant
 * tables searched linearly in both directions, and reads the wall clock in microseconds. A value
 * and its name correspond only through these tables. ChannelName or OutcomeName gives an empty
 * name for a value missing from its table, and parsing never yields that value, so a new enum
 * member needs an entry with a name of its own.
 */
#include "journal/event_record.h"

#include <array>
#include <chrono>
#include <utility>

namespace gateway {
namespace {

// Seven entries, one for each Channel member; the array's size is written out and must grow with
// the table.
constexpr std::array<std::pair<Channel, std::string_view>, 7> kChannels = {{
    {Channel::kNetwork, "network"},
    {Channel::kReserve, "reserve"},
    {Channel::kSupervision, "supervision"},
    {Channel::kLinkTest, "link-test"},
    {Channel::kTestFrame, "test-frame"},
    {Channel::kOperator, "operator"},
    {Channel::kDc09, "dc09"},
}};

// Twenty-one entries, one for each Outcome member, in the enum's order.
constexpr std::array<std::pair<Outcome, std::string_view>, 21> kOutcomes = {{
    {Outcome::kAcknowledged, "acknowledged"},
    {Outcome::kPollReply, "poll-reply"},
    {Outcome::kUntranslatedAcknowledged, "untranslated-acknowledged"},
    {Outcome::kNotAcknowledged, "not-acknowledged"},
    {Outcome::kRejected, "rejected"},
    {Outcome::kConversionError, "conversion-error"},
    {Outcome::kConsoleFailure, "console-failure"},
    {Outcome::kDuplicateAcknowledged, "duplicate-acknowledged"},
    {Outcome::kRefused, "refused"},
    {Outcome::kNotUnderstood, "not-understood"},
    {Outcome::kStart, "start"},
    {Outcome::kStop, "stop"},
    {Outcome::kConnect, "connect"},
    {Outcome::kConnectFailed, "connect-failed"},
    {Outcome::kDisconnect, "disconnect"},
    {Outcome::kReconnect, "reconnect"},
    {Outcome::kPollArmed, "poll-armed"},
    {Outcome::kPollDisarmed, "poll-disarmed"},
    {Outcome::kPollConsumed, "poll-consumed"},
    {Outcome::kJournalLost, "journal-lost"},
    {Outcome::kAccountsLoaded, "accounts-loaded"},
}};

// Returns the first name paired with the key, or an empty view for a value absent from the table.
template <typename Table, typename Key>
std::string_view NameIn(const Table& table, Key key) {
  for (const auto& [value, name] : table) {
    if (value == key) return name;
  }
  return "";
}

// The key type is given explicitly because it cannot be deduced; the match is exact and
// case-sensitive, so an unknown or empty name gives nullopt.
template <typename Key, typename Table>
std::optional<Key> ValueIn(const Table& table, std::string_view name) {
  for (const auto& [value, known] : table) {
    if (known == name) return value;
  }
  return std::nullopt;
}

}  // namespace

std::string_view ChannelName(Channel channel) { return NameIn(kChannels, channel); }

std::optional<Channel> ParseChannel(std::string_view name) {
  return ValueIn<Channel>(kChannels, name);
}

std::string_view OutcomeName(Outcome outcome) { return NameIn(kOutcomes, outcome); }

std::optional<Outcome> ParseOutcome(std::string_view name) {
  return ValueIn<Outcome>(kOutcomes, name);
}

// Counts from the system clock's epoch, which C++20 fixes at 1970, truncated to whole
// microseconds.
std::int64_t WallClockMicros() {
  return std::chrono::duration_cast<std::chrono::microseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

}  // namespace gateway
