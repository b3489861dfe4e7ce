// Which device a console-sim process serves, read off its output.
#pragma once

#include <chrono>
#include <filesystem>
#include <string>

namespace gateway::e2e {

// The device named by the first line console-sim writes to `output` once its link is in place
// ("console on DEVICE, linked as LINK"); empty when no such line came within `limit`.
std::string WaitForConsoleSimDevice(const std::filesystem::path& output,
                                    std::chrono::milliseconds limit);

}  // namespace gateway::e2e
