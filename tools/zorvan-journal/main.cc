// zorvan-journal: reads the station's journal of every message the gateway handled, also while
// the gateway writes it.
#include <unistd.h>

#include <CLI/CLI.hpp>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>

#include "journal/journal_path.h"
#include "journal/journal_reader.h"
#include "zorvan-journal/journal_format.h"

namespace {

using namespace gateway;

// The options as typed; FilterOf checks and converts them.
struct Filters {
  std::string account;
  std::string since;
  std::string until;
  std::string outcome;
  std::string channel;
};

// query and export take the same filters, each into its own Filters.
void AddFilters(CLI::App& command, Filters& filters) {
  command.add_option("--account", filters.account, "only this object's account (4 characters)");
  command.add_option("--since", filters.since,
                     "from this local time on: 2026-12-12, \"2026-12-12 02:14\", "
                     "2026-12-12T02:14:05, or back from now: -30m, -2h, -7d");
  command.add_option("--until", filters.until, "before this time (as --since)");
  command.add_option("--outcome", filters.outcome,
                     "only this outcome: acknowledged, poll-reply, untranslated-acknowledged, "
                     "not-acknowledged, rejected, conversion-error, console-failure, "
                     "duplicate-acknowledged, refused, not-understood, connect, disconnect, ...");
  command.add_option("--channel", filters.channel,
                     "only this channel: network, reserve, supervision, link-test, test-frame, "
                     "operator, dc09");
}

// Turns the text options into a JournalFilter and throws CLI::ValidationError for any time,
// outcome or channel it cannot read, so main reports it like any other option error.
JournalFilter FilterOf(const Filters& filters) {
  JournalFilter filter;
  // Taken once, so that --since and --until given as -2h and -30m count back from the same moment.
  const std::int64_t now = WallClockMicros();
  if (!filters.account.empty()) filter.account = filters.account;
  const auto time = [&](const std::string& text, const char* option) {
    const std::optional<std::int64_t> parsed = ParseTime(text, now);
    if (!parsed) throw CLI::ValidationError(option, "not a time: \"" + text + "\"");
    return *parsed;
  };
  if (!filters.since.empty()) filter.since_us = time(filters.since, "--since");
  if (!filters.until.empty()) filter.until_us = time(filters.until, "--until");
  if (!filters.outcome.empty()) {
    filter.outcome = ParseOutcome(filters.outcome);
    if (!filter.outcome) {
      throw CLI::ValidationError("--outcome", "no such outcome: \"" + filters.outcome + "\"");
    }
  }
  if (!filters.channel.empty()) {
    filter.channel = ParseChannel(filters.channel);
    if (!filter.channel) {
      throw CLI::ValidationError("--channel", "no such channel: \"" + filters.channel + "\"");
    }
  }
  return filter;
}

// The user's own gateway's journal, else the system service's.
std::string DefaultDatabase() {
  // The path under the user's state directory, for a gateway running as that user.
  const std::string own = DefaultJournalPath("Zorvan_Server");
  std::error_code ignored;
  if (std::filesystem::exists(own, ignored)) return own;
  const std::string service = "/var/lib/zorvan-server/journal.sqlite";
  // When neither file exists, the user's own path is returned, so the error names that one.
  return std::filesystem::exists(service, ignored) ? service : own;
}

}  // namespace

