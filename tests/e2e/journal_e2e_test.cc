// The journal of the real Zorvan_Server, read as the station reads it, with zorvan-journal: what
// became of every message, also while the gateway writes; a whole database after kill -9 in the
// middle of a storm, missing nothing acknowledged before the last batch; old records dropped at
// start. Both front ends keep it.
#include <gtest/gtest.h>
#include <signal.h>
#include <sqlite3.h>
#include <sys/wait.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "e2e/child_process.h"
#include "e2e/dev_link.h"
#include "e2e/gateway_process.h"
#include "e2e/scripted_console.h"
#include "e2e/station.h"
#include "e2e/traffic_scale.h"
#include "fixtures/temp_dir.h"
#include "shell/host_lookup.h"

namespace gateway::e2e {
namespace {

using namespace std::chrono_literals;

constexpr auto kPatience = 20s;

std::string Line(const std::string& account) { return ReceiverLine(account, "E130", "01", "005"); }

std::string ReadWhole(const std::filesystem::path& path) {
  std::ifstream file(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(file), {});
}

std::vector<std::string> LinesOf(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream stream(text);
  for (std::string line; std::getline(stream, line);) lines.push_back(line);
  return lines;
}

// zorvan-journal on `database`, in UTC.
CommandResult ZorvanJournal(const std::filesystem::path& database,
                            std::vector<std::string> arguments) {
  arguments.insert(arguments.begin(), {ZORVAN_JOURNAL_PROGRAM, "--db", database.string()});
  return RunCommand(arguments, kPatience, {"TZ=UTC0"});
}

// One record of `zorvan-journal export`: a JSON object on one line.
class ExportedRecord {
 public:
  explicit ExportedRecord(std::string json) : json_(std::move(json)) {}

  // The field as written: a string without its quotes (escapes kept), or a number or null.
  std::string operator[](const std::string& name) const {
    const std::string key = "\"" + name + "\":";
    const std::size_t at = json_.find(key);
    if (at == std::string::npos) return "<missing>";
    std::size_t position = at + key.size();
    if (json_[position] != '"') {
      return json_.substr(position, json_.find_first_of(",}", position) - position);
    }
    std::string value;
    for (++position; position < json_.size() && json_[position] != '"'; ++position) {
      if (json_[position] == '\\') value += json_[position++];
      value += json_[position];
    }
    return value;
  }
  const std::string& json() const { return json_; }

 private:
  std::string json_;
};

std::vector<ExportedRecord> Exported(const std::filesystem::path& database,
                                     std::vector<std::string> filters = {}) {
  filters.insert(filters.begin(), "export");
  const CommandResult exported = ZorvanJournal(database, filters);
  EXPECT_EQ(exported.exit_code, 0) << exported.output;
  std::vector<ExportedRecord> records;
  for (std::string& line : LinesOf(exported.output)) records.emplace_back(std::move(line));
  return records;
}

// The records whose fields have the given values.
std::vector<ExportedRecord> Matching(const std::vector<ExportedRecord>& records,
                                     const std::map<std::string, std::string>& fields) {
  std::vector<ExportedRecord> found;
  for (const ExportedRecord& record : records) {
    bool all = true;
    for (const auto& [name, value] : fields) all = all && record[name] == value;
    if (all) found.push_back(record);
  }
  return found;
}

std::string Described(const std::vector<ExportedRecord>& records) {
  std::string text;
  for (const ExportedRecord& record : records) text += record.json() + "\n";
  return text;
}

// The answer of one SQL query that returns a single value, read from the file directly.
std::string SqlValue(const std::filesystem::path& database, const std::string& sql) {
  sqlite3* db = nullptr;
  std::string value = "<cannot open>";
  if (sqlite3_open_v2(database.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr) == SQLITE_OK) {
    sqlite3_stmt* statement = nullptr;
    value = "<" + std::string(sqlite3_errmsg(db)) + ">";
    if (sqlite3_prepare_v2(db, sql.c_str(), -1, &statement, nullptr) == SQLITE_OK) {
      const int step = sqlite3_step(statement);
      if (step == SQLITE_ROW) {
        const unsigned char* text = sqlite3_column_text(statement, 0);
        value = text ? reinterpret_cast<const char*>(text) : "NULL";
      } else {
        value = step == SQLITE_DONE ? "<no row>" : "<" + std::string(sqlite3_errmsg(db)) + ">";
      }
    }
    sqlite3_finalize(statement);
  }
  sqlite3_close(db);
  return value;
}

class JournalE2eTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!CanPlaceDevLinks()) GTEST_SKIP() << "needs root: the console is linked into /dev";
    DevLink::RemoveLeftovers();
    console_ = std::make_unique<ScriptedConsole>(DevLink::UniqueName(), [this](const Bytes& frame) {
      if (refuse_ && !IsLinkTestFrame(frame) && !IsSecondLinkTestFrame(frame)) {
        return Reply{ReplyKind::kShort};
      }
      return Reply{};
    });
  }

  void TearDown() override {
    for (const auto& gateway : gateways_) {
      for (const std::string& report : gateway->SanitizerReports()) ADD_FAILURE() << report;
    }
  }

  // A gateway on this test's console: the service (no display) or the window (offscreen).
  GatewayProcess& Start(bool service, std::vector<std::string> arguments = {}) {
    GatewayOptions options;
    options.program = GATEWAY_PROGRAM;
    options.console_port = console_->PortName();
    options.console_device = console_->SlavePath();
    options.heartbeat_period = "1000";
    options.arguments = std::move(arguments);
    if (service) RunAsService(options);
    gateways_.push_back(std::make_unique<GatewayProcess>(options));
    return *gateways_.back();
  }

  static std::string Send(const GatewayProcess& gateway, const std::string& line,
                          std::chrono::milliseconds limit = 5s) {
    return SendOnFreshConnection(gateway.port(), line, limit);
  }

  static CommandResult Ctl(const GatewayProcess& gateway, std::vector<std::string> arguments) {
    arguments.insert(arguments.begin(), {ZORVAN_CTL_PROGRAM, "--control", gateway.ControlPath()});
    return RunCommand(arguments, kPatience);
  }

  std::atomic<bool> refuse_{false};  // the console answers event frames with 3 bytes
  std::unique_ptr<ScriptedConsole> console_;
  std::vector<std::unique_ptr<GatewayProcess>> gateways_;
};

