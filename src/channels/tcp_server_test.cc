#include "channels/tcp_server.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <future>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "fixtures/eventually.h"
#include "fixtures/loopback_client.h"
#include "frames/bytes.h"

namespace gateway {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;

// Upper bound of every wait in these tests: reached only when something is broken.
constexpr auto kPatience = 10s;

// Handler calls as text, in the order they happened, from any thread.
class Trace {
 public:
  // Handlers on many connection threads call this at once, so every access to the entries goes
  // through the mutex.
  void Add(std::string entry) {
    std::lock_guard lock(mutex_);
    entries_.push_back(std::move(entry));
  }
  // Returns a copy, so the caller can inspect it after the lock is released while handlers keep
  // adding.
  std::vector<std::string> Entries() const {
    std::lock_guard lock(mutex_);
    return entries_;
  }
  // Counts only whole entries equal to `entry`; tests wait for such a count to reach a number,
  // such as 2 "reading" once both connections block in Read.
  int Count(const std::string& entry) const {
    std::lock_guard lock(mutex_);
    return static_cast<int>(std::count(entries_.begin(), entries_.end(), entry));
  }

 private:
  // Mutable so the const readers can lock it.
  mutable std::mutex mutex_;
  std::vector<std::string> entries_;
};

// Lets a handler go on only when the test says so, or when its connection is being stopped.
class Gate {
 public:
  // Adds to a count instead of setting a flag, so Open(2) lets two Pass calls through, and an Open
  // made before the handler starts waiting is not lost.
  void Open(int passes = 1) {
    {
      std::lock_guard lock(mutex_);
      passes_ += passes;
    }
    changed_.notify_all();
  }
  // True when a pass was taken, false when `stop` came first.
  bool Pass(std::stop_token stop) {
    std::unique_lock lock(mutex_);
    // The stop_token overload returns the predicate's value when the stop is requested, so this
    // returns false only when a stop came and no pass is waiting; a waiting pass is still taken.
    if (!changed_.wait(lock, stop, [&] { return passes_ > 0; })) return false;
    // Each pass lets exactly one Pass through.
    --passes_;
    return true;
  }

