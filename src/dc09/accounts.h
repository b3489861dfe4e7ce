// The accounts file dc09-accounts.conf: one DC-09 account a line, "ACCOUNT OBJECT KEY
// [OPTION...]", '#' starting a comment. The parser takes the file's text; the caller reads it.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "dc09/aes_cbc.h"

namespace gateway::dc09 {

// Which clock an account's timestamps are checked against.
enum class TimestampCheck {
  kUtc,    // the panel sends UTC (the default)
  kLocal,  // timestamps=local: the panel sends local time; our replies carry local time too
  kOff,    // timestamps=off: not checked
};

struct Account {
  std::string account;        // 3 to 16 hex digits, as written
  std::string object;         // the console's object number: 4 decimal digits
  std::optional<AesKey> key;  // absent for '-'
  bool plain_allowed = false;
  TimestampCheck timestamps = TimestampCheck::kUtc;
  bool crc_includes_cr = false;
  int line_number = 0;  // where the file gave it
};

// The accounts by account number, compared without regard to case.
class AccountTable {
 public:
  // The account, or nullptr when it is not listed.
  const Account* Find(std::string_view account) const;
  // Adds `account`; false (and nothing changes) when its number is listed already.
  bool Add(Account account);
  std::size_t size() const { return by_account_.size(); }

 private:
  std::unordered_map<std::string, Account> by_account_;  // keyed in upper case
};

struct AccountsFile {
  AccountTable accounts;
  // One text a line that was skipped: "line 7: key is 31 hex digits, must be 32, 48 or 64".
  std::vector<std::string> errors;
};

// Reads the file's text. A line that does not parse is skipped with an error; the others load.
// An account given again is an error on its later line and the first line stands, so that a
// line added at the end never silently replaces a working account.
AccountsFile ParseAccounts(std::string_view text);

}  // namespace gateway::dc09
