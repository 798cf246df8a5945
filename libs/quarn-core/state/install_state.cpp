#include "quarn-core/state/install_state.hpp"

#include <sys/stat.h>

#include "platform/fs/atomic_write.hpp"
#include "platform/fs/bounded_read.hpp"
#include "platform/json/record_reader.hpp"
#include "platform/json/serialize.hpp"
#include "platform/text/utf8.hpp"
#include "quarn-core/install/engine_files.hpp"
#include "quarn-core/manifest/json_fields.hpp"

namespace quarn {

namespace {

namespace json = orvane::platform::json;
using json::JsonError;
using json::RecordReader;
using json::Value;

// A state file lists each file of an installation as a depot manifest does, and is held to the
// size a depot manifest may have.
constexpr std::uint64_t kMaxInstallStateBytes = std::uint64_t{256} << 20;

std::filesystem::path state_path(const Installation& inst) {
  return inst.install_dir() / engine_files::kStateFile;
}

std::expected<InstalledDepot, JsonError> read_depot(const Value& v) {
  if (auto unique = json_fields::refuse_repeated_members(v); !unique)
    return std::unexpected(std::move(unique.error()));
  InstalledDepot d;
  RecordReader r(v, "struct InstalledDepot");
  r.required("depot_id", d.depot_id);
  r.required("install_size_bytes", d.install_size_bytes);
  r.field("files", d.files, json_fields::read_free_multihash_map);
  if (auto done = r.finish(); !done) return std::unexpected(std::move(done.error()));
  return d;
}

std::expected<UnfinishedRun, JsonError> read_unfinished(const Value& v) {
  if (auto unique = json_fields::refuse_repeated_members(v); !unique)
    return std::unexpected(std::move(unique.error()));
  UnfinishedRun u;
  RecordReader r(v, "struct UnfinishedRun");
  r.required("from_version", u.from_version);
  r.required("to_version", u.to_version);
  if (auto done = r.finish(); !done) return std::unexpected(std::move(done.error()));
  return u;
}

std::expected<std::optional<UnfinishedRun>, JsonError> read_optional_unfinished(const Value& v) {
  auto u = read_unfinished(v);
  if (!u) return std::unexpected(std::move(u.error()));
  return std::optional<UnfinishedRun>(std::move(*u));
}

std::expected<InstallState, JsonError> read_state(const Value& v) {
  if (auto unique = json_fields::refuse_repeated_members(v); !unique)
    return std::unexpected(std::move(unique.error()));
  InstallState s;
  RecordReader r(v, "struct InstallState");
  r.required("state_version", s.state_version);
  r.required("version", s.version);
  r.required("game_id", s.game_id);
  r.required("branch", s.branch);
  r.required("platform", s.platform, json_fields::read_platform);
  r.required(
      "installed_depots", s.installed_depots,
      +[](const Value& x) { return json::read_list_of<InstalledDepot>(x, read_depot); });
  r.required("last_updated", s.last_updated);
  r.field("config", s.config, json_fields::read_game_config);
  r.field("unfinished", s.unfinished, read_optional_unfinished);
  if (auto done = r.finish(); !done) return std::unexpected(std::move(done.error()));
  return s;
}

// The text the serialiser cannot write: every string must be valid UTF-8.
std::optional<std::string> invalid_text(const InstallState& s) {
  using orvane::platform::text::is_valid_utf8;
  auto bad = [](const std::string& t) { return !is_valid_utf8(t); };
  if (bad(s.version)) return "version";
  if (bad(s.game_id)) return "game_id";
  if (bad(s.branch)) return "branch";
  if (s.unfinished && (bad(s.unfinished->from_version) || bad(s.unfinished->to_version)))
    return "unfinished";
  for (const auto& d : s.installed_depots) {
    if (bad(d.depot_id)) return "depot_id";
    for (const auto& [path, h] : d.files) {
      if (bad(path)) return "files";
    }
  }
  for (const auto& p : s.config.launch) {
    if (bad(p.id) || bad(p.name) || (p.executable && bad(*p.executable)) ||
        (p.working_dir && bad(*p.working_dir))) {
      return "launch profile";
    }
    for (const auto& a : p.args) {
      if (bad(a)) return "launch profile";
    }
    for (const auto& [k, val] : p.env) {
      if (bad(k) || bad(val)) return "launch profile";
    }
  }
  return std::nullopt;
}

}  // namespace

InstalledDepot installed_depot_of(std::string depot_id, const DepotManifest& manifest,
                                  Platform platform) {
  InstalledDepot d{std::move(depot_id), 0, {}};
  for (const auto& f : manifest.files) {
    if (!applies_to(f, platform)) continue;
    d.install_size_bytes += f.size;
    d.files.insert_or_assign(f.path, f.root_hash);
  }
  return d;
}

bool has_install_state(const Installation& installation) {
  struct stat st {};
  return ::stat(state_path(installation).c_str(), &st) == 0;
}

std::optional<InstallState> read_install_state(const Installation& installation) {
  std::error_code ec;
  const auto path = state_path(installation);
  if (!std::filesystem::is_regular_file(path, ec)) return std::nullopt;
  auto text = orvane::platform::fs::read_bounded(path, kMaxInstallStateBytes);
  if (!text) return std::nullopt;
  auto v = json_fields::parse_document(*text);
  if (!v) return std::nullopt;
  auto s = read_state(*v);
  if (!s) return std::nullopt;
  return std::move(*s);
}

std::expected<std::string, ContentError> install_state_text(const InstallState& s) {
  if (auto bad = invalid_text(s)) {
    return std::unexpected(ContentError::manifest_parse("invalid UTF-8 in " + *bad));
  }
  Value root = Value::object();
  root.set("state_version", s.state_version);
  root.set("version", s.version);
  root.set("game_id", s.game_id);
  root.set("branch", s.branch);
  root.set("platform", platform_name(s.platform));
  Value& depots = root.set("installed_depots", Value::array());
  for (const auto& d : s.installed_depots) {
    Value& out = depots.push(Value::object());
    out.set("depot_id", d.depot_id);
    out.set("install_size_bytes", d.install_size_bytes);
    if (!d.files.empty()) {
      Value& files = out.set("files", Value::object());
      for (const auto& [path, h] : d.files) files.set(path, h.text());
    }
  }
  root.set("last_updated", s.last_updated);
  if (!s.config.launch.empty()) root.set("config", json_fields::game_config_to_json(s.config));
  if (s.unfinished) {
    Value& u = root.set("unfinished", Value::object());
    u.set("from_version", s.unfinished->from_version);
    u.set("to_version", s.unfinished->to_version);
  }
  return json::to_pretty(root);
}

std::expected<void, ContentError> write_install_state(const Installation& installation,
                                                      const InstallState& state) {
  if (!install_dir_usable(installation.install_dir())) {
    return std::unexpected(ContentError::io(std::make_error_code(std::errc::invalid_argument)));
  }
  auto text = install_state_text(state);
  if (!text) return std::unexpected(std::move(text.error()));
  // The directory is not created here: a state file never brings back a removed install.
  std::error_code ec;
  if (!std::filesystem::is_directory(installation.install_dir(), ec)) {
    return std::unexpected(
        ContentError::io(ec ? ec : std::make_error_code(std::errc::no_such_file_or_directory)));
  }
  auto written = orvane::platform::fs::write_file_atomic(state_path(installation), *text);
  if (!written) {
    // With the system's error number, so that callers can tell a full disk.
    if (written.error().code != 0) {
      return std::unexpected(ContentError::io(
          std::error_code(written.error().code, std::generic_category()), written.error().cause));
    }
    return std::unexpected(ContentError::io(written.error().cause));
  }
  return {};
}

}  // namespace quarn
