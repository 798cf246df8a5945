#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace orvane::platform::json {
class Value;
struct JsonError;
}  // namespace orvane::platform::json

namespace kiv::accelerator {

// The argument of accelerator_install, as the interface sends it.
struct InstallRequest {
  std::string mode;  // "interactive" asks for the installer's text mode; anything else unattended
  std::optional<std::string> storage_dir;
  std::optional<std::string> install_dir;
  std::string admin_username;
  std::string admin_password;
  bool usage_statistics = true;
};

// From the JSON object: "mode" required; the folders may be null; the other keys refuse null.
std::expected<InstallRequest, orvane::platform::json::JsonError> read_install_request(
    const orvane::platform::json::Value& value);

// The request with its texts trimmed and the storage folder defaulted.
struct AcceleratorInstallPlan {
  std::string storage_dir;
  std::string admin_username;
  std::string admin_password;
  std::optional<std::string> install_dir;
  bool usage_statistics = true;
};

// "/var/lib/unity-accelerator"
std::string_view default_accelerator_storage_dir();

bool is_unattended(const InstallRequest& request);
AcceleratorInstallPlan build_install_plan(const InstallRequest& request);

// The dashboard user, its password and the folders of an unattended install; the error is the
// text the interface shows.
std::expected<void, std::string> validate_accelerator_admin(const AcceleratorInstallPlan& plan);

// The text as one POSIX shell word: single-quoted, each "'" written as '\''.
std::string shell_single_quote(std::string_view text);

// The options file an unattended install reads: beside the installer, named by the launcher,
// written by the user (it holds the dashboard password, which the launcher never stores).
std::filesystem::path installer_options_path(const std::filesystem::path& installer);

// The line the user pastes into a terminal: the installer, quoted, run with administrator
// rights in text mode or unattended with the options file.
std::string install_command(const std::filesystem::path& installer, bool unattended);

// What the user is told about the options file of an unattended install.
std::string options_file_note(const std::filesystem::path& options_file);

}  // namespace kiv::accelerator
