/*
 * Reads config.json into a Config and writes it back. Reading goes from bounded file text through
 * a parsed document and a depth check to record readers, which accept repositories and approvals
 * either as objects or as positional arrays. Top-level members other than those two are carried in
 * `extra`, so a load followed by a save keeps them. Writing always produces the object form and
 * replaces the file in one step.
 */
#include "kiv-core/repo/config.hpp"

#include <cerrno>

#include <fmt/format.h>

#include "kiv-core/fs/atomic_file.hpp"
#include "kiv-core/fs/read_text.hpp"
#include "kiv-core/json/compact_writer.hpp"
#include "kiv-core/json/document.hpp"
#include "kiv-core/json/record_fields.hpp"
#include "kiv-core/repo/kiv_home.hpp"
#include "platform/json/record_reader.hpp"

namespace kiv {

namespace json = orvane::platform::json;

namespace {

// Far above what the repositories, approvals and remembered projects of any user fill.
constexpr std::uint64_t kMaxConfigFileBytes = std::uint64_t{16} << 20;

// Arrays and objects 128 levels deep (the top-level object being the first) are refused.
constexpr std::size_t kMaxLevels = 127;

// Returns the error for the first array or object nested too deeply, or none. The caller passes
// level 1 for the top-level value, so containers at level 127 pass and one at level 128 fails,
// while a scalar inside level 127 is fine. Stopping there also bounds this function's own
// recursion.
std::optional<json::JsonError> too_deep(const json::Value& v, std::size_t level) {
  if (!v.is_array() && !v.is_object()) return std::nullopt;
  if (level > kMaxLevels) return json::error_at(v, "recursion limit exceeded");
  for (const auto& item : v.items()) {
    if (auto e = too_deep(item, level + 1)) return e;
  }
  return std::nullopt;
}

// Null is a successful read of none; any other value that is not a string is an error.
std::expected<std::optional<std::string>, json::JsonError> nullable_string(const json::Value& v) {
  if (v.is_null()) return std::optional<std::string>();
  auto s = json::read_string(v);
  if (!s) return std::unexpected(std::move(s.error()));
  return std::optional<std::string>(std::move(*s));
}

// Lets one line both store a field and report its failure; `out` changes only when the read
// succeeds.
template <class T, class Read>
JsonStatus assign(T& out, const json::Value& v, Read read) {
  auto r = read(v);
  if (!r) return std::unexpected(std::move(r.error()));
  out = std::move(*r);
  return {};
}

// Accepts an object or an array in the order url, name, id, headers. ["u", "n"] gives url "u" and
// name "n", with no id and no headers. Only url is required, in both forms.
std::expected<RepoConfig, json::JsonError> read_repo(const json::Value& v) {
  RepoConfig r;
  if (v.is_array()) {
    // The fields in table order; missing trailing ones take their defaults.
    if (v.size() == 0)
      return std::unexpected(
          json::JsonError{"invalid length 0, expected struct RepoConfig with 4 elements",
                          v.position().line, v.position().column});
    // The error points at v[4], the first element too many.
    if (v.size() > 4)
      return std::unexpected(
          json::error_at(v[4], "invalid length, expected fewer elements in array"));
    if (auto s = assign(r.url, v[0], json::read_string); !s) return std::unexpected(s.error());
    if (v.size() > 1) {
      if (auto s = assign(r.name, v[1], nullable_string); !s) return std::unexpected(s.error());
    }
    if (v.size() > 2) {
      if (auto s = assign(r.id, v[2], nullable_string); !s) return std::unexpected(s.error());
    }
    if (v.size() > 3) {
      if (auto s = assign(r.headers, v[3], read_string_entries); !s)
        return std::unexpected(s.error());
    }
    return r;
  }
  auto st = read_record(
      v, "struct RepoConfig",
      {{"url", true, [&](const json::Value& f) { return assign(r.url, f, json::read_string); }},
       {"name", false, [&](const json::Value& f) { return assign(r.name, f, nullable_string); }},
       {"id", false, [&](const json::Value& f) { return assign(r.id, f, nullable_string); }},
       {"headers", false,
        [&](const json::Value& f) { return assign(r.headers, f, read_string_entries); }}});
  if (!st) return std::unexpected(std::move(st.error()));
  return r;
}

// Unlike a repository, approvals have no required field, so both [] and {} give two empty lists.
// In the array form publishers come first, then repositories.
std::expected<Approvals, json::JsonError> read_approvals(const json::Value& v) {
  Approvals a;
  if (v.is_array()) {
    if (v.size() > 2)
      return std::unexpected(
          json::error_at(v[2], "invalid length, expected fewer elements in array"));
    if (v.size() > 0) {
      if (auto s = assign(a.publishers, v[0], json::read_string_list); !s)
        return std::unexpected(s.error());
    }
    if (v.size() > 1) {
      if (auto s = assign(a.repositories, v[1], json::read_string_list); !s)
        return std::unexpected(s.error());
    }
    return a;
  }
  auto st = read_record(
      v, "struct Approvals",
      {{"publishers", false,
        [&](const json::Value& f) { return assign(a.publishers, f, json::read_string_list); }},
       {"repositories", false,
        [&](const json::Value& f) { return assign(a.repositories, f, json::read_string_list); }}});
  if (!st) return std::unexpected(std::move(st.error()));
  return a;
}

// The first entry that does not read fails the list, and through parse_config the whole file, so a
// broken repository is reported and not silently dropped.
std::expected<std::vector<RepoConfig>, json::JsonError> read_repos(const json::Value& v) {
  if (!v.is_array()) return std::unexpected(json::invalid_type(v, "a sequence"));
  std::vector<RepoConfig> out;
  for (const auto& item : v.items()) {
    auto r = read_repo(item);
    if (!r) return std::unexpected(std::move(r.error()));
    out.push_back(std::move(*r));
  }
  return out;
}

// True when some header value is stored in the file itself. Empty values do not count, since they
// only mark a value kept in the keyring.
bool holds_clear_header(const Config& c) {
  for (const auto& r : c.repositories) {
    for (const auto& [name, value] : r.headers) {
      if (!value.empty()) return true;
    }
  }
  return false;
}

}  // namespace

std::expected<Config, KivError> parse_config(std::string_view text, const std::string& shown) {
  auto fail = [&](const json::JsonError& e) {
    return std::unexpected(KivError::Json{shown, e.text()});
  };
  auto doc = parse_document(skip_bom(text));
  if (!doc) return fail(doc.error());
  // Runs before any field is read, so members that would only be kept in `extra` are held to the
  // limit as well.
  if (auto deep = too_deep(*doc, 1)) return fail(*deep);
  Config c;
  auto st =
      read_record(*doc, "struct Config",
                  {{"repositories", false,
                    [&](const json::Value& f) { return assign(c.repositories, f, read_repos); }},
                   {"approvals", false,
                    [&](const json::Value& f) { return assign(c.approvals, f, read_approvals); }}},
                  [&](const std::string& key, const json::Value& f) -> JsonStatus {
                    c.extra.set(key, fold_duplicates(f));
                    return {};
                  });
  if (!st) return fail(st.error());
  return c;
}

std::expected<Config, KivError> load_config(const std::filesystem::path& home) {
  const auto path = config_path(home);
  auto text = orvane::platform::fs::read_bounded(path, kMaxConfigFileBytes);
  if (!text) {
    // Only a file that does not exist counts as empty. Other failures, such as a denied permission
    // or a file over the size limit, are returned, because an empty Config in their place could
    // later be saved over the real file.
    if (text.error().kind == orvane::platform::fs::BoundedReadError::Kind::os &&
        text.error().os_error == ENOENT)
      return Config{};
    return std::unexpected(read_error(path, text.error(), kMaxConfigFileBytes));
  }
  return parse_config(*text, path.string());
}

// Both owned keys are written even when their lists are empty, whereas a repository's name, id and
// headers appear only when set. A name that is present but empty is still written, so it reads
// back as "" and not as none.
std::string config_text(const Config& c) {
  CompactWriter w;
  w.begin_object();
  w.key("repositories");
  w.begin_array();
  for (const auto& r : c.repositories) {
    w.begin_object();
    w.key("url");
    w.string(r.url);
    if (r.name) {
      w.key("name");
      w.string(*r.name);
    }
    if (r.id) {
      w.key("id");
      w.string(*r.id);
    }
    if (!r.headers.empty()) {
      w.key("headers");
      w.begin_object();
      for (const auto& [k, v] : r.headers) {
        w.key(k);
        w.string(v);
      }
      w.end_object();
    }
    w.end_object();
  }
  w.end_array();
  w.key("approvals");
  w.begin_object();
  // The pairs hold pointers, so the lists are not copied. Each key becomes one array in the
  // approvals object.
  for (auto [key, list] : {std::pair{"publishers", &c.approvals.publishers},
                           std::pair{"repositories", &c.approvals.repositories}}) {
    w.key(key);
    w.begin_array();
    for (const auto& s : *list) w.string(s);
    w.end_array();
  }
  w.end_object();
  for (const auto& [k, v] : c.extra) {
    w.key(k);
    w.sorted_value(v);
  }
  w.end_object();
  return to_json_text(w);
}

std::expected<void, KivError> save_config(const std::filesystem::path& home, const Config& config) {
  std::error_code ec;
  // A directory that already exists is not an error here, so this also serves the usual case of
  // saving again.
  std::filesystem::create_directories(home, ec);
  if (ec) return std::unexpected(io_error(home, ec));
  const std::string text = config_text(config);
  // Mode 0600 lets only the owner read and write the file. The choice is made afresh on each save
  // from the config being written.
  if (holds_clear_header(config)) return write_file_atomic(config_path(home), text, 0600);
  return write_file_atomic(config_path(home), text);
}

}  // namespace kiv
