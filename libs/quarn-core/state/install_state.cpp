#include "quarn-core/state/install_state.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <initializer_list>
#include <unordered_set>

#include <fmt/format.h>

#include "platform/fs/atomic_write.hpp"
#include "platform/fs/bounded_read.hpp"
#include "platform/json/cursor.hpp"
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

// The most members one record of the file may hold: the state names eight, a depot three; others
// are ignored, but their keys are kept to find a repeat, so their number is bounded too.
constexpr std::size_t kMaxRecordMembers = 4096;
// The most values one member read whole may hold (the launch profiles of `config` are the
// largest: a few profiles with their arguments and environments).
constexpr std::size_t kMaxMemberValues = 65536;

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

// The reading of a state file walks its text without building a tree of it: the files of each
// depot, which make nearly all of a state file, go straight into their map, members the record
// does not name are stepped over, and each other member, small, is parsed alone and read by the
// record readers above. So what a file of many small values costs is bounded by the file's size,
// not a hundred times it.

using Done = std::expected<void, JsonError>;

// The value under the cursor, parsed alone.
std::expected<Value, JsonError> member_value(json::Cursor& c) {
  auto raw = c.raw_value();
  if (!raw) return std::unexpected(std::move(raw.error()));
  return json_fields::parse_document(*raw, kMaxMemberValues);
}

// One object of the file: each key, once checked against the keys already seen (a repeat fails
// the read), is handed to `member`, which reads or steps over its value.
template <class Member>
Done walk_record(json::Cursor& c, std::string_view expected, Member member) {
  auto kind = c.peek();
  if (!kind) return std::unexpected(std::move(kind.error()));
  if (*kind != json::Cursor::Kind::object) return std::unexpected(c.invalid_type(expected));
  if (auto open = c.begin_object(); !open) return open;
  std::unordered_set<std::string> seen;
  std::string key;
  while (true) {
    auto more = c.next_key(key);
    if (!more) return std::unexpected(std::move(more.error()));
    if (!*more) return {};
    if (!seen.insert(key).second)
      return std::unexpected(c.error_here(fmt::format("duplicate field `{}`", key)));
    if (seen.size() > kMaxRecordMembers)
      return std::unexpected(c.error_here(fmt::format("more than {} fields", kMaxRecordMembers)));
    if (auto read = member(key); !read) return read;
  }
}

// A member kept in `fields` when the record names it, else stepped over.
Done keep_or_skip(json::Cursor& c, std::string_view key,
                  std::initializer_list<std::string_view> named, Value& fields) {
  if (std::find(named.begin(), named.end(), key) == named.end()) {
    auto skipped = c.raw_value();
    if (!skipped) return std::unexpected(std::move(skipped.error()));
    return {};
  }
  auto v = member_value(c);
  if (!v) return std::unexpected(std::move(v.error()));
  fields.set(std::string(key), std::move(*v));
  return {};
}

// A depot's `files`: path -> multihash text; a path given twice keeps its last hash.
Done read_files(json::Cursor& c, std::map<std::string, Multihash>& out) {
  auto kind = c.peek();
  if (!kind) return std::unexpected(std::move(kind.error()));
  if (*kind != json::Cursor::Kind::object) return std::unexpected(c.invalid_type("a map"));
  if (auto open = c.begin_object(); !open) return open;
  std::string path;
  while (true) {
    auto more = c.next_key(path);
    if (!more) return std::unexpected(std::move(more.error()));
    if (!*more) return {};
    auto value = c.peek();
    if (!value) return std::unexpected(std::move(value.error()));
    if (*value != json::Cursor::Kind::string)
      return std::unexpected(c.invalid_type("a multihash string"));
    const std::size_t at = c.offset();
    auto text = c.read_string();
    if (!text) return std::unexpected(std::move(text.error()));
    auto h = Multihash::from_text(*text);
    if (!h) return std::unexpected(c.error_at(at, h.error().message()));
    out.insert_or_assign(std::move(path), *h);
  }
}

std::expected<InstalledDepot, JsonError> read_depot_text(json::Cursor& c) {
  Value fields = Value::object();
  std::map<std::string, Multihash> files;
  auto walked = walk_record(c, "struct InstalledDepot", [&](const std::string& key) -> Done {
    if (key == "files") return read_files(c, files);
    return keep_or_skip(c, key, {"depot_id", "install_size_bytes"}, fields);
  });
  if (!walked) return std::unexpected(std::move(walked.error()));
  auto d = read_depot(fields);
  if (!d) return std::unexpected(std::move(d.error()));
  d->files = std::move(files);
  return d;
}

std::expected<std::vector<InstalledDepot>, JsonError> read_depots_text(json::Cursor& c) {
  auto kind = c.peek();
  if (!kind) return std::unexpected(std::move(kind.error()));
  if (*kind != json::Cursor::Kind::array) return std::unexpected(c.invalid_type("a sequence"));
  if (auto open = c.begin_array(); !open) return std::unexpected(std::move(open.error()));
  std::vector<InstalledDepot> out;
  while (true) {
    auto more = c.next_element();
    if (!more) return std::unexpected(std::move(more.error()));
    if (!*more) return out;
    auto d = read_depot_text(c);
    if (!d) return std::unexpected(std::move(d.error()));
    out.push_back(std::move(*d));
  }
}

std::expected<InstallState, JsonError> read_state_text(std::string_view text) {
  json::Cursor c(text);
  Value fields = Value::object();
  std::optional<std::vector<InstalledDepot>> depots;
  auto walked = walk_record(c, "struct InstallState", [&](const std::string& key) -> Done {
    if (key != "installed_depots") {
      return keep_or_skip(
          c, key,
          {"state_version", "version", "game_id", "branch", "platform", "last_updated", "config",
           "unfinished"},
          fields);
    }
    auto read = read_depots_text(c);
    if (!read) return std::unexpected(std::move(read.error()));
    depots = std::move(*read);
    // Read above; the record reader is shown an empty list in its place.
    fields.set(key, Value::array());
    return {};
  });
  if (!walked) return std::unexpected(std::move(walked.error()));
  if (auto end = c.finish(); !end) return std::unexpected(std::move(end.error()));
  auto s = read_state(fields);
  if (!s) return std::unexpected(std::move(s.error()));
  if (depots) s->installed_depots = std::move(*depots);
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
  auto s = read_state_text(*text);
  if (!s) return std::nullopt;
  return std::move(*s);
}

std::expected<std::string, ContentError> install_state_text(const InstallState& s,
                                                            std::uint64_t max_bytes) {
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
  std::string text = json::to_pretty(root);
  // A state the reader would refuse is no record of the folder: the run that writes it fails.
  if (text.size() > max_bytes) {
    return std::unexpected(ContentError::io(
        std::make_error_code(std::errc::file_too_large),
        fmt::format("the install state would take {} bytes, more than the {} a state file may "
                    "hold",
                    text.size(), max_bytes)));
  }
  return text;
}

std::expected<void, ContentError> write_install_state(const Installation& installation,
                                                      const InstallState& state,
                                                      std::uint64_t max_bytes) {
  if (!install_dir_usable(installation.install_dir())) {
    return std::unexpected(ContentError::io(std::make_error_code(std::errc::invalid_argument)));
  }
  auto text = install_state_text(state, max_bytes);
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
