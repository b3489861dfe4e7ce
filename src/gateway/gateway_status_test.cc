/*
 * Checks both renderings against fixed snapshots: a connected example, a default idle status, a
 * console gone silent, a recorded failure, and a DC-09 block with and without a read accounts
 * file. The example and idle text cases compare the whole output. The other cases search for a
 * substring, so they stay untouched by the fields they do not set.
 */
#include "gateway/gateway_status.h"

#include <gtest/gtest.h>

namespace gateway {
namespace {

// Connected with a link test passed 4 s ago, answering, two faults and a poll armed. silent_since,
// last_failure, dc09 and more stay empty, so the text has no failure or dc09 line and the JSON
// carries null for each.
GatewayStatus Example() {
  GatewayStatus status;
  status.connected = true;
  status.console_port = "ttyUSB0";
  status.console_baud = 9600;
  status.listen_address = "0.0.0.0";
  status.listen_port = "5551";
  status.connections = 12;
  status.link_test = LinkTestStatus::kPassed;
  status.link_test_age_s = 4;
  status.answering = true;
  status.faults = {"0427", "1234"};
  status.poll = "0001";
  return status;
}

TEST(GatewayStatus, LinesForPeopleAndJsonForScripts) {
  EXPECT_EQ(StatusText(Example()),
            "connected: yes\nconsole: ttyUSB0 9600\nlistening: 0.0.0.0:5551\nconnections: 12\n"
            "link-test: passed 4 s ago\nanswering: yes\nfaults: 0427 1234\npoll: 0001\n");
  EXPECT_EQ(StatusJson(Example()),
            "{\"connected\":true,\"console\":{\"port\":\"ttyUSB0\",\"baud\":9600},"
            "\"listening\":{\"address\":\"0.0.0.0\",\"port\":\"5551\"},\"connections\":12,"
            "\"link_test\":\"passed\",\"link_test_age_s\":4,\"answering\":true,"
            "\"silent_since\":null,\"faults\":[\"0427\",\"1234\"],\"poll\":\"0001\","
            "\"failure\":null,\"dc09\":null}\n");
  // A default-constructed status shows the empty renderings. The console line is " 0" because the
  // port is empty and the baud is 0, listening is just ":", and "faults: " keeps its trailing
  // blank.
  GatewayStatus idle;
  EXPECT_EQ(StatusText(idle),
            "connected: no\nconsole:  0\nlistening: :\nconnections: 0\nlink-test: not run\n"
            "answering: unknown\nfaults: \npoll: none\n");
  // Only the JSON tail is checked here: an empty faults array, and null poll, failure and dc09.
  EXPECT_NE(StatusJson(idle).find("\"faults\":[],\"poll\":null,\"failure\":null,\"dc09\":null}"),
            std::string::npos);
}

TEST(GatewayStatus, AConsoleThatStoppedAnsweringSaysSinceWhen) {
  GatewayStatus silent = Example();
  silent.link_test = LinkTestStatus::kFailed;
  silent.link_test_age_s = 11;
  // answering false together with silent_since gives "no since 04:12:07". kFailed still prints its
  // age, here 11.
  silent.answering = false;
  silent.silent_since = "04:12:07";
  EXPECT_NE(StatusText(silent).find("\nlink-test: failed 11 s ago\nanswering: no since 04:12:07\n"),
            std::string::npos);
  EXPECT_NE(StatusJson(silent).find("\"link_test\":\"failed\",\"link_test_age_s\":11,"
                                    "\"answering\":false,\"silent_since\":\"04:12:07\""),
            std::string::npos);
}

TEST(GatewayStatus, TheLastFailureSaysWhyWhileThereIsOne) {
  GatewayStatus failing = Example();
  failing.connected = false;
  // The failure text holds non-ASCII characters. The substring checks show them carried through to
  // both outputs as they stand.
  failing.last_failure =
      "connect: Ошибка функции SetupComm (/dev/ttyUSB0: Permission denied; the user "
      "zorvan-server must be in the device's group dialout)";
  EXPECT_NE(StatusText(failing).find("\nfailure: connect: Ошибка функции SetupComm (/dev/ttyUSB0: "
                                     "Permission denied; the user zorvan-server must be in the "
                                     "device's group dialout)\n"),
            std::string::npos);
  EXPECT_NE(StatusJson(failing).find("\"failure\":\"connect: Ошибка функции SetupComm "
                                     "(/dev/ttyUSB0: Permission denied;"),
            std::string::npos);
}

TEST(GatewayStatus, TheDc09InputSaysItsPortTrafficAndAccountsWhileItIsOn) {
  GatewayStatus status = Example();
  Dc09Status dc09;
  dc09.listening = true;
  dc09.address = "0.0.0.0";
  dc09.port = "5552";
  dc09.connections = 3;
  dc09.messages_last_minute = 12;
  dc09.nulls_last_minute = 240;
  dc09.accounts_path = "/etc/zorvan-server/dc09-accounts.conf";
  dc09.accounts_loaded_at = "04:12:07";
  dc09.accounts = 2;
  dc09.accounts_skipped = {"line 7: key is 31 hex digits, must be 32, 48 or 64"};
  status.dc09 = dc09;
  // The dc09 lines follow the poll line directly because Example sets no failure. The streamed
  // text is printed only when the search fails.
  EXPECT_NE(StatusText(status).find(
                "\npoll: 0001\ndc09: listening 0.0.0.0:5552\ndc09-connections: 3\n"
                "dc09-last-minute: 12 messages, 240 nulls\n"
                "dc09-accounts: 2 from /etc/zorvan-server/dc09-accounts.conf at 04:12:07\n"
                "dc09-accounts-skipped: line 7: key is 31 hex digits, must be 32, 48 or 64\n"),
            std::string::npos)
      << StatusText(status);
  EXPECT_NE(StatusJson(status).find(
                "\"dc09\":{\"listening\":true,\"address\":\"0.0.0.0\",\"port\":\"5552\","
                "\"connections\":3,\"messages_last_minute\":12,\"nulls_last_minute\":240,"
                "\"accounts\":{\"path\":\"/etc/zorvan-server/dc09-accounts.conf\","
                "\"loaded_at\":\"04:12:07\",\"count\":2,\"skipped\":[\"line 7: key is 31 hex "
                "digits, must be 32, 48 or 64\"]}}"),
            std::string::npos)
      << StatusJson(status);
  // A fresh Dc09Status with only the address and port set: listening false gives "not listening",
  // and an empty loaded time gives "not read" in the text. In the JSON it gives loaded_at null,
  // count 0 and skipped [].
  status.dc09 = Dc09Status{};
  status.dc09->address = "0.0.0.0";
  status.dc09->port = "5552";
  EXPECT_NE(StatusText(status).find("\ndc09: not listening 0.0.0.0:5552\n"), std::string::npos);
  EXPECT_NE(StatusText(status).find("\ndc09-accounts: not read\n"), std::string::npos);
  EXPECT_NE(StatusJson(status).find("\"loaded_at\":null,\"count\":0,\"skipped\":[]"),
            std::string::npos);
}

}  // namespace
}  // namespace gateway
