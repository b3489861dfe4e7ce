/*
 * Reads the device a console-sim process serves from its output file, polling that file until the
 * line announcing its link appears or the time limit runs out.
 */
#include "e2e/console_sim_device.h"

#include <fstream>
#include <iterator>

#include "fixtures/eventually.h"

namespace gateway::e2e {

std::string WaitForConsoleSimDevice(const std::filesystem::path& output,
                                    std::chrono::milliseconds limit) {
  constexpr std::string_view kOpening = "console on ";
  std::string device;
  Eventually(
      [&] {
        std::ifstream file(output);
        const std::string text((std::istreambuf_iterator<char>(file)), {});
        const auto at = text.find(kOpening);
        if (at == std::string::npos) return false;
        const auto begin = at + kOpening.size();
        const auto comma = text.find(", linked as", begin);
        if (comma == std::string::npos) return false;
        // The device runs to the first comma after "console on ", so "console on /dev/pts/3,
        // linked as L" gives "/dev/pts/3".
        device = text.substr(begin, text.find(',', begin) - begin);
        return true;
      },
      limit);
  return device;
}

}  // namespace gateway::e2e
