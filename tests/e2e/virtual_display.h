// A private X display (Xvfb) with a window manager (openbox), and the operator's hands on it
// through xdotool: the tests that need someone to dismiss a dialog or press Connect find the
// gateway's windows there and press keys and buttons as a person would.
#pragma once

#include <sys/types.h>

#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "e2e/child_process.h"
#include "fixtures/temp_dir.h"

namespace gateway::e2e {

// A window as it shows on the screen: framed by the window manager or not, and how tall with its
// frame.
struct WindowLook {
  bool bordered = false;
  int outer_height = 0;
  bool operator==(const WindowLook&) const = default;
};
std::ostream& operator<<(std::ostream& out, const WindowLook& look);

class VirtualDisplay {
 public:
  // Starts Xvfb on a display number nothing else uses and openbox on it; throws
  // std::runtime_error when either does not come up.
  VirtualDisplay();
  ~VirtualDisplay();
  VirtualDisplay(const VirtualDisplay&) = delete;
  VirtualDisplay& operator=(const VirtualDisplay&) = delete;

  // "DISPLAY=:93", for the programs shown there.
  std::string Environment() const { return "DISPLAY=" + name_; }

  // The visible windows of process `pid` whose title is `title`, newest last.
  std::vector<std::string> Windows(pid_t pid, const std::string& title) const;
  // Gives `window` the keyboard and presses `keys` ("Return", "ctrl+e"); false on failure.
  bool PressKeys(const std::string& window, const std::string& keys) const;
  // Gives `window` the keyboard and presses `keys` down without letting them go: the display
  // repeats them, as a keyboard does, until ReleaseKeys. False on failure.
  bool HoldKeys(const std::string& window, const std::string& keys) const;
  // Lets go of keys that HoldKeys pressed; false on failure.
  bool ReleaseKeys(const std::string& keys) const;
  // Clicks the left button at (`x`, `y`) of the window's client area; false on failure.
  bool Click(const std::string& window, int x, int y) const;
  // Whether the window manager keeps `window` above the others.
  bool StaysOnTop(const std::string& window) const;
  // Every visible window of process `pid`, whatever its title.
  std::vector<std::string> AllWindows(pid_t pid) const;
  // Every top-level window of process `pid`, shown or not: each one the program has made and not
  // destroyed yet.
  std::vector<std::string> NativeWindows(pid_t pid) const;
  // How `window` shows, from its frame's extents (_NET_FRAME_EXTENTS) and its client's height;
  // nothing when the window is gone or the window manager has not framed it yet.
  std::optional<WindowLook> Look(const std::string& window) const;
  // The window that `window` is a transient of (WM_TRANSIENT_FOR), or "" when it is none's.
  std::string TransientFor(const std::string& window) const;
  // The windows the window manager manages, from the bottom of the stack to its top
  // (_NET_CLIENT_LIST_STACKING).
  std::vector<std::string> Stacking() const;
  // Moves `window` so that its frame's corner is at (`x`, `y`) of the screen; false on failure.
  bool Move(const std::string& window, int x, int y) const;

 private:
  CommandResult Xdotool(const std::vector<std::string>& arguments) const;

  TempDir folder_;
  std::string name_;
  std::unique_ptr<ChildProcess> server_;
  std::unique_ptr<ChildProcess> window_manager_;
};

// Whether Xvfb, openbox, xdotool and xprop are installed.
bool DisplayToolsInstalled();

}  // namespace gateway::e2e