int main(int argc, char** argv) {
  CLI::App app(
      "Reads the station's journal: every buffer the communicators sent and what became of it, "
      "every report, link test and test frame with the console's answer, and the gateway's own "
      "events. It may read while the gateway writes.",
      "zorvan-journal");
  // Exactly one of tail, query, export or stats.
  app.require_subcommand(1);
  app.fallthrough();  // --db also after the command's name
  std::string database;
  app.add_option("--db", database,
                 "the journal (default: $XDG_STATE_HOME/Zorvan_Server/journal.sqlite, else the "
                 "service's /var/lib/zorvan-server/journal.sqlite)");

  bool follow = false;
  std::size_t last = 20;
  CLI::App* tail = app.add_subcommand("tail", "the last records as a table");
  tail->add_flag("-f,--follow", follow, "go on showing new records as they come (Ctrl+C ends)");
  // With n records, tail shows the last n that exist when it starts.
  tail->add_option("-n,--lines", last, "how many of the last records (default 20)");

  Filters query_filters;
  CLI::App* query = app.add_subcommand("query", "the records that match, as a table");
  AddFilters(*query, query_filters);

  Filters export_filters;
  std::string format = "json";
  CLI::App* exported = app.add_subcommand("export", "the records that match, for other programs");
  exported->add_option("--format", format, "json (one object a line) or csv")
      ->check(CLI::IsMember({"json", "csv"}));
  AddFilters(*exported, export_filters);

  std::string since;
  CLI::App* stats = app.add_subcommand(
      "stats", "per hour: records by outcome, the share of messages acknowledged, latency");
  stats->add_option("--since", since, "from this time on (as for query)");

  JournalFilter filter;
  try {
    // Filters are converted inside this try, so a bad time or name exits with 2 like a CLI parse
    // error.
    app.parse(argc, argv);
    if (query->parsed()) filter = FilterOf(query_filters);
    if (exported->parsed()) filter = FilterOf(export_filters);
    // stats takes only --since; the other filters stay empty.
    if (stats->parsed()) filter = FilterOf({"", since, "", "", ""});
  } catch (const CLI::CallForHelp&) {
    std::fputs(app.help().c_str(), stdout);
    return 0;
  } catch (const CLI::ParseError& error) {
    std::fprintf(stderr, "zorvan-journal: %s\n", error.what());
    return 2;
  }

  try {
    // An empty --db falls back to DefaultDatabase.
    JournalReader reader(database.empty() ? DefaultDatabase() : database);
    const auto print = [](const std::string& line) {
      std::fputs(line.c_str(), stdout);
      std::fputc('\n', stdout);
    };
    if (tail->parsed()) {
      filter.last = last;
      print(TableHeader());
      // Following goes on after the newest record, also when fewer (or none) were shown.
      std::int64_t last_id = reader.LastId();
      // Records the gateway writes from here on are left out of the first list and shown by the
      // follow loop instead, so none appears twice.
      filter.up_to_id = last_id;  // the last N of those, also while newer ones come
      reader.ForEach(filter, [&](const StoredRecord& stored) { print(TableRow(stored)); });
      // The loop ends when stdout can no longer be flushed, for instance once the reader of a pipe
      // is gone; otherwise it runs until interrupted.
      while (follow && std::fflush(stdout) == 0) {
        // Polls every half second for records with an id above the last shown.
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        JournalFilter newer;
        newer.after_id = last_id;
        reader.ForEach(newer, [&](const StoredRecord& stored) {
          print(TableRow(stored));
          // Moves the mark past each record as it is printed, so the next poll starts after it.
          last_id = stored.id;
        });
      }
    } else if (query->parsed()) {
      print(TableHeader());
      reader.ForEach(filter, [&](const StoredRecord& stored) { print(TableRow(stored)); });
    } else if (exported->parsed()) {
      // JSON lines need no header; CSV gets its column names first.
      if (format == "csv") print(CsvHeader());
      reader.ForEach(filter, [&](const StoredRecord& stored) {
        print(format == "csv" ? CsvLine(stored) : JsonLine(stored));
      });
    } else {
      HourlyStats hours;
      reader.ForEach(filter, [&](const StoredRecord& stored) { hours.Add(stored.record); });
      // All records are gathered first, since the table is printed only once the hours are
      // complete.
      std::fputs(hours.Table().c_str(), stdout);
    }
  } catch (const std::exception& failure) {
    std::fprintf(stderr, "zorvan-journal: %s\n", failure.what());
    // Exit 1 for a journal that cannot be opened or read, 2 for bad options.
    return 1;
  }
  // A full disk: a cut-off export must not pass for a whole one.
  const bool flushed = std::fflush(stdout) == 0;
  // ferror also catches a write that failed before this flush.
  if (!flushed || std::ferror(stdout)) {
    // The reason is known only from the flush; an earlier failed write left no trace but the mark.
    std::fprintf(stderr, "zorvan-journal: cannot write the output%s%s\n", flushed ? "" : ": ",
                 flushed ? "" : std::strerror(errno));
    return 1;
  }
  return 0;
}