TEST_F(JournalE2eTest, TheServiceRecordsWhatBecameOfEveryMessage) {
  GatewayProcess& gateway = Start(/*service=*/true);
  const std::filesystem::path journal = gateway.JournalPath();
  ASSERT_TRUE(Eventually([&] { return std::filesystem::exists(journal); }, kPatience));

  ASSERT_TRUE(Eventually(
      [&] {
        return Ctl(gateway, {"status"}).output.find("link-test: passed ") != std::string::npos;
      },
      kPatience));
  // The journal has records by now (the start, the connect, link tests); none of the last 0.
  const CommandResult none =
      RunCommand({ZORVAN_JOURNAL_PROGRAM, "tail", "-n", "0", "--db", journal.string()}, kPatience);
  ASSERT_EQ(none.exit_code, 0) << none.output;
  EXPECT_EQ(std::count(none.output.begin(), none.output.end(), '\n'), 1) << none.output;

  // The station's operator follows the journal while the gateway writes it: only what comes.
  TempDir folder;
  ChildOptions follow;
  follow.argv = {ZORVAN_JOURNAL_PROGRAM, "--db", journal.string(), "tail", "-f", "-n", "0"};
  follow.environment = {"TZ=UTC0"};
  follow.output = folder / "tail.txt";
  ChildProcess tail(follow);
  EXPECT_EQ(Send(gateway, Line("0001")), kAck);
  refuse_ = true;
  EXPECT_EQ(Send(gateway, Line("0002"), 2s), "");
  refuse_ = false;
  EXPECT_EQ(Ctl(gateway, {"poll", "0003"}).exit_code, 0);
  EXPECT_EQ(Send(gateway, Line("0003")), kPollReply);
  EXPECT_EQ(Send(gateway, ReceiverLine("0004", "E602", "01", "000")), kAck);
  EXPECT_EQ(Send(gateway, "hello", 1s), "");
  EXPECT_EQ(Send(gateway, Line("12A4"), 1s), "");
  const std::string tail_text = [&] {
    std::string text;
    Eventually(
        [&] {
          text = ReadWhole(folder / "tail.txt");
          return text.find("0004") != std::string::npos;
        },
        kPatience);
    return text;
  }();
  EXPECT_NE(tail_text.find("E130 burglary"), std::string::npos) << tail_text;
  EXPECT_NE(tail_text.find("E602 periodic test report"), std::string::npos) << tail_text;
  EXPECT_EQ(tail_text.find(" start "), std::string::npos) << tail_text;
  tail.Stop();
  console_->VanishNow();
  EXPECT_NE(Send(gateway, Line("0005"), 2s), kAck);
  gateway.Terminate(10s);

  const std::vector<ExportedRecord> records = Exported(journal);
  const std::string all = Described(records);
  const struct {
    const char* received;  // the account, or the whole of what was sent
    const char* outcome;
  } relayed[] = {
      {"0001", "acknowledged"},    {"0002", "not-acknowledged"},
      {"0003", "poll-reply"},      {"0004", "untranslated-acknowledged"},
      {"hello", "rejected"},       {"12A4", "conversion-error"},
      {"0005", "console-failure"},
  };
  for (const auto& expected : relayed) {
    SCOPED_TRACE(expected.outcome);
    const std::string sent = expected.received;
    const std::vector<ExportedRecord> found = Matching(
        records, {{"channel", "network"},
                  sent.size() == 4 ? std::pair{"account", sent} : std::pair{"received", sent}});
    ASSERT_EQ(found.size(), 1u) << all;
    EXPECT_EQ(found[0]["outcome"], expected.outcome) << found[0].json();
    EXPECT_EQ(found[0]["peer"].rfind("127.0.0.1:", 0), 0u) << found[0].json();
    EXPECT_NE(found[0]["connection"], "0") << found[0].json();
  }
  // Each communicator closed its connection after the answer: the gateway's empty read of it.
  EXPECT_FALSE(
      Matching(records, {{"received", ""}, {"detail", "the communicator closed the connection"}})
          .empty())
      << all;

  // The acknowledged alarm in full: bytes as received, the frame the console read, its reply.
  const ExportedRecord alarm = Matching(records, {{"account", "0001"}})[0];
  const std::string line = Line("0001");
  EXPECT_EQ(alarm["received"], line.substr(0, line.size() - 1) + "\\\\x14");
  EXPECT_EQ(alarm["code"], "E130");
  std::vector<FrameEntry> events;
  for (const FrameEntry& entry : console_->Frames()) {
    if (!IsLinkTestFrame(entry.frame) && !IsSecondLinkTestFrame(entry.frame)) {
      events.push_back(entry);
    }
  }
  ASSERT_GE(events.size(), 2u);
  EXPECT_EQ(alarm["frame"], HexPairs(events[0].frame));
  EXPECT_EQ(alarm["reply"], HexPairs(events[0].reply));
  EXPECT_NE(alarm["latency_ms"], "null");
  const ExportedRecord refused = Matching(records, {{"account", "0002"}})[0];
  EXPECT_EQ(refused["reply"], HexPairs(events[1].reply));
  EXPECT_EQ(refused["reply"].size(), 8u);  // the 3 bytes that are no acknowledgement
  EXPECT_EQ(Matching(records, {{"account", "0004"}})[0]["frame"], "");

  // The gateway's own events and the link tests.
  for (const auto& [channel, outcome] : {std::pair{"operator", "start"},
                                         {"operator", "connect"},
                                         {"operator", "poll-armed"},
                                         {"operator", "poll-consumed"},
                                         {"operator", "stop"},
                                         {"link-test", "acknowledged"}}) {
    EXPECT_FALSE(Matching(records, {{"channel", channel}, {"outcome", outcome}}).empty())
        << channel << " " << outcome << "\n"
        << all;
  }

  // The tool's filters and formats on what the gateway wrote.
  const CommandResult query = ZorvanJournal(journal, {"query", "--account", "0002"});
  const std::vector<std::string> rows = LinesOf(query.output);
  ASSERT_EQ(rows.size(), 2u) << query.output;
  EXPECT_NE(rows[1].find("E130 burglary"), std::string::npos) << query.output;
  EXPECT_NE(rows[1].find("not-acknowledged"), std::string::npos) << query.output;
  EXPECT_EQ(Exported(journal, {"--channel", "network", "--outcome", "poll-reply"}).size(), 1u);
  EXPECT_TRUE(Exported(journal, {"--until", "2001-01-01"}).empty());
  EXPECT_EQ(Exported(journal, {"--since", "-1h"}).size(), records.size());
  const CommandResult csv = ZorvanJournal(
      journal, {"export", "--format", "csv", "--account", "0003", "--channel", "network"});
  ASSERT_EQ(LinesOf(csv.output).size(), 2u) << csv.output;
  EXPECT_EQ(LinesOf(csv.output)[1].find(",network,127.0.0.1:"), 29u) << csv.output;
  // Three of the seven messages were acknowledged (0x06 twice and the poll reply once): summed
  // over the hours, should the run cross one.
  const CommandResult stats = ZorvanJournal(journal, {"stats"});
  const std::vector<std::string> hours = LinesOf(stats.output);
  ASSERT_GE(hours.size(), 2u) << stats.output;
  int messages = 0;
  double acknowledged = 0;
  for (std::size_t row = 1; row < hours.size(); ++row) {
    std::istringstream fields(hours[row]);
    std::string day, hour, count, share;
    fields >> day >> hour >> count >> share;
    messages += std::stoi(count);
    if (share != "-") acknowledged += std::stod(share) * std::stoi(count) / 100;
  }
  EXPECT_EQ(messages, 7) << stats.output;
  EXPECT_NEAR(acknowledged, 3, 0.05) << stats.output;

  const CommandResult wrong = ZorvanJournal(journal, {"query", "--outcome", "lost"});
  EXPECT_EQ(wrong.exit_code, 2);
  EXPECT_NE(wrong.output.find("no such outcome: \"lost\""), std::string::npos) << wrong.output;
  const CommandResult missing = ZorvanJournal(folder / "none.sqlite", {"tail"});
  EXPECT_EQ(missing.exit_code, 1);
  EXPECT_NE(missing.output.find("none.sqlite"), std::string::npos) << missing.output;
}

