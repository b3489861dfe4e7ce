/*
 * Checks that QtEventDispatcher runs posted work later, on the thread that owns it and in posting
 * order, and that work still queued when the dispatcher is destroyed never runs.
 */
#include "shell/qt_event_dispatcher.h"

#include <QCoreApplication>
#include <QThread>
#include <atomic>
#include <thread>

#include "fixtures/shell/shell_test_support.h"

namespace gateway {
namespace {

TEST(QtEventDispatcherTest, WorkPostedFromAnotherThreadRunsOnTheOwnersThreadInOrder) {
  QtEventDispatcher dispatcher;
  std::vector<int> order;
  std::vector<bool> on_main_thread;
  std::thread poster([&] {
    for (int i = 0; i < 3; ++i) {
      dispatcher.Post([&, i] {
        order.push_back(i);
        on_main_thread.push_back(QThread::currentThread() == qApp->thread());
      });
    }
  });
  poster.join();
  // The poster was joined before this check, so the empty vector shows that Post only queues and
  // the work waits for the owner's event processing.
  EXPECT_TRUE(order.empty());  // nothing runs on the posting thread
  ASSERT_TRUE(ProcessEventsUntil([&] { return order.size() == 3; }));
  EXPECT_EQ(order, (std::vector<int>{0, 1, 2}));
  EXPECT_EQ(on_main_thread, (std::vector<bool>{true, true, true}));
}

TEST(QtEventDispatcherTest, WorkStillQueuedWhenTheDispatcherGoesIsDropped) {
  bool ran = false;
  {
    QtEventDispatcher dispatcher;
    dispatcher.Post([&] { ran = true; });
  }
  // The condition never holds, so events are processed for the whole 50 ms, giving any surviving
  // queued call its chance to run before `ran` is checked.
  ProcessEventsUntil([] { return false; }, std::chrono::milliseconds(50));
  EXPECT_FALSE(ran);
}

}  // namespace
}  // namespace gateway
