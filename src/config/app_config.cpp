/*
 * Builds the launcher's configuration in layers and formats it for logs. load_app_config() lays
 * the environment over the tree of defaults, read_raw_config() turns that tree into typed fields,
 * and app_config_from_raw() trims URLs, derives the sign-in URL and adds build information. A
 * failed read discards the whole tree, and builtin_app_config() supplies the result instead. The
 * debug functions write records and lists with quoted, escaped text.
 */
#include "config/app_config.hpp"

#include <charconv>
#include <cstdint>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "config/build_info.hpp"
#include "config/endpoint_check.hpp"
#include "config/release.hpp"
#include "kiv-core/trust/trust_settings.hpp"
#include "kiv-core/unity/hub_install_link.hpp"
#include "platform/log/log.hpp"
#include "platform/text/utf8.hpp"

namespace orvane::config {

namespace log = platform::log;
namespace text = platform::text;

namespace {

constexpr std::string_view kLog = "orvane::config";

// Removes every trailing slash, not just one: "host//" becomes "host", and a text of slashes alone
// becomes empty.
std::string without_trailing_slashes(std::string_view url) {
  while (url.ends_with('/')) url.remove_suffix(1);
  return std::string(url);
}

// Parses the whole of `s` as a number of type T. A leading "+" is taken as the sign it is;
// from_chars alone refuses it.
template <class T>
std::optional<T> parse_whole(std::string_view s) {
  // Drops the plus only when no second sign follows: "+5" is read as 5, but "+-5" keeps its plus
  // and fails, where dropping it would have let -5 through.
  if (s.size() > 1 && s.front() == '+' && s[1] != '+' && s[1] != '-') s.remove_prefix(1);
  T value{};
  const char* end = s.data() + s.size();
  auto [ptr, ec] = std::from_chars(s.data(), end, value);
  // The whole text must be used up, so "12ab" fails although 12 was read; an empty text fails too,
  // as does a number out of T's range.
  if (ec != std::errc{} || ptr != end) return std::nullopt;
  return value;
}

// How a text reads as a switch: a boolean word, a number (true when not zero), or one of the
// usual on/off words. Case is ignored.
std::optional<bool> parse_switch(std::string_view s) {
  if (text::iequals_ascii(s, "true")) return true;
  if (text::iequals_ascii(s, "false")) return false;
  // The integer read comes first and the floating-point one takes what it refuses: "0.5" stops at
  // the point as an integer, then reads as 0.5 and gives true, while "0.0" gives false.
  if (auto i = parse_whole<std::int64_t>(s)) return *i != 0;
  if (auto d = parse_whole<double>(s)) return *d != 0.0;
  // "1" and "0" read as numbers above.
  if (text::iequals_ascii(s, "on") || text::iequals_ascii(s, "yes")) return true;
  if (text::iequals_ascii(s, "off") || text::iequals_ascii(s, "no")) return false;
  return std::nullopt;
}

// Reads fields out of the merged tree by dotted key path. The first failure is kept and every
// later call does nothing, so a read is a straight list of calls ended by finish().
class TreeReader {
 public:
  explicit TreeReader(const ConfigNode& root) : root_(root) {}

  // Call it before reading the table's fields: a text where a table belongs is then reported as a
  // wrong type, not as a missing field below it.
  void table(std::string_view path) {
    const ConfigNode* node = lookup(path);
    if (node == nullptr) return fail(fmt::format("missing key `{}`", path));
    if (!node->is_table()) fail(fmt::format("invalid type for key `{}`: expected a table", path));
  }

  // A missing key leaves `out` as it was and is no failure, which suits optional fields; a boolean
  // node is given back as the word "true" or "false".
  void text(std::string_view path, std::optional<std::string>& out) {
    const ConfigNode* node = lookup(path);
    if (node == nullptr) return;
    switch (node->kind()) {
      case ConfigNode::Kind::text:
        out = node->text();
        return;
      case ConfigNode::Kind::boolean:
        out = node->boolean() ? "true" : "false";
        return;
      case ConfigNode::Kind::table:
        return fail(fmt::format("invalid type for key `{}`: expected a string", path));
    }
  }