// The window's gateway killed in the middle of a storm: the file is whole, and every message
// acknowledged more than a batch before the kill is in it.
TEST_F(JournalE2eTest, KillNineUnderLoadLeavesAWholeJournal) {
  GatewayProcess& gateway = Start(/*service=*/false);
  const std::filesystem::path journal = gateway.JournalPath();
  std::mt19937_64 random(14);
  const std::vector<std::string> lines = DistinctLines(Scaled(2000, 400), random);
  std::atomic<bool> go_on{true};
  StationPlan plan;
  plan.port = gateway.port();
  plan.keep_going = [&] { return go_on.load(); };
  std::vector<LineResult> results;
  std::jthread station([&] { results = RunStation(lines, plan); });

  const auto records = [&] {
    return std::atoi(SqlValue(journal, "SELECT count(*) FROM events").c_str());
  };
  ASSERT_TRUE(Eventually([&] { return records() >= Scaled(300, 100); }, 60s)) << gateway.Output();
  ASSERT_EQ(::kill(gateway.pid(), SIGKILL), 0);
  const Clock::time_point killed = Clock::now();
  go_on = false;
  station.join();
  ASSERT_TRUE(gateway.WaitExit(10s));
  EXPECT_EQ(gateway.Stop(), "killed by signal 9");

  EXPECT_EQ(SqlValue(journal, "PRAGMA integrity_check"), "ok");
  EXPECT_EQ(SqlValue(journal, "PRAGMA journal_mode"), "wal");
  std::set<std::string> journaled;
  for (const ExportedRecord& record : Exported(journal, {"--channel", "network"})) {
    if (record["outcome"] == "acknowledged" || record["outcome"] == "untranslated-acknowledged") {
      journaled.insert(record["account"]);
    }
  }
  int acknowledged = 0;
  std::vector<std::string> missing;
  for (const LineResult& result : results) {
    if (result.outcome != ReplyOutcome::kAck || result.settled > killed - 1s) continue;
    ++acknowledged;
    const std::string account = result.line.substr(7, 4);
    if (!journaled.contains(account)) missing.push_back(account);
  }
  EXPECT_GT(acknowledged, 0);
  EXPECT_TRUE(missing.empty()) << missing.size() << " of " << acknowledged
                               << " acknowledged lines are not in the journal, first "
                               << missing.front();

  // The next start goes on with the same file.
  GatewayProcess& again = Start(/*service=*/false, {"--journal", journal.string()});
  EXPECT_EQ(Send(again, Line("9999")), kAck);
  // SIGTERM ends the window cleanly: the last records are kept.
  const int status = again.Terminate(10s);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << DescribeWaitStatus(status);
  EXPECT_EQ(
      Matching(Exported(journal, {"--account", "9999"}), {{"outcome", "acknowledged"}}).size(), 1u);
}

