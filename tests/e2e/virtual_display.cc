/*
 * Starts a private X server (Xvfb) on a free display number from :90 up to :129, with openbox as
 * its window manager, and works windows on it through xdotool and xprop run as commands. The
 * constructor picks the display, waits until the server answers, then starts openbox up to three
 * times until it announces itself on the root window; the destructor stops openbox before the
 * server. Every query and action passes Environment() to its command, so each one reaches this
 * display. Window ids go in and out as decimal strings, and xprop's hex ids are converted to match
 * xdotool's.
 */
#include "e2e/virtual_display.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "e2e/gateway_process.h"

namespace gateway::e2e {
namespace {

namespace fs = std::filesystem;
using std::chrono::milliseconds;

// Display numbers 90 to 129 are tried, skipping any already in use.
constexpr int kFirstDisplay = 90;
constexpr int kDisplaysTried = 40;
// Time limit for each xdotool or xprop run.
constexpr milliseconds kCommandLimit{10000};
constexpr int kWindowManagerAttempts = 3;

// First executable copy of `program` in three fixed folders, or "" when there is none.
std::string Where(const char* program) {
  for (const char* folder : {"/usr/bin/", "/usr/local/bin/", "/bin/"}) {
    const std::string path = std::string(folder) + program;
    if (access(path.c_str(), X_OK) == 0) return path;
  }
  return "";
}

std::string ReadText(const fs::path& path) {
  std::ifstream file(path);
  std::ostringstream text;
  text << file.rdbuf();
  return text.str();
}

// The window ids xdotool prints, one a line in decimal.
std::vector<std::string> WindowIds(const std::string& output) {
  std::vector<std::string> windows;
  std::istringstream lines(output);
  std::string line;
  while (std::getline(lines, line)) {
    // Only lines made of digits alone count, so blank lines and any message text are skipped.
    if (!line.empty() && line.find_first_not_of("0123456789") == std::string::npos) {
      windows.push_back(line);
    }
  }
  return windows;
}

// The window ids xprop prints ("window id # 0x200003, 0x20000a"), in decimal as xdotool gives
// them, in the order printed.
std::vector<std::string> HexWindowIds(const std::string& output) {
  std::vector<std::string> windows;
  for (std::size_t at = output.find("0x"); at != std::string::npos;
       at = output.find("0x", at + 2)) {
    // Base 16 accepts the "0x" prefix and stops at the comma: "0x200003" gives "2097155". The next
    // search starts two characters on, past this prefix.
    windows.push_back(std::to_string(std::stoul(output.substr(at), nullptr, 16)));
  }
  return windows;
}

}  // namespace

// True only when all four programs are found.
bool DisplayToolsInstalled() {
  for (const char* program : {"Xvfb", "openbox", "xdotool", "xprop"}) {
    if (Where(program).empty()) return false;
  }
  return true;
}

VirtualDisplay::VirtualDisplay() {
  // The loop ends at the first number whose server stays up, since that sets server_.
  for (int number = kFirstDisplay; number < kFirstDisplay + kDisplaysTried && !server_; ++number) {
    const fs::path socket = "/tmp/.X11-unix/X" + std::to_string(number);
    const fs::path lock = "/tmp/.X" + std::to_string(number) + "-lock";
    std::error_code ec;
    // A socket or lock file means another display holds the number.
    if (fs::exists(socket, ec) || fs::exists(lock, ec)) continue;
    const std::string name = ":" + std::to_string(number);
    ChildOptions launch;
    launch.argv = {Where("Xvfb"), name, "-screen", "0", "1024x768x24", "-nolisten", "tcp"};
    // Without -noreset the server starts over each time its last client leaves, as the probe
    // below does, and turns away whoever connects meanwhile (openbox, at times). A held key
    // repeats after 660 ms, 25 times a second: the server's own figures, named here because the
    // window's tests hold keys down.
    launch.argv.insert(launch.argv.end(), {"-noreset", "-ardelay", "660", "-arinterval", "40"});
    launch.output = folder_ / "xvfb.log";
    auto server = std::make_unique<ChildProcess>(launch);
    // Another display may take the number at the same moment: the server then ends at once.
    if (Eventually([&] { return !server->Running() || fs::exists(socket); }, milliseconds(10000)) &&
        server->Running()) {
      server_ = std::move(server);
      name_ = name;
    }
  }
  if (!server_) throw std::runtime_error("no X display could be started");
  // The socket comes before the server takes connections.
  const bool answering = Eventually(
      [&] {
        // The probe counts as answered when xprop can read the root window and exits with 0.
        return RunCommand({Where("xprop"), "-root", "-len", "0"}, kCommandLimit, {Environment()})
                   .exit_code == 0;
      },
      milliseconds(10000));
  if (!answering) throw std::runtime_error("the X server on " + name_ + " does not answer");

  ChildOptions launch;
  launch.argv = {Where("openbox"), "--sm-disable"};
  // XDG_CONFIG_HOME makes openbox read its configuration from the test's folder instead of the
  // user's.
  launch.environment = {Environment(), "XDG_CONFIG_HOME=" + (folder_ / "config").string()};
  launch.output = folder_ / "openbox.log";
  // openbox sets _NET_SUPPORTING_WM_CHECK on the root window once it manages it; until then xprop
  // prints no "window id".
  const auto managed = [&] {
    return RunCommand({Where("xprop"), "-root", "_NET_SUPPORTING_WM_CHECK"}, kCommandLimit,
                      {Environment()})
               .output.find("window id") != std::string::npos;
  };
  // Each attempt replaces the previous openbox child; success needs the property to be set while
  // openbox is still running.
  for (int attempt = 0; attempt < kWindowManagerAttempts; ++attempt) {
    window_manager_ = std::make_unique<ChildProcess>(launch);
    if (Eventually([&] { return managed() || !window_manager_->Running(); }, milliseconds(10000)) &&
        window_manager_->Running()) {
      return;
    }
  }
  // After three failed attempts the error carries whether the last openbox still ran and its whole
  // log.
  throw std::runtime_error("openbox did not come up on " + name_ + ": " +
                           (window_manager_->Running() ? "running" : "ended") + "; log:\n" +
                           ReadText(folder_ / "openbox.log"));
}

VirtualDisplay::~VirtualDisplay() {
  // openbox goes first, while its display is still there.
  window_manager_.reset();
  server_.reset();
}

CommandResult VirtualDisplay::Xdotool(const std::vector<std::string>& arguments) const {
  std::vector<std::string> argv = {Where("xdotool")};
  argv.insert(argv.end(), arguments.begin(), arguments.end());
  return RunCommand(argv, kCommandLimit, {Environment()});
}

// The ^ and $ anchor the name pattern, so only windows whose whole title matches are found, not
// ones that merely contain it.
std::vector<std::string> VirtualDisplay::Windows(pid_t pid, const std::string& title) const {
  return WindowIds(Xdotool({"search", "--all", "--onlyvisible", "--pid", std::to_string(pid),
                            "--name", "^" + title + "$"})
                       .output);
}

std::vector<std::string> VirtualDisplay::AllWindows(pid_t pid) const {
  return WindowIds(
      Xdotool({"search", "--all", "--onlyvisible", "--pid", std::to_string(pid)}).output);
}

// Without --onlyvisible, unmapped windows of the process are listed too.
std::vector<std::string> VirtualDisplay::NativeWindows(pid_t pid) const {
  return WindowIds(Xdotool({"search", "--all", "--pid", std::to_string(pid)}).output);
}

std::optional<WindowLook> VirtualDisplay::Look(const std::string& window) const {
  // "_NET_FRAME_EXTENTS(CARDINAL) = 1, 1, 20, 1": left, right, top, bottom.
  const std::string extents = RunCommand({Where("xprop"), "-id", window, "_NET_FRAME_EXTENTS"},
                                         kCommandLimit, {Environment()})
                                  .output;
  int left = 0, right = 0, top = 0, bottom = 0;
  const std::size_t values = extents.find(" = ");
  // No frame extents, or fewer than four numbers, gives no look, as for a window openbox has not
  // framed.
  if (values == std::string::npos || std::sscanf(extents.c_str() + values, " = %d, %d, %d, %d",
                                                 &left, &right, &top, &bottom) != 4) {
    return std::nullopt;
  }
  const std::string geometry = Xdotool({"getwindowgeometry", "--shell", window}).output;
  const std::size_t height_at = geometry.find("HEIGHT=");
  if (height_at == std::string::npos) return std::nullopt;
  WindowLook look;
  look.bordered = left + right + top + bottom > 0;
  // The 7 skips "HEIGHT="; the outer height adds the top and bottom frame: HEIGHT=300 with extents
  // 1, 1, 20, 1 gives 321.
  look.outer_height = std::atoi(geometry.c_str() + height_at + 7) + top + bottom;
  return look;
}

std::ostream& operator<<(std::ostream& out, const WindowLook& look) {
  return out << (look.bordered ? "bordered" : "borderless") << ", " << look.outer_height
             << " px tall";
}

std::string VirtualDisplay::TransientFor(const std::string& window) const {
  const std::vector<std::string> ids =
      HexWindowIds(RunCommand({Where("xprop"), "-id", window, "WM_TRANSIENT_FOR"}, kCommandLimit,
                              {Environment()})
                       .output);
  // "" when the window is transient for none.
  return ids.empty() ? "" : ids.front();
}

std::vector<std::string> VirtualDisplay::Stacking() const {
  // The ids come in the order the property lists them, which the EWMH standard defines as bottom
  // to top.
  return HexWindowIds(RunCommand({Where("xprop"), "-root", "_NET_CLIENT_LIST_STACKING"},
                                 kCommandLimit, {Environment()})
                          .output);
}

bool VirtualDisplay::Move(const std::string& window, int x, int y) const {
  return Xdotool({"windowmove", "--sync", window, std::to_string(x), std::to_string(y)})
             .exit_code == 0;
}

bool VirtualDisplay::PressKeys(const std::string& window, const std::string& keys) const {
  // The window is activated first so the keys go to it; --clearmodifiers keeps held modifiers out
  // of the keystroke.
  if (Xdotool({"windowactivate", "--sync", window}).exit_code != 0) return false;
  return Xdotool({"key", "--clearmodifiers", keys}).exit_code == 0;
}

bool VirtualDisplay::HoldKeys(const std::string& window, const std::string& keys) const {
  if (Xdotool({"windowactivate", "--sync", window}).exit_code != 0) return false;
  // The keys stay down until ReleaseKeys, repeating at the server's -ardelay and -arinterval.
  return Xdotool({"keydown", keys}).exit_code == 0;
}

bool VirtualDisplay::ReleaseKeys(const std::string& keys) const {
  return Xdotool({"keyup", keys}).exit_code == 0;
}

bool VirtualDisplay::Click(const std::string& window, int x, int y) const {
  if (Xdotool({"windowactivate", "--sync", window}).exit_code != 0) return false;
  // The coordinates are taken relative to the window, and button 1 is clicked there.
  return Xdotool(
             {"mousemove", "--window", window, std::to_string(x), std::to_string(y), "click", "1"})
             .exit_code == 0;
}

bool VirtualDisplay::StaysOnTop(const std::string& window) const {
  const CommandResult state =
      RunCommand({Where("xprop"), "-id", window, "_NET_WM_STATE"}, kCommandLimit, {Environment()});
  // True when the window manager lists the window's state as kept above the others.
  return state.output.find("_NET_WM_STATE_ABOVE") != std::string::npos;
}

}  // namespace gateway::e2e