  void text(std::string_view path, std::string& out) {
    std::optional<std::string> value;
    text(path, value);
    // After a wrong type in the call above, value is empty too, but missing() then keeps the more
    // exact error already stored.
    if (!value) return missing(path);
    out = std::move(*value);
  }

  void boolean(std::string_view path, bool& out) {
    const ConfigNode* node = lookup(path);
    if (node == nullptr) return missing(path);
    switch (node->kind()) {
      case ConfigNode::Kind::boolean:
        out = node->boolean();
        return;
      case ConfigNode::Kind::text:
        if (auto b = parse_switch(node->text())) {
          out = *b;
          return;
        }
        return fail(fmt::format("invalid value for key `{}`: expected a boolean", path));
      case ConfigNode::Kind::table:
        return fail(fmt::format("invalid type for key `{}`: expected a boolean", path));
    }
  }

  std::expected<void, ConfigError> finish() {
    if (error_) return std::unexpected(std::move(*error_));
    return {};
  }

 private:
  // The node at the path, or nullptr when missing (a step that is not a table has been
  // reported by table() already).
  const ConfigNode* lookup(std::string_view path) const {
    // Once an error is stored, each lookup finds nothing; missing() and fail() therefore check
    // error_ so that this null does not replace the first error.
    if (error_) return nullptr;
    const ConfigNode* node = &root_;
    while (true) {
      std::size_t dot = path.find('.');
      // Takes one step per pass: "api.base_url" first finds "api" and then "base_url". Without a
      // dot, substr() with npos takes the whole remainder, the last step.
      node = node->is_table() ? node->find(path.substr(0, dot)) : nullptr;
      if (node == nullptr || dot == std::string_view::npos) return node;
      path.remove_prefix(dot + 1);
    }
  }

  void missing(std::string_view path) {
    if (!error_) fail(fmt::format("missing key `{}`", path));
  }

  void fail(std::string message) {
    if (!error_) error_ = ConfigError{std::move(message)};
  }

  const ConfigNode& root_;
  std::optional<ConfigError> error_;
};

// Appends the text in double quotes, one UTF-8 sequence at a time. Quotes, backslashes and control
// characters are escaped, so a newline in a value shows as \n.
void append_debug_quoted(std::string& out, std::string_view s) {
  out += '"';
  while (!s.empty()) {
    std::size_t len = text::valid_sequence_length(s);
    // An invalid byte becomes one replacement character and is skipped alone, so the loop moves on
    // and picks up the next valid sequence.
    if (len == 0) {
      out += "\uFFFD";
      s.remove_prefix(1);
      continue;
    }
    char32_t cp = text::decode_first(s, len);
    switch (cp) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\0':
        out += "\\0";
        break;
      default:
        if (cp < 0x20 || (cp >= 0x7f && cp < 0xa0)) {
          out += fmt::format("\\u{{{:x}}}", static_cast<std::uint32_t>(cp));
        } else {
          out.append(s.substr(0, len));
        }
    }
    s.remove_prefix(len);
  }
  out += '"';
}

// Writes `Name { a: "x", b: true }` for a record, one field at a time.
class DebugRecord {
 public:
  // Writes the opening straight into the caller's string, which must outlive the record. Nothing
  // closes the brace until end() is called.
  DebugRecord(std::string& out, std::string_view name) : out_(out) {
    out_ += fmt::format("{} {{", name);
  }
  DebugRecord& text(std::string_view field, std::string_view value) {
    begin(field);
    append_debug_quoted(out_, value);
    return *this;
  }
  DebugRecord& boolean(std::string_view field, bool value) {
    begin(field);
    out_ += value ? "true" : "false";
    return *this;
  }
  // Starts a field whose value the caller writes next.
  std::string& nested(std::string_view field) {
    // The inner record appends to the same string, so it must be ended before this record starts
    // its next field.
    begin(field);
    return out_;
  }
  void end() { out_ += " }"; }

