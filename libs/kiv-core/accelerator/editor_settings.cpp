/*
 * Reads and edits the cache-server lines of a Unity project's settings file as text, line by line,
 * so that the lines around them keep their content. Reading goes from the file through
 * find_setting_value into EditorCacheSettings. Linking notes the old values, writes the launcher's
 * over them and can hand the old ones back in its outcome; restoring puts those, or defaults, in
 * place by the same line edits. Edits happen on a string in memory, and the file is replaced when
 * that string differs from what was read.
 */
#include "kiv-core/accelerator/editor_settings.hpp"

#include <cerrno>
#include <charconv>
#include <vector>

#include <fmt/format.h>

#include "kiv-core/fs/atomic_file.hpp"
#include "kiv-core/fs/read_text.hpp"
#include "kiv-core/json/document.hpp"
#include "kiv-core/semver/unity_version.hpp"
#include "platform/text/utf8.hpp"

namespace kiv::accelerator {

namespace text = orvane::platform::text;
namespace fs = std::filesystem;

namespace {

// Used in the error text; editor_settings_path builds the real path from its own literals, so the
// two have to agree.
constexpr std::string_view kSettingsFile = "ProjectSettings/EditorSettings.asset";
constexpr std::string_view kMode = "m_CacheServerMode";
constexpr std::string_view kEndpoint = "m_CacheServerEndpoint";
constexpr std::string_view kPrefix = "m_CacheServerNamespacePrefix";
constexpr std::string_view kDownload = "m_CacheServerEnableDownload";
constexpr std::string_view kUpload = "m_CacheServerEnableUpload";
constexpr std::string_view kTls = "m_CacheServerEnableTls";
constexpr std::string_view kImportResults = "m_CacheServerImportResultCachingEnabled";

// Lines split at "\n", each without its "\r\n" or "\n"; no empty line after a final ending.
std::vector<std::string_view> split_lines(std::string_view s) {
  // The lines are views into s and stay valid only while that text is neither changed nor
  // destroyed.
  std::vector<std::string_view> lines;
  std::size_t start = 0;
  while (start < s.size()) {
    const auto nl = s.find('\n', start);
    std::string_view line =
        nl == std::string_view::npos ? s.substr(start) : s.substr(start, nl - start);
    if (nl != std::string_view::npos && line.ends_with('\r')) line.remove_suffix(1);
    lines.push_back(line);
    if (nl == std::string_view::npos) break;
    start = nl + 1;
  }
  return lines;
}

// The part after "key:" when the line holds the key, else none.
std::optional<std::string_view> match_line(std::string_view line, std::string_view key) {
  const std::string_view body = text::trim_start(line);
  // The colon must come right after the key, so a longer name that begins with the key does not
  // match. The size test keeps the index in range.
  if (!body.starts_with(key) || body.size() <= key.size() || body[key.size()] != ':') {
    return std::nullopt;
  }
  std::string_view rest = body.substr(key.size() + 1);
  // "key:" alone matches with an empty value, but "key:1" does not, as YAML wants a space after
  // the colon.
  if (!rest.empty() && rest.front() != ' ') return std::nullopt;
  return rest;
}

std::optional<std::uint32_t> parse_u32(std::string_view s) {
  // std::from_chars takes no plus sign, so one is dropped first: "+1" gives 1. A minus sign,
  // trailing characters or a value above 4294967295 give none.
  if (s.starts_with('+')) s.remove_prefix(1);
  if (s.empty()) return std::nullopt;
  std::uint32_t value = 0;
  const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), value);
  if (ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
  return value;
}

// A switch line's value ("1" is on), none without the line.
std::optional<bool> switch_value(std::string_view s, std::string_view key) {
  const auto value = find_setting_value(s, key);
  if (!value) return std::nullopt;
  return text::trim(*value) == "1";
}

void set_switch(std::string& s, std::string_view key, std::optional<bool> on) {
  // Without a value the line stays as it is, which is not the same as switching it off.
  if (on) set_setting_line(s, key, *on ? "1" : "0");
}

std::string display(const fs::path& p) {
  return text::to_utf8_lossy(p.string());
}

// Characters with a meaning at the start of a YAML value. The test is stricter than YAML itself:
// "-a" could stand plain but is quoted too.
bool is_indicator(char c) {
  constexpr std::string_view kIndicators = "-?:,[]{}#&*!|>'\"%@`";
  return kIndicators.find(c) != std::string_view::npos;
}

}  // namespace

fs::path editor_settings_path(const fs::path& project) {
  return project / "ProjectSettings" / "EditorSettings.asset";
}

