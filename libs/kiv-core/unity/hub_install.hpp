#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "kiv-core/unity/unity_editors.hpp"
#include "kiv-core/unity/unity_hub.hpp"
#include "platform/json/value.hpp"

namespace kiv {

// How one module installation through Unity Hub ended.
struct HubInstallStatus {
  enum class Kind { done, missing, hub_open, busy, stuck, timed_out };
  Kind kind = Kind::done;
  std::vector<std::string> missing;  // for `missing`: the requested modules still not on disk

  friend bool operator==(const HubInstallStatus&, const HubInstallStatus&) = default;
};
orvane::platform::json::Value to_json(const HubInstallStatus& status);

inline constexpr std::string_view kInvalidHubRequest = "Invalid Unity version or module list.";

// Where the Hub is and how it is watched. Tests shorten the times and point at a fake Hub.
struct HubInstallSettings {
  std::filesystem::path hub{kUnityHubExecutable};
  // How many running programs lie inside a folder.
  std::function<std::size_t(const std::filesystem::path&)> processes_in_dir;
  // The installed editors, among which the version is looked for.
  std::function<std::vector<UnityEditor>()> editors = list_unity_editors;
  std::chrono::milliseconds poll{3'000};
  std::chrono::milliseconds limit{3'600'000};
  std::chrono::milliseconds stuck_after{120'000};
  std::chrono::milliseconds lock_lapse{20'000};
  // Asked when the launcher quits: a Hub that runs is stopped with everything it started, and
  // none is started any more; the modules on disk then decide the answer.
  std::stop_token stop;
};

// A version (its dots aside) and modules made only of letters, digits, "-" and "_", none of them
// empty or beginning with "-", so that none can pass for an option of the Hub.
bool is_valid_hub_request(std::string_view version, const std::vector<std::string>& modules);

// Checks the request, then runs one installation unless another is still running (busy).
std::expected<HubInstallStatus, std::string> install_unity_modules(
    const std::string& version, const std::vector<std::string>& modules,
    const HubInstallSettings& settings);

// Starts the Hub's headless install-modules and watches it until it exits, keeps reporting its
// install lock held, runs too long, or the stop is asked. Blocking.
std::expected<HubInstallStatus, std::string> install_modules_with_hub(
    const std::string& version, const std::vector<std::string>& modules,
    const HubInstallSettings& settings);

// The most of a log read at one time.
inline constexpr std::uint64_t kMaxLogReadBytes = std::uint64_t{1} << 20;

// The lines appended to the log since `offset` (advanced past them); a file that shrank is read
// from its start. Of more than kMaxLogReadBytes new bytes only the last kMaxLogReadBytes are
// read: the lines looked for are the latest.
std::vector<std::string> read_new_log_lines(const std::filesystem::path& log,
                                            std::uint64_t& offset);

}  // namespace kiv