 private:
  void begin(std::string_view field) {
    out_ += first_ ? " " : ", ";
    first_ = false;
    out_ += field;
    out_ += ": ";
  }
  std::string& out_;
  bool first_ = true;
};

}  // namespace

std::string default_dev_session_token() {
  std::string token = "ovl_";
  token += "developer";
  return token;
}

// Each table is filled before the next is added to root, so no reference from set() is used after
// root has grown. api.auth_url has no entry, which lets app_config_from_raw() derive it from the
// base URL. The same defaults are set again in builtin_app_config(), so change both together.
ConfigNode defaults_layer() {
  ConfigNode root = ConfigNode::table();
  root.set("api", ConfigNode::table()).set("base_url", std::string(kDefaultApiBaseUrl));
  ConfigNode& content = root.set("content", ConfigNode::table());
  content.set("game_id", std::string(kDefaultGameId));
  content.set("branch", std::string(kDefaultBranch));
  ConfigNode& kiv = root.set("kiv", ConfigNode::table());
  kiv.set("registry_url", std::string(kDefaultRegistryUrl));
  kiv.set("registry_public_key", std::string(kiv::kBuiltinPublicKey));
  kiv.set("unity_release_url", std::string(::kiv::kUnityReleaseService));
  root.set("ui", ConfigNode::table()).set("patch_notes_url", std::string(kDefaultPatchNotesUrl));
  root.set("require_login", kDefaultRequireLogin);
  root.set("dev_session_token", default_dev_session_token());
  return root;
}

// Every field but api.auth_url is required, so a new required one needs a default in
// defaults_layer(), or reads without an override fail.
std::expected<RawConfig, ConfigError> read_raw_config(const ConfigNode& root) {
  RawConfig raw;
  TreeReader r(root);
  r.table("api");
  r.text("api.base_url", raw.api.base_url);
  r.text("api.auth_url", raw.api.auth_url);
  r.table("content");
  r.text("content.game_id", raw.content.game_id);
  r.text("content.branch", raw.content.branch);
  r.table("kiv");
  r.text("kiv.registry_url", raw.kiv.registry_url);
  r.text("kiv.registry_public_key", raw.kiv.registry_public_key);
  r.text("kiv.unity_release_url", raw.kiv.unity_release_url);
  r.table("ui");
  r.text("ui.patch_notes_url", raw.ui.patch_notes_url);
  r.boolean("require_login", raw.require_login);
  r.text("dev_session_token", raw.dev_session_token);
  if (auto done = r.finish(); !done) return std::unexpected(std::move(done.error()));
  // Every store API call and the sign-in page need a host; the value itself is never named.
  if (endpoint_problem(raw.api.base_url)) {
    return std::unexpected(
        ConfigError{"invalid value for key `api.base_url`: an http:// or https:// URL with a host "
                    "is expected"});
  }
  if (raw.api.auth_url && endpoint_problem(*raw.api.auth_url)) {
    return std::unexpected(
        ConfigError{"invalid value for key `api.auth_url`: an http:// or https:// URL with a host "
                    "is expected"});
  }
  return raw;
}

// Fills the raw fields directly instead of reading a tree, so there is no error to handle, and
// shares the finishing step with the normal path.
AppConfig builtin_app_config() {
  RawConfig raw;
  raw.api.base_url = kDefaultApiBaseUrl;
  raw.content = {std::string(kDefaultGameId), std::string(kDefaultBranch)};
  raw.kiv.registry_url = kDefaultRegistryUrl;
  raw.kiv.registry_public_key = kiv::kBuiltinPublicKey;
  raw.kiv.unity_release_url = ::kiv::kUnityReleaseService;
  raw.ui.patch_notes_url = kDefaultPatchNotesUrl;
  raw.require_login = kDefaultRequireLogin;
  raw.dev_session_token = default_dev_session_token();
  return app_config_from_raw(std::move(raw));
}

