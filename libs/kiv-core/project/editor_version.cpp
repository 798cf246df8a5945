/*
 * Reads the editor version and optional revision out of a Unity project's version file, and writes
 * the same two lines back. The text is scanned line by line for two fixed keys and other lines are
 * ignored; the version is required, the revision is not.
 */
#include "kiv-core/project/editor_version.hpp"

#include <fmt/format.h>

#include "kiv-core/fs/read_text.hpp"
#include "platform/text/utf8.hpp"

namespace kiv {

namespace {

constexpr std::string_view kVersionKey = "m_EditorVersion:";
constexpr std::string_view kRevisionKey = "m_EditorVersionWithRevision:";

}  // namespace

std::optional<EditorVersion> parse_project_version(std::string_view text) {
  using orvane::platform::text::trim;
  std::optional<std::string> version;
  std::optional<std::string> revision;
  while (!text.empty()) {
    const auto lf = text.find('\n');
    std::string_view line = text.substr(0, lf);
    text = lf == std::string_view::npos ? std::string_view() : text.substr(lf + 1);
    if (lf != std::string_view::npos && line.ends_with('\r')) line.remove_suffix(1);
    // The colon is part of the key, so this does not match the longer
    // "m_EditorVersionWithRevision:". When a key is repeated, the last line counts.
    if (line.starts_with(kVersionKey)) {
      version = std::string(trim(line.substr(kVersionKey.size())));
    } else if (line.starts_with(kRevisionKey)) {
      const std::string_view rest = line.substr(kRevisionKey.size());
      const auto open = rest.find('(');
      // Takes what stands between the parentheses: "6000.0.1f1 (abc123)" gives abc123. Without a
      // closed pair the revision is cleared, even one found on an earlier line.
      const auto close = open == std::string_view::npos ? open : rest.find(')', open + 1);
      if (close == std::string_view::npos) {
        revision.reset();
      } else {
        revision = std::string(trim(rest.substr(open + 1, close - open - 1)));
      }
    }
  }
  if (!version) return std::nullopt;
  return EditorVersion{std::move(*version), std::move(revision)};
}

std::expected<std::optional<EditorVersion>, KivError> read_editor_version(
    const UnityProject& project) {
  const auto path = project.root / kProjectVersionFile;
  // An absent file is a success with no version, the same result as a file without a version line;
  // only a failed read is an error.
  if (!is_file_at(path)) return std::optional<EditorVersion>();
  auto text = read_text_file(path, kMaxDefinitionFileBytes);
  if (!text) return std::unexpected(std::move(text.error()));
  return parse_project_version(*text);
}

std::optional<UnityVersion> parse_editor_version(const EditorVersion& v) {
  return parse_unity_version(v.version);
}

std::string render_project_version(const EditorVersion& v) {
  std::string out = fmt::format("m_EditorVersion: {}\n", v.version);
  if (v.revision)
    out += fmt::format("m_EditorVersionWithRevision: {} ({})\n", v.version, *v.revision);
  return out;
}

}  // namespace kiv
