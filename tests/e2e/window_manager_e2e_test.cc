// The operator's window under a real window manager (openbox on a private X display), seen as
// the window manager sees it: every message box is a transient of the window and stacked above
// it, even while the window stays on top of everything else and sits where the box appears; the
// window stays on top however often the operator toggles its border; and each toggle makes at
// most one new window, which then rests.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "e2e/dev_link.h"
#include "e2e/gateway_process.h"
#include "e2e/scripted_console.h"
#include "e2e/station.h"
#include "e2e/virtual_display.h"

namespace gateway::e2e {
namespace {

using namespace std::chrono_literals;

constexpr auto kPatience = 20s;
const char kWindowTitle[] = "Zorvan_Server";
// Points in the window's client area: the poll check box, Connect, and Disconnect (shown after
// Ctrl+E).
constexpr int kPollBoxX = 110, kPollBoxY = 13;
constexpr int kConnectX = 48, kConnectY = 14;
constexpr int kDisconnectX = 108, kDisconnectY = 480;
// The strip's outer height without a border and with one.
constexpr int kStripHeight = 30, kBorderedStripHeight = 62;
// How long a window that has come to rest is watched, and how often it is looked at.
constexpr auto kRestWatch = 5s;
constexpr auto kRestLook = 100ms;
// The processor time the gateway may use over kRestWatch with the key held: 3 % of a core. It
// takes 20 to 40 ms for that (the repeats it passes over, its supervision ticks), in the
// AddressSanitizer build too; making its window anew at every repeat took 170 to 300 ms here and
// up to 1.8 s on a station. The time it runs is counted, not the time it waits for a busy
// processor, so a loaded machine slows the watch without moving the figure much.
constexpr auto kRestCpuLimit = 150ms;

class WindowManagerE2eTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!CanPlaceDevLinks()) GTEST_SKIP() << "needs root: the console is linked into /dev";
    ASSERT_TRUE(DisplayToolsInstalled()) << "needs xvfb, openbox, xdotool and x11-utils";
    DevLink::RemoveLeftovers();
    display_ = std::make_unique<VirtualDisplay>();
    console_ = std::make_unique<ScriptedConsole>(DevLink::UniqueName(),
                                                 [](const Bytes&) { return Reply{}; });
    GatewayOptions options;
    options.program = GATEWAY_PROGRAM;
    options.console_port = console_->PortName();
    options.console_device = console_->SlavePath();
    options.platform = "xcb";
    options.environment = {display_->Environment()};
    gateway_ = std::make_unique<GatewayProcess>(options);
  }

  void TearDown() override {
    if (!gateway_) return;
    for (const std::string& report : gateway_->SanitizerReports()) ADD_FAILURE() << report;
    EXPECT_EQ(gateway_->Stop(), "") << "the gateway ended by itself; output:\n"
                                    << gateway_->Output();
  }

  // The main window; while no box shows, the one visible window of the gateway with its title.
  std::string MainWindow() const {
    std::string window;
    Eventually(
        [&] {
          const std::vector<std::string> windows = display_->Windows(gateway_->pid(), kWindowTitle);
          window = windows.size() == 1 ? windows.front() : "";
          return !window.empty();
        },
        kPatience);
    return window;
  }

  // Waits for a box of the gateway beside `main`, checks that the window manager holds it for a
  // transient of `main` stacked above it, and dismisses it.
  void ExpectBoxAboveAndDismiss(const std::string& main, const std::string& what) {
    SCOPED_TRACE(what);
    std::string box;
    ASSERT_TRUE(Eventually(
        [&] {
          for (const std::string& window : display_->AllWindows(gateway_->pid())) {
            if (window != main) box = window;
          }
          return !box.empty();
        },
        kPatience))
        << "no box came";
    EXPECT_EQ(display_->TransientFor(box), main);
    // The window manager may take a moment to restack a new window.
    EXPECT_TRUE(Eventually(
        [&] {
          const std::vector<std::string> stack = display_->Stacking();
          const auto box_at = std::find(stack.begin(), stack.end(), box);
          const auto main_at = std::find(stack.begin(), stack.end(), main);
          return box_at != stack.end() && main_at != stack.end() && box_at > main_at;
        },
        5s))
        << "stacked bottom to top: " << ::testing::PrintToString(display_->Stacking())
        << ", window " << main << ", box " << box;
    EXPECT_TRUE(display_->StaysOnTop(main));
    display_->PressKeys(box, "Return");
    EXPECT_TRUE(Eventually(
        [&] {
          const std::vector<std::string> windows = display_->AllWindows(gateway_->pid());
          return std::find(windows.begin(), windows.end(), box) == windows.end();
        },
        kPatience))
        << "the box did not go";
  }

  std::unique_ptr<VirtualDisplay> display_;
  std::unique_ptr<ScriptedConsole> console_;
  std::unique_ptr<GatewayProcess> gateway_;
};

