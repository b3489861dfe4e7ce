#include "supervision/object_table.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <stdexcept>

#include "frames/conversion_error.h"
#include "supervision/text_encoding.h"

namespace gateway {

namespace {

constexpr std::size_t kListLineFields = 20;  // a line's fields end at its 20th character

// Three upper-case hexadecimal digits as a number; none for any other text.
std::optional<int> UpperHexLimit(std::string_view text) {
  if (text.size() != 3) return std::nullopt;
  int value = 0;
  for (const char c : text) {
    int digit = 0;
    if (c >= '0' && c <= '9') {
      digit = c - '0';
    } else if (c >= 'A' && c <= 'F') {
      digit = c - 'A' + 10;
    } else {
      return std::nullopt;
    }
    value = value * 16 + digit;
  }
  return value;
}

// The record a ':' line gives: positions 2-5 and 18-20. Positions count characters, not bytes:
// a name in Cyrillic letters in positions 6-17 takes twice as many bytes in UTF-8 as it has
// letters. A field keeps its characters as single bytes of the station's code page
// (windows-1251; '?' for a character it has not), as the accounts of the messages are bytes.
ObjectRecord RecordOfLine(std::string_view line) {
  std::string fields;  // the line's first 20 characters, as single bytes
  for (std::size_t at = 0; at < line.size() && fields.size() < kListLineFields;) {
    fields += Windows1251Byte(NextCharacter(line, at)).value_or('?');
  }
  if (fields.size() < kListLineFields) fields.resize(kListLineFields, ' ');
  ObjectRecord record;
  record.account = fields.substr(1, 4);
  try {
    record.object_number = ReadDecimal(record.account);
  } catch (const ConversionError&) {
    // Not a number: the record takes no part in supervision.
  }
  record.limit_text = fields.substr(17, 3);
  record.limit = UpperHexLimit(record.limit_text);
  return record;
}

// Calls `each` for every line of `text`; CR LF, LF and CR all end a line, and a final line
// break opens no further line.
template <typename Each>
void ForEachLine(std::string_view text, Each each) {
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find_first_of("\r\n", start);
    if (end == std::string_view::npos) {
      each(text.substr(start));
      return;
    }
    each(text.substr(start, end - start));
    start = end + 1;
    if (text[end] == '\r' && start < text.size() && text[start] == '\n') ++start;
  }
}

// Names the file by its whole path: the working folder is the service's, which an operator
// reading the log may not know.
[[noreturn]] void ThrowUnreadable(int error) {
  std::error_code ignored;
  const std::string path = std::filesystem::absolute(kObjectListFileName, ignored).string();
  throw std::runtime_error("Cannot open file \"" + path + "\". " + std::strerror(error));
}

}  // namespace

int AdvanceMinutes(int minutes, int second_counter) {
  if (second_counter < 59) return minutes;
  const int advanced = minutes + 1;
  return advanced > kMaxMinutes ? advanced >> 4 : advanced;
}

void ObjectTable::Load(std::string_view list_text) {
  std::vector<ObjectRecord> records;
  ForEachLine(list_text, [&](std::string_view line) {
    if (!line.empty() && line.front() == ':') records.push_back(RecordOfLine(line));
  });
  std::unordered_map<std::string, std::vector<std::size_t>> by_account;
  for (std::size_t i = 0; i < records.size(); ++i) by_account[records[i].account].push_back(i);
  std::lock_guard lock(mutex_);
  records_ = std::move(records);
  by_account_ = std::move(by_account);
}

void ObjectTable::ResetCounter(std::string_view account) {
  if (account.size() != 4) return;
  std::lock_guard lock(mutex_);
  const auto found = by_account_.find(std::string(account));
  if (found == by_account_.end()) return;
  for (const std::size_t index : found->second) {
    records_[index].minutes = 0;
    records_[index].minute_phase = 0;
    records_[index].heard_since_fault = true;
  }
}

AccountSupervision ObjectTable::SupervisionOf(std::string_view account) const {
  AccountSupervision supervision;
  std::lock_guard lock(mutex_);
  const auto found = by_account_.find(std::string(account));
  if (found == by_account_.end()) return supervision;
  for (const std::size_t index : found->second) {
    const ObjectRecord& record = records_[index];
    if (!record.object_number || !record.limit) continue;
    if (!supervision.limit || *record.limit < *supervision.limit) supervision.limit = record.limit;
    if (record.minutes >= *record.limit) supervision.overdue = true;
  }
  return supervision;
}

std::size_t ObjectTable::RecordCount() const {
  std::lock_guard lock(mutex_);
  return records_.size();
}

ObjectRecord ObjectTable::Record(std::size_t index) const {
  std::lock_guard lock(mutex_);
  return records_.at(index);
}

void ObjectTable::UpdateRecord(std::size_t index,
                               const std::function<void(ObjectRecord&)>& update) {
  std::lock_guard lock(mutex_);
  ObjectRecord& record = records_.at(index);
  ObjectRecord changed = record;
  update(changed);
  // What the list gave stays: the reset finds records by their account.
  record.minutes = changed.minutes;
  record.minute_phase = changed.minute_phase;
  record.fault_reported = changed.fault_reported;
  record.heard_since_fault = changed.heard_since_fault;
}

ObjectListLoad LoadObjectList(ObjectTable& table, std::string& file_text) {
  const int fd = ::open(kObjectListFileName, O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    if (errno == ENOENT) return ObjectListLoad::kMissing;
    ThrowUnreadable(errno);
  }
  std::string text;
  char buffer[4096];
  for (;;) {
    const ssize_t got = ::read(fd, buffer, sizeof buffer);
    if (got < 0) {
      if (errno == EINTR) continue;
      const int error = errno;
      ::close(fd);
      ThrowUnreadable(error);
    }
    if (got == 0) break;
    text.append(buffer, static_cast<std::size_t>(got));
  }
  ::close(fd);
  file_text = DecodeListText(text);
  table.Load(file_text);
  return ObjectListLoad::kLoaded;
}

}  // namespace gateway