std::optional<std::string> find_setting_value(std::string_view s, std::string_view key) {
  for (const auto line : split_lines(s)) {
    const auto rest = match_line(line, key);
    if (!rest) continue;
    std::string_view value = text::trim(*rest);
    // The size test keeps a lone quote character from being taken for both ends of a pair. Spaces
    // inside the quotes survive, which is why callers that compare or parse the value trim it
    // again.
    if (value.size() >= 2 && ((value.front() == '\'' && value.back() == '\'') ||
                              (value.front() == '"' && value.back() == '"'))) {
      value = value.substr(1, value.size() - 2);
    }
    return std::string(value);
  }
  return std::nullopt;
}

EditorCacheSettings parse_cache_settings(std::string_view s) {
  EditorCacheSettings out;
  out.endpoint = find_setting_value(s, kEndpoint).value_or("");
  out.namespace_prefix = find_setting_value(s, kPrefix).value_or("");
  if (const auto mode = find_setting_value(s, kMode)) {
    // A mode that is not a number counts as 0, the same as a missing line, while a missing
    // import-result line stays none below.
    out.mode = parse_u32(text::trim(*mode)).value_or(0);
  }
  if (const auto flag = find_setting_value(s, kImportResults)) {
    out.import_result_caching = text::trim(*flag) == "1";
  }
  return out;
}

bool set_setting_line(std::string& s, std::string_view key, std::string_view value) {
  const std::string_view ending = s.find("\r\n") != std::string::npos ? "\r\n" : "\n";
  const auto lines = split_lines(s);
  std::string out;
  out.reserve(s.size() + value.size() + 16);
  bool replaced = false;
  // Builds the new text aside because the lines are views into s; s is assigned once they are no
  // longer needed.
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (i > 0) out += ending;
    const std::string_view line = lines[i];
    // Only the first match is replaced, the same line find_setting_value reads; later duplicates
    // are copied as they are.
    if (!replaced && match_line(line, key)) {
      const std::string_view body = text::trim_start(line);
      // Keeps the nesting: "  m_CacheServerMode: 0" set to "1" becomes "  m_CacheServerMode: 1".
      // Whatever followed the key on the old line is gone.
      out += line.substr(0, line.size() - body.size());
      out += key;
      out += ": ";
      out += value;
      replaced = true;
    } else {
      out += line;
    }
  }
  if (!replaced) return false;
  // split_lines gives no empty line after a final ending, so it is added back here; a text that
  // ended without one still does.
  if (s.ends_with('\n')) out += ending;
  s = std::move(out);
  return true;
}

std::string settings_scalar(std::string_view value) {
  // The empty test comes first because front() needs at least one character. "host:80" stays plain
  // since no space follows its colon, while "[x]:80" is quoted for its bracket, and outer spaces
  // or a final colon also force quotes.
  const bool plain = value.empty() ||
                     (!is_indicator(value.front()) && value.find(": ") == std::string_view::npos &&
                      value.find(" #") == std::string_view::npos && !value.ends_with(':') &&
                      text::trim(value) == value);
  if (plain) return std::string(value);
  std::string out = "'";
  for (const char c : value) {
    // Inside single quotes YAML writes a quote as two, so "a: b's" becomes "'a: b''s'".
    if (c == '\'') out += '\'';
    out += c;
  }
  out += '\'';
  return out;
}

bool apply_link_values(std::string& s, std::string_view endpoint, std::string_view prefix,
                       bool import_result_caching) {
  // Comparing whole texts means that setting a line to the value it already has is no change, but
  // evening out mixed line endings is one. The results of the single edits are ignored, so a
  // setting without a line is skipped, not added.
  const std::string before = s;
  set_setting_line(s, kMode, "1");
  set_setting_line(s, kEndpoint, settings_scalar(text::trim(endpoint)));
  set_setting_line(s, kPrefix, settings_scalar(prefix));
  set_setting_line(s, kDownload, "1");
  set_setting_line(s, kUpload, "1");
  set_setting_line(s, kTls, "0");
  set_setting_line(s, kImportResults, import_result_caching ? "1" : "0");
  return s != before;
}

bool patch_editor_cache_settings(std::string& s, std::uint32_t mode, std::string_view endpoint,
                                 std::string_view prefix,
                                 std::optional<bool> import_result_caching) {
  const std::string before = s;
  set_setting_line(s, kMode, fmt::format("{}", mode));
  // Unlike apply_link_values this does not trim the endpoint, and it leaves the download, upload
  // and TLS lines alone; restore_project_settings sets those itself.
  set_setting_line(s, kEndpoint, settings_scalar(endpoint));
  set_setting_line(s, kPrefix, settings_scalar(prefix));
  if (import_result_caching)
    set_setting_line(s, kImportResults, *import_result_caching ? "1" : "0");
  return s != before;
}

