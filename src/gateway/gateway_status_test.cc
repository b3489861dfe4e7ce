#include "gateway/gateway_status.h"

#include <gtest/gtest.h>

namespace gateway {
namespace {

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
            "\"failure\":null}\n");
  GatewayStatus idle;
  EXPECT_EQ(StatusText(idle),
            "connected: no\nconsole:  0\nlistening: :\nconnections: 0\nlink-test: not run\n"
            "answering: unknown\nfaults: \npoll: none\n");
  EXPECT_NE(StatusJson(idle).find("\"faults\":[],\"poll\":null,\"failure\":null}"),
            std::string::npos);
}

TEST(GatewayStatus, AConsoleThatStoppedAnsweringSaysSinceWhen) {
  GatewayStatus silent = Example();
  silent.link_test = LinkTestStatus::kFailed;
  silent.link_test_age_s = 11;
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

}  // namespace
}  // namespace gateway