AppConfig app_config_from_raw(RawConfig raw) {
  AppConfig config;
  // Trimmed before the sign-in URL is built from it; a base of "host/" would otherwise give
  // "host//v1/auth/login". A configured sign-in URL is kept exactly as given.
  config.api.base_url = without_trailing_slashes(raw.api.base_url);
  config.api.auth_url = raw.api.auth_url ? std::move(*raw.api.auth_url)
                                         : config.api.base_url + std::string(kAuthLoginPath);
  config.content = std::move(raw.content);
  config.kiv.registry_url = without_trailing_slashes(raw.kiv.registry_url);
  config.kiv.registry_public_key = std::move(raw.kiv.registry_public_key);
  config.kiv.unity_release_url = without_trailing_slashes(raw.kiv.unity_release_url);
  config.ui = std::move(raw.ui);
  // Build information; no key overrides it: the release's version, and the commit, whether the
  // checkout had changes, and the day of the build itself.
  config.app_version = release_version();
  config.git_hash = ORVANE_GIT_HASH;
  config.git_dirty = ORVANE_GIT_DIRTY;
  config.build_date = ORVANE_BUILD_DATE;
  config.require_login = raw.require_login;
  config.dev_session_token = std::move(raw.dev_session_token);
  return config;
}

// Also replaces a sign-in URL that was configured separately, so both parts point at the same
// endpoint.
void apply_dev_endpoint(ApiConfig& api, std::string_view url) {
  api.base_url = without_trailing_slashes(url);
  api.auth_url = api.base_url + std::string(kAuthLoginPath);
}

AppConfig load_app_config(std::span<const EnvVar> env) {
  // Collected before the read, so that the warning can list the overrides even when the read
  // fails.
  const std::vector<std::string> overrides = collect_override_names(env);
  const std::string override_list = debug_list(overrides);

  ConfigNode tree = defaults_layer();
  apply_env_layer(tree, env);
  auto raw = read_raw_config(tree);
  if (!raw) {
    // Nothing of the environment survives a failed read, valid or not; the error text names
    // keys only, so it is safe to log whatever the variables held.
    log::warn(kLog, "failed to load config - using built-in defaults",
              {{"e", raw.error().message()}, {"env_overrides", override_list}});
    return builtin_app_config();
  }

  AppConfig config = app_config_from_raw(std::move(*raw));
  if (overrides.empty()) {
    log::info(kLog,
              "launcher config loaded from built-in defaults (no PELLIX__* environment overrides)",
              {{"api_base_url", config.api.base_url}});
  } else {
    log::info(kLog, "launcher config loaded from built-in defaults + environment overrides",
              {{"api_base_url", config.api.base_url}, {"overrides", override_list}});
  }
  return config;
}

AppConfig load_app_config() {
  return load_app_config(process_environment());
}

// Shows only the fields written out here: dev_session_token, kiv.registry_public_key and
// kiv.unity_release_url are left out, and a new field stays out until it is added.
std::string debug_string(const AppConfig& c) {
  std::string out;
  DebugRecord app(out, "AppConfig");
  DebugRecord(app.nested("api"), "ApiConfig")
      .text("base_url", c.api.base_url)
      .text("auth_url", c.api.auth_url)
      .end();
  DebugRecord(app.nested("content"), "ContentConfig")
      .text("game_id", c.content.game_id)
      .text("branch", c.content.branch)
      .end();
  DebugRecord(app.nested("kiv"), "KivConfig").text("registry_url", c.kiv.registry_url).end();
  DebugRecord(app.nested("ui"), "UiConfig").text("patch_notes_url", c.ui.patch_notes_url).end();
  app.text("app_version", c.app_version)
      .text("git_hash", c.git_hash)
      .boolean("git_dirty", c.git_dirty)
      .text("build_date", c.build_date)
      .boolean("require_login", c.require_login)
      .end();
  return out;
}

std::string debug_list(std::span<const std::string> items) {
  std::string out = "[";
  for (std::size_t i = 0; i < items.size(); ++i) {
    // The separator goes before each item but the first, and an empty list gives "[]".
    if (i > 0) out += ", ";
    append_debug_quoted(out, items[i]);
  }
  out += ']';
  return out;
}

}  // namespace orvane::config
