// Any text as the object list: loading, then counter resets and record reads, must give one
// record per ':' line with 4-character accounts and 3-character limits, and a reset must touch
// exactly the records of its account.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "supervision/object_table.h"
#include "supervision/text_encoding.h"

namespace gateway {
namespace {

void Require(bool condition, const char* what) {
  if (condition) return;
  std::fprintf(stderr, "object_list_fuzz: %s\n", what);
  std::abort();
}

std::vector<ObjectRecord> Records(const ObjectTable& table) {
  std::vector<ObjectRecord> records;
  for (std::size_t i = 0; i < table.RecordCount(); ++i) records.push_back(table.Record(i));
  return records;
}

// Resets `account` and checks that exactly the records with that account went back to 0 and
// heard, with nothing else changed.
void ResetAndCheck(ObjectTable& table, std::string_view account) {
  std::vector<ObjectRecord> expected = Records(table);
  for (ObjectRecord& record : expected) {
    if (account.size() == 4 && record.account == account) {
      record.minutes = 0;
      record.heard_since_fault = true;
    }
  }
  table.ResetCounter(account);
  Require(Records(table) == expected, "reset missed a matching record or changed something else");
}

}  // namespace
}  // namespace gateway

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace gateway;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  // The file's bytes become UTF-8 whatever they are; the table takes them raw as well, so that
  // bytes that are no UTF-8 reach its own reading too.
  const std::string decoded = DecodeListText(text);
  Require(IsValidUtf8(decoded), "decoded text is not UTF-8");
  ObjectTable from_file;
  from_file.Load(decoded);
  ObjectTable table;
  table.Load(text);

  const std::size_t count = table.RecordCount();
  for (std::size_t i = 0; i < count; ++i) {
    const ObjectRecord record = table.Record(i);
    Require(record.account.size() == 4, "account not 4 characters");
    Require(record.limit_text.size() == 3, "limit not 3 characters");
    Require(record.minutes == 0 && !record.fault_reported && !record.heard_since_fault,
            "a loaded record is not fresh");
    Require(!record.limit || (*record.limit >= 0 && *record.limit <= kMaxMinutes),
            "limit beyond three hexadecimal digits");
  }

  // Age every record as the supervision tick would, then mark objects heard one by one.
  for (std::size_t i = 0; i < count; ++i) {
    table.UpdateRecord(i, [](ObjectRecord& record) {
      record.minutes = 0xA1;
      record.fault_reported = true;
    });
  }
  for (std::size_t i = 0; i < count && i < 8; ++i) ResetAndCheck(table, table.Record(i).account);
  ResetAndCheck(table, text.substr(0, 4));
  Require(table.RecordCount() == count, "the record count changed");
  return 0;
}
