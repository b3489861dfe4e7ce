/*
 * Answers, for a list of accounts, when each was last heard and which supervision report last went
 * out for it, using one SQL query over the journal opened for reading beside its writer. The query
 * text is built from kHeardRecords and the supervision channel's name. The accounts go in as one
 * JSON array bound to :accounts, and the answer time is bound to :within. Each result row fills
 * one AccountHistory; SupervisionHistoryPlan runs the same text under EXPLAIN QUERY PLAN.
 */
#include "journal/supervision_history.h"

#include <cstdio>
#include <stdexcept>

#include "journal/event_record.h"
#include "journal/sqlite_handle.h"

namespace gateway {
namespace {

// "(e.channel, e.outcome) IN (VALUES ('network', 'acknowledged'), ...)": the names are the
// program's own constants, never text from outside.
std::string HeardCondition() {
  std::string values;
  for (const HeardRecordKind& kind : kHeardRecords) {
    if (!values.empty()) values += ", ";
    values += "('" + std::string(kind.channel) + "', '" + std::string(kind.outcome) + "')";
  }
  return "(e.channel, e.outcome) IN (VALUES " + values + ")";
}

// Each correlated search names the account index, so that SQLite can take no other way: the
// newest records of one account are found by walking its part of the index back from the end,
// and only as far as the first that matches.
std::string HistoryQuery() {
  const std::string heard = HeardCondition();
  // id breaks ties between equal times, so the record written later counts as the newer one.
  const std::string newest_first = " ORDER BY e.time_us DESC, e.id DESC LIMIT 1";
  // wanted drops repeated accounts, and heard finds each account's newest hearing. bounded finds
  // the newest hearing more than :within before that one. reported takes the newest supervision
  // record at or after that floor, or the newest of all when the floor is NULL, as it is for an
  // account never heard. With :within one hour and hearings at day 1 and day 2, the floor is day
  // 1: a restore at day 1 plus 1 s stands, and a fault at 3 h does not. The final WHERE drops
  // accounts that have neither a hearing nor a report.
  return "WITH wanted(account) AS (SELECT DISTINCT value FROM json_each(:accounts)),"
         " heard(account, heard_us) AS MATERIALIZED (SELECT account,"
         "  (SELECT e.time_us FROM events AS e INDEXED BY events_by_account"
         "   WHERE e.account = wanted.account AND " +
         heard + newest_first +
         ") FROM wanted),"
         // The hearing before which no report stands any more.
         " bounded(account, heard_us, floor_us) AS MATERIALIZED (SELECT account, heard_us,"
         "  (SELECT e.time_us FROM events AS e INDEXED BY events_by_account"
         "   WHERE e.account = heard.account AND e.time_us < heard.heard_us - :within AND " +
         heard + newest_first +
         ") FROM heard),"
         " reported(account, heard_us, report_id) AS (SELECT account, heard_us,"
         "  (SELECT e.id FROM events AS e INDEXED BY events_by_account"
         "   WHERE e.account = bounded.account"
         "   AND e.time_us >= coalesce(bounded.floor_us, -9223372036854775807)"
         "   AND e.channel = '" +
         std::string(ChannelName(Channel::kSupervision)) + "'" + newest_first +
         ") FROM bounded)"
         " SELECT reported.account, reported.heard_us, r.time_us, r.detail, r.outcome"
         " FROM reported LEFT JOIN events AS r ON r.id = reported.report_id"
         " WHERE reported.heard_us IS NOT NULL OR r.id IS NOT NULL";
}

// The accounts as a JSON array of strings, for json_each.
std::string JsonArray(const std::vector<std::string>& accounts) {
  std::string json = "[";
  for (const std::string& account : accounts) {
    // A size above 1 means an entry already follows the bracket, so each later entry gets a comma;
    // no accounts give "[]".
    if (json.size() > 1) json += ',';
    json += '"';
    for (const char c : account) {
      const auto byte = static_cast<unsigned char>(c);
      if (c == '"' || c == '\\') {
        json += '\\';
        json += c;
      } else if (byte < 0x20) {
        char escaped[8];
        std::snprintf(escaped, sizeof escaped, "\\u%04x", byte);
        json += escaped;
      } else {
        json += c;
      }
    }
    json += '"';
  }
  return json + "]";
}

std::string Text(sqlite3_stmt* statement, int column) {
  // A NULL column reads as an empty string. The length comes from sqlite3_column_bytes, called
  // after the text, so text with NUL bytes is kept whole.
  const auto* text = sqlite3_column_text(statement, column);
  return text ? std::string(reinterpret_cast<const char*>(text),
                            static_cast<std::size_t>(sqlite3_column_bytes(statement, column)))
              : std::string();
}

}  // namespace

std::unordered_map<std::string, AccountHistory> ReadSupervisionHistory(
    const std::string& path, const std::vector<std::string>& accounts,
    std::int64_t answered_within_us) {
  SqliteHandle db(path, SqliteHandle::Mode::kRead);
  SqliteStatement query(db, HistoryQuery());
  sqlite3_stmt* statement = query.get();
  const std::string json = JsonArray(accounts);
  sqlite3_bind_text(statement, sqlite3_bind_parameter_index(statement, ":accounts"), json.c_str(),
                    static_cast<int>(json.size()), SQLITE_TRANSIENT);
  sqlite3_bind_int64(statement, sqlite3_bind_parameter_index(statement, ":within"),
                     answered_within_us);
  std::unordered_map<std::string, AccountHistory> histories;
  int step;
  while ((step = sqlite3_step(statement)) == SQLITE_ROW) {
    // operator[] makes the entry on an account's row; because wanted is DISTINCT, each account
    // comes at most once.
    AccountHistory& history = histories[Text(statement, 0)];
    if (sqlite3_column_type(statement, 1) != SQLITE_NULL) {
      history.heard_us = sqlite3_column_int64(statement, 1);
    }
    // A NULL report time means the LEFT JOIN found no report to keep.
    if (sqlite3_column_type(statement, 2) != SQLITE_NULL) {
      ReportRecord report;
      report.time_us = sqlite3_column_int64(statement, 2);
      report.detail = Text(statement, 3);
      // Only the exact outcome name for acknowledged sets it; "not-acknowledged" and any other
      // name leave it false.
      report.acknowledged = Text(statement, 4) == OutcomeName(Outcome::kAcknowledged);
      history.report = std::move(report);
    }
  }
  // Any end other than SQLITE_DONE throws with the journal's path and SQLite's reason.
  if (step != SQLITE_DONE) throw std::runtime_error(db.Failure());
  return histories;
}

std::string SupervisionHistoryPlan(const std::string& path) {
  SqliteHandle db(path, SqliteHandle::Mode::kRead);
  SqliteStatement plan(db, "EXPLAIN QUERY PLAN " + HistoryQuery());
  std::string text;
  int step;
  while ((step = sqlite3_step(plan.get())) == SQLITE_ROW) {
    // Column 3 of each EXPLAIN QUERY PLAN row is the step's text, such as "SEARCH e USING INDEX
    // events_by_account (account=?)".
    text += Text(plan.get(), 3) + "\n";
  }
  if (step != SQLITE_DONE) throw std::runtime_error(db.Failure());
  return text;
}

}  // namespace gateway
