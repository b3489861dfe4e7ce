/*
 * Parses the accounts text line by line into an AccountTable plus a list of reasons for skipped
 * lines. ParseAccounts cuts the text at each '\n' and drops everything from '#'. FieldsOf splits
 * what remains into blank-separated fields, and ParseLine checks the account, the object and the
 * key in that order, then the options, throwing LineError at the first problem. ParseAccounts
 * catches that error, prefixes the line number and moves on. It also refuses a number already
 * loaded, which relies on Find and Add both keying by upper case, so that "abcd" and "ABCD"
 * collide.
 */
#include "dc09/accounts.h"

#include "dc09/hex.h"

namespace gateway::dc09 {

namespace {

// Why a line was skipped.
struct LineError {
  std::string reason;
};

// A CR is a blank too: files written on Windows end their lines with CR LF.
constexpr std::string_view kBlanks = " \t\r";

// Each field is a view into `line`, so the fields are valid only while the text given to
// ParseAccounts is. A line of blanks alone gives no fields.
std::vector<std::string_view> FieldsOf(std::string_view line) {
  std::vector<std::string_view> fields;
  std::size_t at = 0;
  while (true) {
    at = line.find_first_not_of(kBlanks, at);
    if (at == std::string_view::npos) break;
    // For the last field find_first_of returns npos, and min turns that into the line's length so
    // that substr gets an exact count.
    const std::size_t end = std::min(line.find_first_of(kBlanks, at), line.size());
    fields.push_back(line.substr(at, end - at));
    at = end;
  }
  return fields;
}

Account ParseLine(const std::vector<std::string_view>& fields) {
  // Fewer than three fields fails before any field is checked. The singular "field" for a count of
  // 1 gives "has 1 field".
  if (fields.size() < 3) {
    throw LineError{"needs ACCOUNT OBJECT KEY, has " + std::to_string(fields.size()) +
                    (fields.size() == 1 ? " field" : " fields")};
  }
  Account account;
  const std::string_view number = fields[0];
  // Both a wrong length ("12", 2 digits) and a non-hex digit ("12G4") end in this one message.
  if (number.size() < 3 || number.size() > 16 || !IsHexText(number)) {
    throw LineError{"account '" + std::string(number) + "' is not 3 to 16 hex digits"};
  }
  account.account = std::string(number);
  const std::string_view object = fields[1];
  if (object.size() != 4 || !IsDecimalText(object)) {
    throw LineError{"object '" + std::string(object) + "' is not 4 decimal digits"};
  }
  account.object = std::string(object);
  const std::string_view key = fields[2];
  // A key of '-' leaves `key` empty. Non-hex text is reported first, so a nullopt from FromHex
  // after that is reported as a length: 31 digits gives "key is 31 hex digits".
  if (key != "-") {
    if (!IsHexText(key)) throw LineError{"key is not hex digits (or '-' for none)"};
    account.key = AesKey::FromHex(key);
    if (!account.key) {
      throw LineError{"key is " + std::to_string(key.size()) + " hex digits, must be 32, 48 or 64"};
    }
  }
  // Only the timestamps option is refused when given twice, even with the same value twice.
  // Repeating plain-allowed or crc-includes-cr just sets the flag again. Options match exactly, so
  // "timestamps=utc" is unknown; UTC is the default.
  bool timestamps_given = false;
  for (std::size_t at = 3; at < fields.size(); ++at) {
    const std::string_view option = fields[at];
    if (option == "plain-allowed") {
      account.plain_allowed = true;
    } else if (option == "crc-includes-cr") {
      account.crc_includes_cr = true;
    } else if (option == "timestamps=off" || option == "timestamps=local") {
      if (timestamps_given) throw LineError{"timestamps given twice"};
      timestamps_given = true;
      account.timestamps =
          option == "timestamps=off" ? TimestampCheck::kOff : TimestampCheck::kLocal;
    } else {
      throw LineError{"unknown option '" + std::string(option) + "'"};
    }
  }
  return account;
}

}  // namespace

const Account* AccountTable::Find(std::string_view account) const {
  const auto found = by_account_.find(UpperCase(account));
  return found == by_account_.end() ? nullptr : &found->second;
}

bool AccountTable::Add(Account account) {
  std::string key = UpperCase(account.account);
  return by_account_.try_emplace(std::move(key), std::move(account)).second;
}

AccountsFile ParseAccounts(std::string_view text) {
  AccountsFile file;
  int line_number = 0;
  std::size_t at = 0;
  while (at < text.size()) {
    ++line_number;
    // On a last line with no '\n', find returns npos and min cuts the line at the text's end. `at`
    // then passes the size and the loop ends, so a final '\n' adds no empty line.
    const std::size_t end = std::min(text.find('\n', at), text.size());
    std::string_view line = text.substr(at, end - at);
    at = end + 1;
    // A '#' anywhere cuts the line, even in the middle of a field. With no '#', substr(0, npos)
    // keeps the whole line.
    line = line.substr(0, line.find('#'));
    const std::vector<std::string_view> fields = FieldsOf(line);
    // Blank lines and comment-only lines are skipped, but they still count in line_number.
    if (fields.empty()) continue;
    const std::string prefix = "line " + std::to_string(line_number) + ": ";
    try {
      Account account = ParseLine(fields);
      account.line_number = line_number;
      // The duplicate is checked before Add so that the error can name the earlier line. Add alone
      // would only return false.
      const Account* earlier = file.accounts.Find(account.account);
      if (earlier != nullptr) {
        file.errors.push_back(prefix + "account " + account.account + " is already on line " +
                              std::to_string(earlier->line_number));
        continue;
      }
      file.accounts.Add(std::move(account));
    } catch (const LineError& error) {
      file.errors.push_back(prefix + error.reason);
    }
  }
  return file;
}

}  // namespace gateway::dc09