// A window whose start-up still waits on a message (here: no object list) has nobody at it to
// click; SIGTERM ends the message and the window all the same, and the journal keeps its stop.
TEST_F(JournalE2eTest, AWindowHeldByItsStartUpMessageStillEndsOnSigterm) {
  if (!LocalHostResolves()) {
    GTEST_SKIP() << "the host name does not resolve here: the window ends its start-up before "
                    "the message";
  }
  TempDir folder;
  std::filesystem::create_directories(folder / "work");
  std::filesystem::create_directories(folder / "config");
  // Automatic connection is on: a stop that ends the start-up's message must not connect then.
  std::ofstream(folder / "config" / "Zorvan_Server.conf")
      << "[General]\nsCheckBox_AutoConnect.Checked=1\nAdvMaskEdit_IP_ADR.Text=127.0.0.1\n"
      << "AdvEdit_PortServer.Text=" << FreeTcpPort() << "\n";
  const std::filesystem::path journal = folder / "journal.sqlite";
  ChildOptions launch;
  launch.argv = {GATEWAY_PROGRAM, "--journal", journal.string(), "--control",
                 (folder / "control").string()};
  launch.environment = {"XDG_CONFIG_HOME=" + (folder / "config").string(),
                        "QT_QPA_PLATFORM=offscreen"};
  launch.working_folder = folder / "work";
  launch.output = folder / "output.log";
  ChildProcess window(launch);
  ASSERT_TRUE(Eventually(
      [&] {
        const CommandResult started = ZorvanJournal(journal, {"export", "--outcome", "start"});
        return started.exit_code == 0 && started.output.find("window") != std::string::npos;
      },
      kPatience))
      << ReadWhole(folder / "output.log");
  std::this_thread::sleep_for(500ms);  // the start-up goes on to its message
  ASSERT_TRUE(window.Running());
  // The signals are caught, not blocked: a program the window starts inherits no blocked stop.
  const std::string status_text = ReadWhole("/proc/" + std::to_string(window.pid()) + "/status");
  const std::size_t blocked_at = status_text.find("SigBlk:");
  ASSERT_NE(blocked_at, std::string::npos);
  const unsigned long long blocked = std::stoull(status_text.substr(blocked_at + 7), nullptr, 16);
  EXPECT_EQ(blocked & ((1ULL << (SIGTERM - 1)) | (1ULL << (SIGINT - 1))), 0u) << status_text;
  ASSERT_EQ(::kill(window.pid(), SIGTERM), 0);
  ASSERT_TRUE(window.WaitExit(6s)) << "the window waits for a click";
  const int status = *window.WaitStatus();
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << DescribeWaitStatus(status);
  const std::vector<ExportedRecord> records = Exported(journal);
  EXPECT_EQ(Matching(records, {{"outcome", "stop"}}).size(), 1u);
  EXPECT_TRUE(Matching(records, {{"outcome", "connect"}}).empty()) << Described(records);
  EXPECT_TRUE(Matching(records, {{"outcome", "connect-failed"}}).empty()) << Described(records);
}