 private:
  std::mutex mutex_;
  std::condition_variable_any changed_;
  // Passes granted but not yet taken; it never goes below 0, since Pass decrements only after
  // seeing it above 0.
  int passes_ = 0;
};

// One on_execute step: one Read, echoed back unchanged. An empty Read means the peer closed, so
// nothing is written.
void Echo(TcpConnection& connection) {
  const std::string buffer = connection.Read();
  if (!buffer.empty()) connection.Write(BytesOf(buffer));
}

// Port 0 lets the system pick a free port, read back through LocalPort; a failed Activate throws
// here and fails the test at once.
std::unique_ptr<TcpServer> StartServer(TcpHandlers handlers) {
  auto server = std::make_unique<TcpServer>(std::move(handlers));
  server->SetBinding("127.0.0.1", 0);
  server->Activate();
  return server;
}

// Connects `count` clients to a server that has no other connection and waits until it lists
// them all. It keeps only a few connections ahead of the server: a fuller backlog drops
// connection requests, which the client's system repeats only a second later.
std::vector<std::unique_ptr<LoopbackClient>> ConnectMany(TcpServer& server, int count) {
  // Client i is made only after the server lists more than i - 8, so at most about 8 connections
  // wait unaccepted, well below the backlog of 15; for i = 9 the loop waits for a count of at
  // least 2.
  std::vector<std::unique_ptr<LoopbackClient>> clients;
  for (int i = 0; i < count; ++i) {
    clients.push_back(std::make_unique<LoopbackClient>(server.LocalPort()));
    EXPECT_TRUE(Eventually([&] { return server.ConnectionCount() > i - 8; }));
  }
  // EXPECT rather than ASSERT, since gtest's ASSERT macros work only in functions returning void.
  EXPECT_TRUE(Eventually([&] { return server.ConnectionCount() == count; }));
  return clients;
}

// Raw pointers, so listings compare by identity with the references the handlers received.
std::vector<const TcpConnection*> Listed(TcpServer& server) {
  std::vector<const TcpConnection*> listed;
  for (const auto& connection : server.Connections()) listed.push_back(connection.get());
  return listed;
}

TEST(TcpServer, ListsConnectionsOldestFirstFromBeforeTheirFirstHandler) {
  std::mutex mutex;
  std::vector<const TcpConnection*> connected;
  std::vector<bool> listed_at_connect;
  // The handler needs the server, which exists only after the handlers are built; it is set right
  // after StartServer returns and before any client connects, so on_connect never sees it null.
  TcpServer* server_ref = nullptr;
  auto server =
      StartServer({.on_connect =
                       [&](TcpConnection& connection) {
                         // Taken before on_connect records itself, to show the connection is
                         // already listed when its first handler runs.
                         const auto listed = Listed(*server_ref);
                         std::lock_guard lock(mutex);
                         connected.push_back(&connection);
                         listed_at_connect.push_back(
                             std::find(listed.begin(), listed.end(), &connection) != listed.end());
                       },
                   .on_execute = Echo,
                   .on_disconnect = {}});
  server_ref = server.get();

  // Each client connects once the one before has been handled, so the order of the handler
  // calls is the order of acceptance.
  std::vector<std::unique_ptr<LoopbackClient>> clients;
  // The index is size_t so it compares with connected.size() without a sign mismatch.
  for (std::size_t i = 0; i < 3; ++i) {
    clients.push_back(std::make_unique<LoopbackClient>(server->LocalPort()));
    ASSERT_TRUE(Eventually([&] {
      std::lock_guard lock(mutex);
      return connected.size() == i + 1;
    }));
  }
  {
    std::lock_guard lock(mutex);
    // The order of the on_connect calls must equal the listing order.
    EXPECT_EQ(connected, Listed(*server));
    EXPECT_THAT(listed_at_connect, ElementsAre(true, true, true));
  }

  // The middle one leaves; the others keep their order.
  clients[1]->Close();
  // Closing the client makes the server's Read return empty, so that connection ends and leaves
  // the list.
  ASSERT_TRUE(Eventually([&] { return server->ConnectionCount() == 2; }));
  EXPECT_THAT(Listed(*server), ElementsAre(connected[0], connected[2]));

  // Beyond a cap of 1, the first in the list is closed and no other; at the cap, none.
  server->CloseOldestBeyond(2);
  // With two listed, a cap of 1 closes only connected[0].
  server->CloseOldestBeyond(1);
  EXPECT_TRUE(clients[0]->WaitClosed(kPatience));
  ASSERT_TRUE(Eventually([&] { return server->ConnectionCount() == 1; }));
  EXPECT_THAT(Listed(*server), ElementsAre(connected[2]));
  // At one connection a cap of 1 closes nothing, so the remaining client still gets its echo.
  server->CloseOldestBeyond(1);
  clients[2]->Send("still here");
  // Asks for ten bytes, the length of "still here".
  EXPECT_EQ("still here", clients[2]->Receive(10, kPatience));
}

// The name becomes the suffix of the parameterized test's name.
struct ReadCase {
  const char* name;
  // The client sends each batch (one send per text), waits until the server holds all of it,
  // then lets the handler read until the batch is consumed.
  std::vector<std::vector<std::string>> batches;
  std::vector<std::size_t> expected_sizes;  // of the buffers Read returns, in order
};

class TcpReadTest : public ::testing::TestWithParam<ReadCase> {};

// 21 bytes long: twenty printable characters and one final control byte, which give the expected
// sizes 21, 10 + 11 and 42.
const std::string kMessage = "5010 181234E13001005\x14";

// The Gate lets each Read happen only after the client's batch has been delivered, so each Read
// finds the whole batch waiting and its size shows what one receive returns.
TEST_P(TcpReadTest, ReturnsWhatOneReceiveDelivers) {
  Gate gate;
  std::mutex mutex;
  std::vector<std::string> buffers;
  auto server = StartServer({.on_connect = {},
                             .on_execute =
                                 [&](TcpConnection& connection) {
                                   // Returns without reading when the connection is stopping, so
                                   // the thread does not block once the test has ended.
                                   if (!gate.Pass(connection.StopToken())) return;
                                   std::string buffer = connection.Read();
                                   std::lock_guard lock(mutex);
                                   buffers.push_back(std::move(buffer));
                                 },
                             .on_disconnect = {}});
  LoopbackClient client(server->LocalPort());
  std::string sent;
  std::size_t consumed = 0;
  for (const auto& batch : GetParam().batches) {
    for (const auto& text : batch) {
      client.Send(text);
      sent += text;
    }
    // Only after every byte of the batch reached the server may the handler read.
    ASSERT_TRUE(client.WaitDelivered(kPatience));
    // Opens the gate one read at a time until the bytes read add up to all sent so far; for 40000
    // bytes the first read returns 32768 and the second 7232.
    while (consumed < sent.size()) {
      // Measured before opening the gate, so the wait sees exactly one new buffer.
      const std::size_t before = [&] {
        std::lock_guard lock(mutex);
        return buffers.size();
      }();
      gate.Open();
      ASSERT_TRUE(Eventually([&] {
        std::lock_guard lock(mutex);
        return buffers.size() > before;
      }));
      // The newest buffer is the one this pass produced.
      std::lock_guard lock(mutex);
      consumed += buffers.back().size();
    }
  }

  std::lock_guard lock(mutex);
  std::vector<std::size_t> sizes;
  std::string joined;
  for (const auto& buffer : buffers) {
    sizes.push_back(buffer.size());
    joined += buffer;
  }
  EXPECT_THAT(sizes, ElementsAreArray(GetParam().expected_sizes));
  // The joined buffers must equal what was sent: no byte lost or reordered.
  EXPECT_EQ(sent, joined);
}

// 40000 bytes exceed one receive of 32768, leaving 40000 - 32768 = 7232 for the next.
INSTANTIATE_TEST_SUITE_P(
    Buffers, TcpReadTest,
    ::testing::Values(ReadCase{"OneMessageInOneSegment", {{kMessage}}, {21}},
                      ReadCase{"SecondSegmentAfterTheFirstWasRead",
                               {{kMessage.substr(0, 10)}, {kMessage.substr(10)}},
                               {10, 11}},
                      ReadCase{"TwoMessagesWaitingTogether", {{kMessage, kMessage}}, {42}},
                      ReadCase{
                          "MoreThanOneReceiveHolds", {{std::string(40000, 'x')}}, {32768, 7232}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(TcpServer, RunsConnectOnceExecuteAfterEachReturnThenDisconnectOnPeerClose) {
  Trace trace;
  auto server = StartServer({.on_connect = [&](TcpConnection&) { trace.Add("connect"); },
                             .on_execute =
                                 [&](TcpConnection& connection) {
                                   // After the client closes, this Read returns empty and
                                   // Connected is false, recorded as "execute: (ended)".
                                   const std::string buffer = connection.Read();
                                   trace.Add("execute:" + buffer +
                                             (connection.Connected() ? "" : " (ended)"));
                                   if (!buffer.empty()) connection.Write(BytesOf("ok"));
                                 },
                             .on_disconnect = [&](TcpConnection&) { trace.Add("disconnect"); }});

  LoopbackClient client(server->LocalPort());
  client.Send("first");
  ASSERT_EQ("ok", client.Receive(2, kPatience));
  client.Send("second");
  ASSERT_EQ("ok", client.Receive(2, kPatience));
  client.Close();

  // The expected trace ends with exactly one empty read, after which on_execute is not called
  // again and on_disconnect runs once.
  ASSERT_TRUE(Eventually([&] { return server->ConnectionCount() == 0; }));
  EXPECT_THAT(trace.Entries(), ElementsAre("connect", "execute:first", "execute:second",
                                           "execute: (ended)", "disconnect"));
}

TEST(TcpServer, CloseFromAnotherThreadEndsABlockedReadWithAnError) {
  Trace trace;
  auto server = StartServer({.on_connect = {},
                             .on_execute =
                                 [&](TcpConnection& connection) {
                                   trace.Add("reading");
                                   try {
                                     connection.Read();
                                     trace.Add("read returned");
                                   } catch (const NetworkError&) {
                                     trace.Add("read failed");
                                   }
                                   try {
                                     connection.Write(BytesOf("late"));
                                     trace.Add("write succeeded");
                                   } catch (const NetworkError&) {
                                     trace.Add("write failed");
                                   }
                                 },
                             .on_disconnect = [&](TcpConnection&) { trace.Add("disconnect"); }});
  // Each client connects only once the one before is blocked in Read, so closed_client's
  // connection is the oldest.
  LoopbackClient closed_client(server->LocalPort());
  ASSERT_TRUE(Eventually([&] { return trace.Count("reading") == 1; }));
  LoopbackClient other_client(server->LocalPort());
  ASSERT_TRUE(Eventually([&] { return trace.Count("reading") == 2; }));

  // With two listed, this closes closed_client's connection from the test thread while its thread
  // blocks in Read.
  server->CloseOldestBeyond(1);

  EXPECT_TRUE(closed_client.WaitClosed(kPatience));
  ASSERT_TRUE(Eventually([&] { return trace.Count("disconnect") == 1; }));
  EXPECT_EQ(1, trace.Count("read failed"));
  // After Close, a Write also fails rather than sending.
  EXPECT_EQ(1, trace.Count("write failed"));
  EXPECT_EQ(0, trace.Count("read returned"));
  // The other connection goes on blocking in its read.
  EXPECT_TRUE(Eventually([&] { return server->ConnectionCount() == 1; }));
  EXPECT_EQ(2, trace.Count("reading"));
}

// on_execute writes 64 KiB chunks until a Write throws; the client never reads, so its receive
// buffer and the server's send buffer fill and a Write stalls.
TEST(TcpServer, SendToAPeerThatStopsReadingFailsInsteadOfBlockingForever) {
  std::promise<Clock::duration> stalled_for;
  auto server = StartServer({.on_connect = {},
                             .on_execute =
                                 [&](TcpConnection& connection) {
                                   const Bytes chunk(64 * 1024, 0x06);
                                   Clock::time_point last_progress = Clock::now();
                                   try {
                                     for (;;) {
                                       connection.Write(chunk);
                                       last_progress = Clock::now();
                                     }
                                   } catch (const NetworkError&) {
                                     // The time since the last Write that returned, which must
                                     // reach the 5 s send limit.
                                     stalled_for.set_value(Clock::now() - last_progress);
                                     // Rethrown so that the escaping exception closes the
                                     // connection, bringing the count to 0.
                                     throw;
                                   }
                                 },
                             .on_disconnect = {}});
  LoopbackClient silent(server->LocalPort());  // never reads
  auto failure = stalled_for.get_future();
  // Three times kPatience, since filling the buffers plus the 5 s stall come before the failure.
  ASSERT_EQ(std::future_status::ready, failure.wait_for(kPatience * 3));
  EXPECT_GE(failure.get(), 5s);
  EXPECT_TRUE(Eventually([&] { return server->ConnectionCount() == 0; }));
}

TEST(TcpServer, AnExceptionInAHandlerClosesOnlyThatConnection) {
  Trace trace;
  auto server = StartServer({.on_connect =
                                 [&](TcpConnection& connection) {
                                   // The peer's first byte tells whether this connection fails at
                                   // once.
                                   if (connection.Read() == "C")
                                     throw std::runtime_error("refused at connect");
                                   // Only a connection whose first read is not "C" gets this
                                   // reply.
                                   connection.Write(BytesOf("accepted"));
                                 },
                             .on_execute =
                                 [&](TcpConnection& connection) {
                                   // The first read after "accepted" blocks here for the survivor
                                   // until it sends "ping".
                                   const std::string buffer = connection.Read();
                                   if (buffer == "boom") throw std::logic_error("handler failure");
                                   if (!buffer.empty()) connection.Write(BytesOf(buffer));
                                   trace.Add("executed");
                                 },
                             .on_disconnect = [&](TcpConnection&) { trace.Add("disconnect"); }});

  LoopbackClient survivor(server->LocalPort());
  survivor.Send("S");
  ASSERT_EQ("accepted", survivor.Receive(8, kPatience));

  LoopbackClient failing_at_execute(server->LocalPort());
  failing_at_execute.Send("E");
  ASSERT_EQ("accepted", failing_at_execute.Receive(8, kPatience));
  // "boom" throws in on_execute before "executed" is recorded; the client should see its socket
  // closed.
  failing_at_execute.Send("boom");
  EXPECT_TRUE(failing_at_execute.WaitClosed(kPatience));

  LoopbackClient failing_at_connect(server->LocalPort());
  failing_at_connect.Send("C");
  EXPECT_TRUE(failing_at_connect.WaitClosed(kPatience));

  // One disconnect for the on_execute failure and one for the on_connect failure: on_disconnect
  // runs even when on_connect threw.
  ASSERT_TRUE(Eventually([&] { return trace.Count("disconnect") == 2; }));
  // Checked before the survivor's ping, while the survivor's on_execute is still blocked in its
  // first Read.
  EXPECT_EQ(0, trace.Count("executed"));
  // The survivor still echoes, so the failures closed only their own connections.
  survivor.Send("ping");
  EXPECT_EQ("ping", survivor.Receive(4, kPatience));
  EXPECT_TRUE(Eventually([&] { return server->ConnectionCount() == 1; }));
}

TEST(TcpServer, DeactivateEndsEveryConnectionThreadBeforeItReturns) {
  Trace trace;
  auto server =
      StartServer({.on_connect = {}, .on_execute = Echo, .on_disconnect = [&](TcpConnection&) {
                     trace.Add("disconnect");
                   }});
  const int port = server->LocalPort();
  std::vector<std::unique_ptr<LoopbackClient>> clients;
  // Five clients at once stay well within the backlog of 15.
  for (int i = 0; i < 5; ++i) clients.push_back(std::make_unique<LoopbackClient>(port));
  ASSERT_TRUE(Eventually([&] { return server->ConnectionCount() == 5; }));

  server->Deactivate();

  EXPECT_FALSE(server->Active());
  // Checked with no polling: every on_disconnect has run before Deactivate returns.
  EXPECT_EQ(5, trace.Count("disconnect"));
  EXPECT_EQ(0, server->ConnectionCount());
  for (auto& client : clients) EXPECT_TRUE(client->WaitClosed(kPatience));
  // Nothing listens on the port any more, so the client's constructor is expected to throw.
  EXPECT_THROW(LoopbackClient{port}, std::runtime_error);

  // A second deactivation of the stopped server does nothing.
  EXPECT_NO_THROW(server->Deactivate());
  // The repeated Deactivate ran no handler.
  EXPECT_EQ(5, trace.Count("disconnect"));

  // And the server starts again on the same binding.
  server->SetBinding("127.0.0.1", port);
  // The port is the one bound before, so rebinding it at once must succeed.
  server->Activate();
  LoopbackClient again(port);
  again.Send("back");
  EXPECT_EQ("back", again.Receive(4, kPatience));
}

TEST(TcpServer, DeactivateTimesOutOnAHandlerThatWillNotReturnAndStillStops) {
  std::mutex mutex;
  std::condition_variable released_changed;
  bool released = false;
  Trace trace;
  auto server =
      StartServer({.on_connect = {},
                   .on_execute =
                       [&](TcpConnection& connection) {
                         const std::string buffer = connection.Read();
                         // Any other text is echoed, as in Echo.
                         if (buffer != "hang") {
                           if (!buffer.empty()) connection.Write(BytesOf(buffer));
                           return;
                         }
                         // Recorded before blocking, so the test knows the thread is stuck in its
                         // handler.
                         trace.Add("hanging");
                         // Ignores the stop request on purpose; bounded so the test cannot hang.
                         std::unique_lock lock(mutex);
                         // The wait ignores the connection's stop token, so Deactivate's 5000 ms
                         // wait runs out; 40 s bounds it in case the test fails before releasing.
                         released_changed.wait_for(lock, 4 * kPatience, [&] { return released; });
                       },
                   .on_disconnect = [&](TcpConnection&) { trace.Add("disconnect"); }});
  const int port = server->LocalPort();
  LoopbackClient stuck(port);
  stuck.Send("hang");
  ASSERT_TRUE(Eventually([&] { return trace.Count("hanging") == 1; }));

  const auto start = Clock::now();
  try {
    server->Deactivate();
    ADD_FAILURE() << "Deactivate returned although a connection thread is still running";
  } catch (const NetworkError& error) {
    // The message carries the count of threads still running, 1 here, and the 5000 ms limit.
    EXPECT_STREQ("Server deactivation timed out: 1 connection threads still running after 5000 ms",
                 error.what());
  }
  const auto waited = Clock::now() - start;
  // At least the 5000 ms limit, with 100 ms of leeway for clock granularity.
  EXPECT_GE(waited, 4900ms);
  EXPECT_LT(waited, 15s);
  EXPECT_FALSE(server->Active());

  // Stopped all the same: it binds the same port again at once and serves while the old
  // thread still hangs.
  server->SetBinding("127.0.0.1", port);
  // The old thread still hangs, yet the port binds again at once.
  ASSERT_NO_THROW(server->Activate());
  LoopbackClient fresh(port);
  fresh.Send("hello");
  EXPECT_EQ("hello", fresh.Receive(5, kPatience));

  {
    // Releases the hung thread so the final Deactivate can wait for it.
    std::lock_guard lock(mutex);
    released = true;
  }
  released_changed.notify_all();
  // This Deactivate waits for both the released old thread and fresh's thread, so it finishes
  // within the limit.
  EXPECT_NO_THROW(server->Deactivate());
  // One for the stuck connection, whose handler has now returned, and one for fresh.
  EXPECT_EQ(2, trace.Count("disconnect"));
  EXPECT_TRUE(stuck.WaitClosed(kPatience));
}

TEST(TcpServer, DestroyingTheServerLeavesAThreadThatOutlivesItToEndAlone) {
  std::mutex mutex;
  std::condition_variable released_changed;
  bool released = false;
  // Shared, so the Marker captured by the handler can set it after the test's own reference is
  // gone.
  auto ended = std::make_shared<std::promise<void>>();
  auto ended_future = ended->get_future();
  // Must stay 0: on_disconnect of the hung connection may not run after the server is destroyed.
  std::atomic<int> handler_calls_after_release{0};
  Trace trace;
  {
    // Set when the handlers, which hold it, are destroyed.
    struct Marker {
      explicit Marker(std::shared_ptr<std::promise<void>> ended) : ended(std::move(ended)) {}
      ~Marker() { ended->set_value(); }
      std::shared_ptr<std::promise<void>> ended;
    };
    // Captured by value in on_execute, so the handlers hold copies.
    auto marker = std::make_shared<Marker>(ended);
    auto server =
        StartServer({.on_connect = {},
                     .on_execute =
                         [&, marker](TcpConnection& connection) {
                           if (connection.Read() != "hang") return;
                           trace.Add("hanging");
                           std::unique_lock lock(mutex);
                           released_changed.wait_for(lock, 4 * kPatience, [&] { return released; });
                         },
                     .on_disconnect = [&handler_calls_after_release](
                                          TcpConnection&) { ++handler_calls_after_release; }});
    // Drops the test's own reference; only the copies in the handlers keep the Marker alive, and
    // its destructor sets the promise.
    marker.reset();
    LoopbackClient stuck(server->LocalPort());
    stuck.Send("hang");
    ASSERT_TRUE(Eventually([&] { return trace.Count("hanging") == 1; }));
    // The destructor gives up after its 5 s wait rather than waiting for ever.
  }
  {
    std::lock_guard lock(mutex);
    released = true;
  }
  released_changed.notify_all();
  // The handlers, and the marker they hold, go when the last thread has finished with them.
  EXPECT_EQ(std::future_status::ready, ended_future.wait_for(kPatience));
  // Once released, the old thread returns from on_execute and runs no further handler.
  EXPECT_EQ(0, handler_calls_after_release.load());
}

TEST(TcpServer, ActivationFailuresNameTheBindingAndTheReason) {
  // Holds a port, so binding to it again fails with "Address already in use".
  TcpServer holder({});
  holder.SetBinding("127.0.0.1", 0);
  holder.Activate();
  const int taken = holder.LocalPort();

  struct Case {
    std::string address;
    int port;
    std::string message;
  };
  // Cases: a taken port, an octet above 255, a host name that is not resolved, empty text, ports
  // just outside 0-65535, and an address the machine has not assigned to any of its interfaces.
  const std::vector<Case> cases = {
      {"127.0.0.1", taken,
       "Could not bind socket to 127.0.0.1:" + std::to_string(taken) + ": Address already in use"},
      {"256.0.0.1", 5551, "Could not bind socket to 256.0.0.1:5551: not an IPv4 address"},
      {"localhost", 5551, "Could not bind socket to localhost:5551: not an IPv4 address"},
      {"", 5551, "Could not bind socket to :5551: not an IPv4 address"},
      {"127.0.0.1", 65536, "Could not bind socket to 127.0.0.1:65536: port out of range 0-65535"},
      {"127.0.0.1", -1, "Could not bind socket to 127.0.0.1:-1: port out of range 0-65535"},
      {"192.0.2.1", 5551,
       "Could not bind socket to 192.0.2.1:5551: Cannot assign requested address"},
  };
  // One server for every case, showing that each failure leaves it inactive and ready for the next
  // attempt.
  TcpServer server({});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.address + " " + std::to_string(c.port));
    server.SetBinding(c.address, c.port);
    try {
      server.Activate();
      ADD_FAILURE() << "activated";
    } catch (const NetworkError& error) {
      EXPECT_EQ(c.message, error.what());
    }
    // A failed Activate must leave the server inactive.
    EXPECT_FALSE(server.Active());
  }
  // A failed activation leaves nothing behind that stops a good one.
  server.SetBinding("0.0.0.0", 0);
  EXPECT_NO_THROW(server.Activate());
  EXPECT_TRUE(server.Active());
}

// Connections closed but not yet gone from the list are not counted against the cap again: two
// caps in a row close two connections, not the same one twice.
TEST(TcpServer, ACapCountsOnlyTheConnectionsThatAreNotClosing) {
  // A shared_future lets all four connection threads wait on the one promise.
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  // Threads that stay in their handler, so that closed connections stay listed meanwhile.
  std::atomic<int> in_handler{0};
  auto server = StartServer({.on_connect = {},
                             .on_execute =
                                 [&](TcpConnection&) {
                                   // Counted before the wait, so the test knows every thread has
                                   // reached its handler.
                                   ++in_handler;
                                   released.wait();
                                 },
                             .on_disconnect = {}});
  // Four connections, none of them closing.
  std::vector<std::unique_ptr<LoopbackClient>> clients = ConnectMany(*server, 4);
  // All four threads are held in on_execute, so no closed connection can leave the list yet.
  ASSERT_TRUE(Eventually([&] { return in_handler == 4; }));
  server->CloseOldestBeyond(2);
  server->CloseOldestBeyond(2);
  server->CloseOldestBeyond(2);
  EXPECT_TRUE(clients[0]->WaitClosed(kPatience));
  EXPECT_TRUE(clients[1]->WaitClosed(kPatience));
  // A short 200 ms wait, expected to run out: client 2 stays open because the closing ones are not
  // counted against the cap again.
  EXPECT_FALSE(clients[2]->WaitClosed(std::chrono::milliseconds(200)));
  // Closed connections stay listed until their threads return.
  EXPECT_EQ(server->ConnectionCount(), 4);  // the closed ones still listed
  release.set_value();
  // After release, the two closed connections' threads end and leave the list; the two open ones
  // stay.
  EXPECT_TRUE(Eventually([&] { return server->ConnectionCount() == 2; }));
}

// Stop lets connection threads end by themselves: a thread busy in its handler does not hold it
// up, and the server can listen again at once.
TEST(TcpServer, StopDoesNotWaitForTheConnectionThreads) {
  // The handler ignores the stop token, so only the release ends it.
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  auto server = StartServer({.on_connect = {},
                             .on_execute = [&](TcpConnection&) { released.wait(); },
                             .on_disconnect = {}});
  LoopbackClient busy(server->LocalPort());
  ASSERT_TRUE(Eventually([&] { return server->ConnectionCount() == 1; }));
  const auto start = std::chrono::steady_clock::now();
  // Returns while busy's thread is still held in on_execute.
  server->Stop();
  // Well under a second, though the handler has not returned.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(1));
  EXPECT_FALSE(server->Active());
  // Stop closed busy's socket even though its thread is still held.
  EXPECT_TRUE(busy.WaitClosed(kPatience));
  // The binding is still port 0, so the port may differ; next reads it again through LocalPort.
  server->Activate();
  LoopbackClient next(server->LocalPort());
  // After release, busy's old thread ends and leaves the list, while next stays listed: a count of
  // 1.
  release.set_value();
  EXPECT_TRUE(Eventually([&] { return server->ConnectionCount() == 1; }));
}

TEST(TcpServer, DeactivateFromAConnectionThreadDoesNotWaitForItself) {
  Trace trace;
  // Set right after StartServer returns, before any client sends "stop".
  TcpServer* server_ref = nullptr;
  auto server = StartServer({.on_connect = {},
                             .on_execute =
                                 [&](TcpConnection& connection) {
                                   if (connection.Read() != "stop") return;
                                   const auto start = Clock::now();
                                   try {
                                     // Stops both connections, then waits for the other thread
                                     // only, not for this one.
                                     server_ref->Deactivate();
                                     trace.Add("stopped");
                                   } catch (const NetworkError& error) {
                                     trace.Add(error.what());
                                   }
                                   // Recorded when Deactivate returned well before its 5 s limit,
                                   // showing it did not wait for its own thread.
                                   if (Clock::now() - start < 4s) trace.Add("in time");
                                 },
                             .on_disconnect = [&](TcpConnection&) { trace.Add("disconnect"); }});
  server_ref = server.get();
  LoopbackClient other(server->LocalPort());
  LoopbackClient stopping(server->LocalPort());
  ASSERT_TRUE(Eventually([&] { return server->ConnectionCount() == 2; }));
  stopping.Send("stop");
  ASSERT_TRUE(Eventually([&] { return trace.Count("disconnect") == 2; }));
  // The other connection's disconnect comes during the wait, then this handler's entries, then its
  // own disconnect once the handler returns.
  EXPECT_THAT(trace.Entries(), ElementsAre("disconnect", "stopped", "in time", "disconnect"));
  EXPECT_FALSE(server->Active());
  EXPECT_TRUE(other.WaitClosed(kPatience));
}

TEST(TcpServer, IdleConnectionsCostNoProcessorTime) {
  // No execute handler either: the server then reads and drops, still without spinning.
  auto server = StartServer({});
  const auto clients = ConnectMany(*server, 50);
  // The dropped bytes must neither close the connection nor make its thread spin.
  clients.front()->Send("dropped");

  // User plus system processor time of the whole process, in seconds.
  const auto cpu_seconds = [] {
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    return usage.ru_utime.tv_sec + usage.ru_stime.tv_sec +
           (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
  };
  const double before = cpu_seconds();
  std::this_thread::sleep_for(500ms);
  // A single spinning thread would take the whole half second.
  EXPECT_LT(cpu_seconds() - before, 0.25);
  // Still 50 listed, the one that received data included.
  EXPECT_EQ(50, server->ConnectionCount());
}

// Raises the soft descriptor limit to the hard one: each connection takes a descriptor on both the
// client and the server side, so 1000 connections need over 2000.
void RaiseDescriptorLimit() {
  rlimit limit{};
  ASSERT_EQ(0, ::getrlimit(RLIMIT_NOFILE, &limit));
  // ASSERT works here because the function returns void.
  limit.rlim_cur = limit.rlim_max;
  ASSERT_EQ(0, ::setrlimit(RLIMIT_NOFILE, &limit));
}

TEST(TcpServer, ServesManyConnectionsAtOnce) {
  RaiseDescriptorLimit();
  // The gateway must carry a thousand; under ThreadSanitizer, whose threads are slow to start,
  // a few hundred show the races just as well.
#if defined(__SANITIZE_THREAD__)
  constexpr int kConnections = 300;
#else
  // One thread per connection, so this many threads run at once.
  constexpr int kConnections = 1000;
#endif
  Trace trace;
  auto server =
      StartServer({.on_connect = {}, .on_execute = Echo, .on_disconnect = [&](TcpConnection&) {
                     trace.Add("disconnect");
                   }});
  const auto clients = ConnectMany(*server, kConnections);
  // Every client sends before any reply is read, so all connections are served at the same time.
  for (int i = 0; i < kConnections; ++i) clients[i]->Send(std::to_string(i));
  for (int i = 0; i < kConnections; ++i) {
    const std::string expected = std::to_string(i);
    // Receives as many bytes as the number's text, for example 3 for "999".
    EXPECT_EQ(expected, clients[i]->Receive(expected.size(), kPatience));
  }
  // Deactivate waits for every thread, so all the disconnects are counted right after it returns.
  server->Deactivate();
  EXPECT_EQ(kConnections, trace.Count("disconnect"));
}

}  // namespace
}  // namespace gateway
