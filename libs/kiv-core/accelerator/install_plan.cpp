/*
 * Turns an install request into a checked plan and into the shell line and note shown to the user.
 * A request is read from JSON, normalized into a plan by trimming and defaulting, and the plan is
 * then validated, so validation sees the values that would be used. The command text is built
 * separately from the installer's path, and nothing here runs it or writes the options file.
 */
#include "kiv-core/accelerator/install_plan.hpp"

#include <fmt/format.h>

#include "platform/json/record_reader.hpp"
#include "platform/text/utf8.hpp"

namespace kiv::accelerator {

namespace {

namespace json = orvane::platform::json;
namespace text = orvane::platform::text;

// Covers the C0 range, DEL and the C1 range: a tab (0x09) and a newline (0x0A) count, a space
// (0x20) does not.
bool is_control(char32_t cp) {
  return cp <= 0x1F || (cp >= 0x7F && cp <= 0x9F);
}

// The number of characters, and whether one of them is a control character.
std::pair<std::size_t, bool> scan(std::string_view s) {
  std::size_t count = 0;
  bool control = false;
  for (std::size_t at = 0; at < s.size();) {
    std::size_t len = 0;
    const char32_t cp = text::decode_first(s.substr(at), len);
    // Moves on by at least one byte, so a decoded length of zero cannot loop forever.
    at += len == 0 ? 1 : len;
    control = control || is_control(cp);
    ++count;
  }
  return {count, control};
}

bool valid_user_name(std::string_view name) {
  // The size is in bytes, which equals characters here because the loop below accepts ASCII only.
  if (name.empty() || name.size() > 64) return false;
  for (const char c : name) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                    c == '_' || c == '.' || c == '-' || c == '@';
    if (!ok) return false;
  }
  return true;
}

// Checks the form only, not that the folder exists: "/srv/cache" passes, while "cache" and an
// empty text are refused. The lossy conversion comes first so that the error text is valid UTF-8.
std::expected<void, std::string> absolute_folder(std::string_view folder) {
  const std::string shown = text::to_utf8_lossy(folder);
  if (shown.empty() || shown.front() != '/' || scan(shown).second)
    return std::unexpected(fmt::format("{} is not an absolute folder path", shown));
  return {};
}

// Blank text counts as absent, so a storage folder of only spaces gets the default just as null
// does.
std::optional<std::string> trimmed_or_none(const std::optional<std::string>& s) {
  if (!s) return std::nullopt;
  const auto t = text::trim(*s);
  if (t.empty()) return std::nullopt;
  return std::string(t);
}

}  // namespace

std::expected<InstallRequest, json::JsonError> read_install_request(const json::Value& value) {
  InstallRequest r;
  json::RecordReader reader(value, "struct InstallRequest");
  reader.required("mode", r.mode);
  reader.field("storageDir", r.storage_dir);
  reader.field("installDir", r.install_dir);
  reader.field("adminUsername", r.admin_username);
  reader.field("adminPassword", r.admin_password);
  reader.field("usageStatistics", r.usage_statistics);
  // The record is handed out only after finish() has reported no error for the fields above.
  if (auto done = reader.finish(); !done) return std::unexpected(std::move(done.error()));
  return r;
}

std::string_view default_accelerator_storage_dir() {
  return "/var/lib/unity-accelerator";
}

bool is_unattended(const InstallRequest& request) {
  // The match is exact, so an empty or misspelt mode is unattended too.
  return request.mode != "interactive";
}

AcceleratorInstallPlan build_install_plan(const InstallRequest& request) {
  AcceleratorInstallPlan plan;
  plan.storage_dir =
      trimmed_or_none(request.storage_dir).value_or(std::string(default_accelerator_storage_dir()));
  plan.admin_username = std::string(text::trim(request.admin_username));
  // Not trimmed, unlike the other texts: spaces at either end are part of the password and count
  // towards its length.
  plan.admin_password = request.admin_password;
  plan.install_dir = trimmed_or_none(request.install_dir);
  plan.usage_statistics = request.usage_statistics;
  return plan;
}

std::expected<void, std::string> validate_accelerator_admin(const AcceleratorInstallPlan& plan) {
  if (!valid_user_name(plan.admin_username))
    return std::unexpected(std::string(
        "the dashboard user name is letters, digits, `_`, `.`, `-` or `@`, up to 64 characters"));
  // Counts decoded characters, not bytes: "pässwörd" is 8 characters in 10 bytes and is long
  // enough.
  const auto [chars, control] = scan(plan.admin_password);
  if (chars < 8 || chars > 128 || control)
    return std::unexpected(
        std::string("the dashboard password is 8 to 128 characters with no line breaks"));
  if (auto ok = absolute_folder(plan.storage_dir); !ok) return ok;
  if (plan.install_dir) return absolute_folder(*plan.install_dir);
  return {};
}

// A quote cannot be escaped inside single quotes, so each one closes the word, adds an escaped
// quote and opens it again: it's becomes 'it'\''s'.
std::string shell_single_quote(std::string_view s) {
  std::string out = "'";
  for (const char c : s) {
    if (c == '\'')
      out += "'\\''";
    else
      out += c;
  }
  out += '\'';
  return out;
}

std::filesystem::path installer_options_path(const std::filesystem::path& installer) {
  return installer.parent_path() / "unity-accelerator-options.txt";
}

std::string install_command(const std::filesystem::path& installer, bool unattended) {
  const std::string program = shell_single_quote(installer.string());
  if (!unattended) return fmt::format("sudo {} --mode text", program);
  // Each path is quoted by itself, so a folder name with spaces stays one argument.
  return fmt::format("sudo {} --mode unattended --optionfile {}", program,
                     shell_single_quote(installer_options_path(installer).string()));
}

std::string options_file_note(const std::filesystem::path& options_file) {
  return fmt::format(
      "Write the installer's options to {} before you run this: the launcher does not write it, "
      "because it holds the dashboard password. Keep it readable by you alone (chmod 600) and "
      "delete it once the Accelerator is installed.",
      options_file.string());
}

}  // namespace kiv::accelerator