std::expected<EditorSettingsText, KivError> read_editor_settings_text(const fs::path& project) {
  const fs::path path = editor_settings_path(project);
  std::error_code ec;
  // symlink_status does not follow a link, so a dangling one counts as present and goes on to the
  // read instead of being reported as a missing file.
  const auto st = fs::symlink_status(path, ec);
  if (ec && ec != std::errc::no_such_file_or_directory) return std::unexpected(io_error(path, ec));
  if (!fs::exists(st)) return SettingsFileMissing{};
  auto content = read_text_file(path, kMaxDefinitionFileBytes);
  if (!content) return std::unexpected(content.error());
  std::string s(skip_bom(*content));
  // The mode line alone decides whether the project has these settings; the other keys may still
  // be missing.
  if (!find_setting_value(s, kMode)) return NoAcceleratorSettings{};
  return s;
}

std::expected<std::string, KivError> read_required_editor_settings(const fs::path& project) {
  auto read = read_editor_settings_text(project);
  if (!read) return std::unexpected(read.error());
  if (std::holds_alternative<SettingsFileMissing>(*read)) {
    return std::unexpected(
        KivError::Missing{fmt::format("{} has no {}", display(project), kSettingsFile)});
  }
  if (std::holds_alternative<NoAcceleratorSettings>(*read)) {
    return std::unexpected(KivError::Missing{
        fmt::format("{} uses a Unity version without Accelerator settings", display(project))});
  }
  // Both other alternatives have returned above, so std::get cannot throw here.
  return std::get<std::string>(std::move(*read));
}

std::expected<std::optional<EditorCacheSettings>, KivError> read_project_cache_settings(
    const fs::path& project) {
  auto read = read_editor_settings_text(project);
  if (!read) return std::unexpected(read.error());
  if (const auto* s = std::get_if<std::string>(&*read)) return parse_cache_settings(*s);
  return std::nullopt;
}

std::expected<void, KivError> write_editor_settings(const fs::path& project, std::string_view s) {
  const fs::path path = editor_settings_path(project);
  std::error_code ec;
  // status follows links, unlike the check before reading, so a link without a target is refused.
  // The test also keeps the write from creating a settings file where none exists.
  if (const auto st = fs::status(path, ec); ec || !fs::exists(st)) {
    // A missing file may come without an error code, so one is supplied for the message.
    return std::unexpected(
        io_error(path, ec ? ec : std::make_error_code(std::errc::no_such_file_or_directory)));
  }
  return write_file_atomic(path, s);
}

bool settings_point_at(const EditorCacheSettings& settings, std::string_view endpoint) {
  return settings.mode == 1 && eq_ignore_case_trimmed(settings.endpoint, endpoint);
}

std::expected<LinkOutcome, KivError> link_project_settings(const fs::path& project,
                                                           std::string_view endpoint,
                                                           std::string_view prefix,
                                                           bool import_result_caching) {
  auto s = read_required_editor_settings(project);
  if (!s) return std::unexpected(s.error());
  // Has to be taken before apply_link_values, which edits the same string in place; the three
  // switches are read from it for the same reason.
  const EditorCacheSettings before = parse_cache_settings(*s);
  // The switches that linking overwrites, so that unlinking gives the project its own back.
  const PreviousSettings previous{before.mode,
                                  before.endpoint,
                                  before.namespace_prefix,
                                  before.import_result_caching,
                                  switch_value(*s, kDownload),
                                  switch_value(*s, kUpload),
                                  switch_value(*s, kTls)};
  if (!apply_link_values(*s, endpoint, prefix, import_result_caching)) return SettingsUnchanged{};
  if (auto w = write_editor_settings(project, *s); !w) return std::unexpected(w.error());
  // The project already used this endpoint, so its old values are not reported as something to go
  // back to; the file was still rewritten because another line differed.
  if (settings_point_at(before, endpoint)) return SettingsChanged{};
  return SettingsChanged{previous};
}

std::expected<bool, KivError> restore_project_settings(
    const fs::path& project, const std::optional<PreviousSettings>& previous) {
  auto s = read_required_editor_settings(project);
  if (!s) return std::unexpected(s.error());
  const std::string before = *s;
  if (previous) {
    patch_editor_cache_settings(*s, previous->mode, previous->endpoint, previous->namespace_prefix,
                                previous->import_result_caching);
    // A switch that had no line when the project was linked has no stored value, and its line is
    // then left alone.
    set_switch(*s, kDownload, previous->enable_download);
    set_switch(*s, kUpload, previous->enable_upload);
    set_switch(*s, kTls, previous->enable_tls);
  } else {
    // With nothing stored, import-result caching and the three switches keep their current values;
    // mode 0 is what makes settings_point_at false afterwards.
    patch_editor_cache_settings(*s, 0, "", "default", std::nullopt);
  }
  if (*s == before) return false;
  if (auto w = write_editor_settings(project, *s); !w) return std::unexpected(w.error());
  return true;
}

}  // namespace kiv::accelerator