TEST_F(WindowManagerE2eTest, EveryBoxIsATransientOfTheWindowAndShowsAboveIt) {
  const std::string main = MainWindow();
  ASSERT_FALSE(main.empty());
  // In the middle of the screen, where a box comes up: a box stacked under the window that
  // stays on top would be hidden behind it.
  ASSERT_TRUE(display_->Move(main, 420, 360));

  ASSERT_TRUE(display_->Click(main, kPollBoxX, kPollBoxY));  // no object number in the edit
  ExpectBoxAboveAndDismiss(main, "poll request refused");

  ASSERT_TRUE(display_->PressKeys(main, "alt+F4"));
  ExpectBoxAboveAndDismiss(main, "close refused while connected");

  // A live connection, counted by the next supervision tick, makes Disconnect warn first.
  Peer communicator(gateway_->port());
  std::this_thread::sleep_for(1500ms);
  ASSERT_TRUE(display_->PressKeys(main, "ctrl+e"));
  ASSERT_TRUE(display_->Click(main, kDisconnectX, kDisconnectY));
  ExpectBoxAboveAndDismiss(main, "Disconnect's warning");
  ExpectBoxAboveAndDismiss(main, "server disconnected");
  ASSERT_TRUE(Eventually([&] { return !gateway_->Listening(); }, kPatience));

  // Something else holds the gateway's TCP port now: Connect fails with the error report.
  const int holder = ::socket(AF_INET, SOCK_STREAM, 0);
  const int reuse = 1;  // the closed connection leaves the port in TIME_WAIT
  ::setsockopt(holder, SOL_SOCKET, SO_REUSEADDR, &reuse, sizeof reuse);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(static_cast<std::uint16_t>(gateway_->port()));
  ASSERT_EQ(::bind(holder, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ASSERT_EQ(::listen(holder, 1), 0);
  ASSERT_TRUE(display_->Click(main, kConnectX, kConnectY));
  ExpectBoxAboveAndDismiss(main, "Connect's failure");
  ::close(holder);
}

TEST_F(WindowManagerE2eTest, WindowStaysOnTopThroughAnyNumberOfBorderToggles) {
  ASSERT_TRUE(display_->StaysOnTop(MainWindow()));
  for (int press = 1; press <= 24; ++press) {
    const char* keys = press % 6 == 0 ? "ctrl+e" : "ctrl+j";
    SCOPED_TRACE(std::string(keys) + ", press " + std::to_string(press));
    ASSERT_TRUE(display_->PressKeys(MainWindow(), keys));
    EXPECT_TRUE(Eventually([&] { return display_->StaysOnTop(MainWindow()); }, 5s));
  }
  std::this_thread::sleep_for(1s);
  EXPECT_TRUE(display_->StaysOnTop(MainWindow()));
}

// Each Ctrl+J makes at most one new window for the new border, and nothing more: the window
// then stays the same one, framed as asked and as tall as the strip should be, and the gateway
// goes quiet. The key is held down while the window is watched, so that the display repeats it
// the whole time, as it does for an operator's long press or for a key whose release was lost
// (xdotool's `key --window` loses it when the window it names goes away under the press).
TEST_F(WindowManagerE2eTest, EachBorderToggleMakesOneWindowThatRests) {
  std::string remade;
  for (int press = 1; press <= 3; ++press) {
    const bool bordered = press % 2 == 0;
    const WindowLook expected{.bordered = bordered,
                              .outer_height = bordered ? kBorderedStripHeight : kStripHeight};
    SCOPED_TRACE("ctrl+j held, press " + std::to_string(press));
    ASSERT_TRUE(display_->HoldKeys(MainWindow(), "ctrl+j"));
    const bool framed = Eventually(
        [&] {
          const std::vector<std::string> windows = display_->NativeWindows(gateway_->pid());
          remade = windows.size() == 1 ? windows.front() : "";
          return !remade.empty() && display_->Look(remade) == expected;
        },
        kPatience);
    if (!framed) display_->ReleaseKeys("ctrl+j");
    ASSERT_TRUE(framed) << "no one window framed as " << expected << "; the windows now: "
                        << ::testing::PrintToString(display_->NativeWindows(gateway_->pid()));

    const std::chrono::milliseconds cpu_before = gateway_->CpuTime();
    std::set<std::string> seen;
    std::size_t most_at_once = 0;
    std::vector<std::string> other_looks;
    const auto watch_end = std::chrono::steady_clock::now() + kRestWatch;
    while (std::chrono::steady_clock::now() < watch_end) {
      const std::vector<std::string> windows = display_->NativeWindows(gateway_->pid());
      seen.insert(windows.begin(), windows.end());
      most_at_once = std::max(most_at_once, windows.size());
      const std::optional<WindowLook> look = display_->Look(remade);
      if (look != expected) other_looks.push_back(look ? ::testing::PrintToString(*look) : "gone");
      std::this_thread::sleep_for(kRestLook);
    }
    const std::chrono::milliseconds cpu = gateway_->CpuTime() - cpu_before;
    ASSERT_TRUE(display_->ReleaseKeys("ctrl+j"));

    EXPECT_EQ(seen, std::set<std::string>{remade}) << "windows made while the key was held";
    EXPECT_EQ(most_at_once, 1u);
    EXPECT_LT(cpu.count(), std::chrono::milliseconds(kRestCpuLimit).count())
        << "processor time (ms) over " << kRestWatch.count() << " s";
    EXPECT_TRUE(other_looks.empty())
        << "looked otherwise than " << expected << ": " << ::testing::PrintToString(other_looks);
    EXPECT_TRUE(display_->StaysOnTop(remade));
  }
  // Let go, the window is still the one it was.
  EXPECT_EQ(display_->NativeWindows(gateway_->pid()), std::vector<std::string>{remade});
}

}  // namespace
}  // namespace gateway::e2e