TEST_F(JournalE2eTest, RecordsOlderThanTheKeptDaysGoAtStart) {
  TempDir folder;
  const std::filesystem::path journal = folder / "journal.sqlite";
  {
    GatewayProcess& first = Start(/*service=*/true, {"--journal", journal.string()});
    EXPECT_EQ(Send(first, Line("0001")), kAck);
    EXPECT_EQ(Send(first, Line("0002")), kAck);
    first.Terminate(10s);
  }
  // As if the first had been 40 days ago, and the second message 20.
  const std::int64_t day_us = 24LL * 3600 * 1000000;
  SqlValue(journal, "UPDATE events SET time_us = time_us - " + std::to_string(40 * day_us));
  SqlValue(journal, "UPDATE events SET time_us = time_us + " + std::to_string(20 * day_us) +
                        " WHERE account = '0002'");
  ASSERT_EQ(Exported(journal, {"--until", "-30d"}).size(), Exported(journal).size() - 1);

  GatewayProcess& second =
      Start(/*service=*/true, {"--journal", journal.string(), "--journal-days", "30"});
  second.Terminate(10s);
  const std::vector<ExportedRecord> left = Exported(journal, {"--until", "-1d"});
  ASSERT_EQ(left.size(), 1u) << Described(left);
  EXPECT_EQ(left[0]["account"], "0002");
  EXPECT_FALSE(Matching(Exported(journal, {"--since", "-1d"}), {{"outcome", "start"}}).empty());
}

}  // namespace
}  // namespace gateway::e2e
