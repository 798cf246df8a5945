/*
 * Converts the Accelerator preferences between JSON and structs, and checks and applies the
 * changes a user makes to them. Reading goes through Fields, which resolves a record's members
 * once and then hands them out by index with their types checked; the first error ends the read
 * with a text that names the member. A change is handled in two steps: parse_prefs_update()
 * validates the whole request, and apply_prefs_update() then copies it into the preferences and
 * cannot fail on bad input.
 */
#include "kiv-core/accelerator/accelerator_prefs.hpp"

#include <charconv>
#include <ctime>
#include <initializer_list>

#include <fmt/format.h>

#include "kiv-core/accelerator/accelerator_release.hpp"
#include "platform/json/value.hpp"
#include "platform/text/utf8.hpp"

namespace kiv::accelerator {

namespace json = orvane::platform::json;
namespace text = orvane::platform::text;

namespace {

using Error = std::string;

// The members of a record given as an object or as an array in declaration order.
class Fields {
 public:
  // The order of `names` is the contract: it gives the positions for the array form and the
  // indices the callers use. Members that are not named, and array items past the last name, are
  // ignored. Fields keeps pointers into `v`, so `v` must outlive it.
  static std::expected<Fields, Error> of(const json::Value& v, std::string_view what,
                                         std::initializer_list<std::string_view> names) {
    if (!v.is_object() && !v.is_array())
      return std::unexpected(fmt::format("{}: not an object", what));
    Fields f;
    f.what_ = what;
    for (std::size_t i = 0; const auto name : names) {
      const json::Value* found = nullptr;
      if (v.is_object()) {
        found = v.find(name);
      } else if (i < v.size()) {
        found = &v[i];
      }
      // An explicit null is treated as an absent member.
      f.values_.push_back(found && !found->is_null() ? found : nullptr);
      f.names_.emplace_back(name);
      ++i;
    }
    return f;
  }

  const json::Value* at(std::size_t i) const { return values_[i]; }

  // Three outcomes: an error for a wrong type, none for an absent member, else the value. After
  // KIV_TRY, *x is therefore still an optional.
  std::expected<std::optional<bool>, Error> boolean(std::size_t i) const {
    if (!values_[i]) return std::nullopt;
    if (!values_[i]->is_bool()) return std::unexpected(wrong(i, "a boolean"));
    return values_[i]->as_bool();
  }
  std::expected<std::optional<std::string>, Error> string(std::size_t i) const {
    if (!values_[i]) return std::nullopt;
    if (!values_[i]->is_string()) return std::unexpected(wrong(i, "a string"));
    return values_[i]->as_string();
  }
  // Turns an absent member into an error; an empty string passes.
  std::expected<std::string, Error> required_string(std::size_t i) const {
    auto s = string(i);
    if (!s) return std::unexpected(s.error());
    if (!*s) return std::unexpected(missing(i));
    return **s;
  }
  Error wrong(std::size_t i, std::string_view type) const {
    return fmt::format("{}.{}: expected {}", what_, names_[i], type);
  }
  Error missing(std::size_t i) const { return fmt::format("{}.{}: missing", what_, names_[i]); }

 private:
  std::string what_;
  std::vector<const json::Value*> values_;
  std::vector<std::string> names_;
};

// Declares `var` in the caller's scope and returns from the calling function on error. It expands
// to several statements, so it cannot be the body of an if without braces. `var` stays the
// std::expected and has to be dereferenced.
#define KIV_TRY(var, expr) \
  auto var = (expr);       \
  if (!var) return std::unexpected(std::move(var).error())

std::expected<PreviousSettings, Error> previous_from_json(const json::Value& v) {
  KIV_TRY(f, Fields::of(v, "previous",
                        {"mode", "endpoint", "namespacePrefix", "importResultCaching",
                         "enableDownload", "enableUpload", "enableTls"}));
  PreviousSettings p;
  const json::Value* mode = f->at(0);
  if (!mode) return std::unexpected(f->missing(0));
  // A whole number may arrive as either integer kind, so both are accepted. The range is tested
  // before the cast: 4294967295 passes, while 4294967296 is an error instead of becoming 0. A
  // floating value such as 1.0 is refused.
  if (mode->kind() == json::Value::Kind::unsigned_integer && mode->as_uint() <= 0xFFFFFFFFu) {
    p.mode = static_cast<std::uint32_t>(mode->as_uint());
  } else if (mode->kind() == json::Value::Kind::integer && mode->as_int() >= 0 &&
             mode->as_int() <= 0xFFFFFFFFll) {
    p.mode = static_cast<std::uint32_t>(mode->as_int());
  } else {
    return std::unexpected(f->wrong(0, "an unsigned 32-bit number"));
  }
  KIV_TRY(endpoint, f->required_string(1));
  KIV_TRY(prefix, f->required_string(2));
  KIV_TRY(flag, f->boolean(3));
  KIV_TRY(download, f->boolean(4));
  KIV_TRY(upload, f->boolean(5));
  KIV_TRY(tls, f->boolean(6));
  p.endpoint = std::move(*endpoint);
  p.namespace_prefix = std::move(*prefix);
  // The four flags stay optional, so that "not recorded" remains distinct from false when the
  // settings are written again.
  p.import_result_caching = *flag;
  p.enable_download = *download;
  p.enable_upload = *upload;
  p.enable_tls = *tls;
  return p;
}

std::expected<LinkedProject, Error> linked_from_json(const json::Value& v) {
  KIV_TRY(f, Fields::of(v, "linked", {"endpoint", "namespacePrefix", "previous"}));
  KIV_TRY(endpoint, f->required_string(0));
  KIV_TRY(prefix, f->required_string(1));
  LinkedProject l{std::move(*endpoint), std::move(*prefix), std::nullopt};
  // An entry without previous settings is valid; one whose previous settings are malformed fails
  // as a whole.
  if (f->at(2)) {
    KIV_TRY(previous, previous_from_json(*f->at(2)));
    l.previous = std::move(*previous);
  }
  return l;
}

std::expected<TermsAcceptance, Error> terms_from_json(const json::Value& v) {
  KIV_TRY(f, Fields::of(v, "termsAccepted", {"at", "version", "terms"}));
  KIV_TRY(at, f->required_string(0));
  KIV_TRY(version, f->required_string(1));
  const json::Value* terms = f->at(2);
  // The list has to be present but may be empty.
  if (!terms) return std::unexpected(f->missing(2));
  if (!terms->is_array()) return std::unexpected(f->wrong(2, "a list"));
  TermsAcceptance t{std::move(*at), std::move(*version), {}};
  for (const auto& item : terms->items()) {
    if (!item.is_string()) return std::unexpected(f->wrong(2, "a list of strings"));
    t.terms.push_back(item.as_string());
  }
  return t;
}

// Leaves out an absent value instead of writing null; Fields reads both the same way.
void set_optional(json::Value& out, std::string key, const std::optional<std::string>& v) {
  if (v) out.set(std::move(key), json::Value(*v));
}

// Mode, endpoint and prefix are written unconditionally because previous_from_json() requires
// them.
json::Value previous_to_json(const PreviousSettings& p) {
  auto out = json::Value::object();
  out.set("mode", json::Value(static_cast<unsigned long long>(p.mode)));
  out.set("endpoint", json::Value(p.endpoint));
  out.set("namespacePrefix", json::Value(p.namespace_prefix));
  if (p.import_result_caching)
    out.set("importResultCaching", json::Value(*p.import_result_caching));
  if (p.enable_download) out.set("enableDownload", json::Value(*p.enable_download));
  if (p.enable_upload) out.set("enableUpload", json::Value(*p.enable_upload));
  if (p.enable_tls) out.set("enableTls", json::Value(*p.enable_tls));
  return out;
}

// Accepts digits after one optional plus sign, so "+08080" gives 8080, while a blank or a minus
// sign gives none. 0 is returned as a valid number, and the caller has to refuse it.
std::optional<std::uint32_t> parse_port(std::string_view s) {
  if (s.starts_with('+')) s.remove_prefix(1);
  if (s.empty()) return std::nullopt;
  for (const char c : s) {
    if (c < '0' || c > '9') return std::nullopt;
  }
  std::uint32_t value = 0;
  const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), value);
  // from_chars reports a number beyond 32 bits through `ec`; the last test then narrows the range
  // to that of a port.
  if (ec != std::errc() || end != s.data() + s.size() || value > 65535) return std::nullopt;
  return value;
}

// Goes by code points, not bytes, so that white space outside ASCII is found as well.
bool has_space_or_slash(std::string_view s) {
  std::size_t i = 0;
  while (i < s.size()) {
    std::size_t len = 1;
    const char32_t cp = text::decode_first(s.substr(i), len);
    if (cp == U'/' || text::is_unicode_whitespace(cp)) return true;
    // Moves on by at least one byte; a length of 0 would otherwise loop forever.
    i += len == 0 ? 1 : len;
  }
  return false;
}

}  // namespace

// Null gives the defaults. The indices below are positions in the list of names, so a new name
// belongs at its end, or the indices and the array form shift.
std::expected<AcceleratorPrefs, std::string> accelerator_prefs_from_json(const json::Value& v) {
  AcceleratorPrefs p;
  if (v.is_null()) return p;
  KIV_TRY(f, Fields::of(v, "accelerator",
                        {"enabled", "perProjectNamespaces", "importResultCaching", "installDir",
                         "storageDir", "endpoint", "termsAccepted", "adminUsername", "linked"}));
  KIV_TRY(enabled, f->boolean(0));
  KIV_TRY(per_project, f->boolean(1));
  KIV_TRY(results, f->boolean(2));
  KIV_TRY(install, f->string(3));
  KIV_TRY(storage, f->string(4));
  KIV_TRY(endpoint, f->string(5));
  KIV_TRY(admin, f->string(7));
  p.enabled = enabled->value_or(false);
  p.per_project_namespaces = per_project->value_or(false);
  // The one switch that is on when absent.
  p.import_result_caching = results->value_or(true);
  p.install_dir = std::move(*install);
  p.storage_dir = std::move(*storage);
  p.endpoint = std::move(*endpoint);
  p.admin_username = std::move(*admin);
  if (f->at(6)) {
    KIV_TRY(terms, terms_from_json(*f->at(6)));
    p.terms_accepted = std::move(*terms);
  }
  if (const json::Value* linked = f->at(8)) {
    // Other records may come as arrays, but here the member names are data, the keys of the
    // projects, so only an object will do.
    if (!linked->is_object()) return std::unexpected(f->wrong(8, "an object"));
    for (std::size_t i = 0; i < linked->size(); ++i) {
      // One bad entry fails the whole read instead of being dropped.
      KIV_TRY(entry, linked_from_json((*linked)[i]));
      p.linked.emplace_back(linked->key(i), std::move(*entry));
    }
  }
  return p;
}

// Writes the object form under the names accelerator_prefs_from_json() looks up; the two have to
// change together. Empty optionals and an empty `linked` are left out and read back as empty.
json::Value accelerator_prefs_to_json(const AcceleratorPrefs& p) {
  auto out = json::Value::object();
  out.set("enabled", json::Value(p.enabled));
  out.set("perProjectNamespaces", json::Value(p.per_project_namespaces));
  out.set("importResultCaching", json::Value(p.import_result_caching));
  set_optional(out, "installDir", p.install_dir);
  set_optional(out, "storageDir", p.storage_dir);
  set_optional(out, "endpoint", p.endpoint);
  if (p.terms_accepted) {
    auto t = json::Value::object();
    t.set("at", json::Value(p.terms_accepted->at));
    t.set("version", json::Value(p.terms_accepted->version));
    auto list = json::Value::array();
    for (const auto& page : p.terms_accepted->terms) list.push(json::Value(page));
    t.set("terms", std::move(list));
    out.set("termsAccepted", std::move(t));
  }
  set_optional(out, "adminUsername", p.admin_username);
  if (!p.linked.empty()) {
    auto linked = json::Value::object();
    for (const auto& [key, entry] : p.linked) {
      auto e = json::Value::object();
      e.set("endpoint", json::Value(entry.endpoint));
      e.set("namespacePrefix", json::Value(entry.namespace_prefix));
      if (entry.previous) e.set("previous", previous_to_json(*entry.previous));
      linked.set(key, std::move(e));
    }
    out.set("linked", std::move(linked));
  }
  return out;
}

std::optional<std::string> normalize_endpoint(std::string_view input) {
  const std::string_view s = text::trim(input);
  // The last colon separates the port, so a host with colons of its own stays whole: "[::1]:10080"
  // gives the host "[::1]".
  const auto colon = s.rfind(':');
  if (colon == std::string_view::npos) return std::nullopt;
  const std::string_view host = text::trim(s.substr(0, colon));
  const auto port = parse_port(s.substr(colon + 1));
  if (!port || *port == 0 || host.empty() || has_space_or_slash(host)) return std::nullopt;
  return fmt::format("{}:{}", host, *port);
}

// Absent input leaves the folder as it is, blank text removes it, and other text has to start with
// a slash. Only the form is checked, not whether the folder exists.
std::expected<FolderSetting, std::string> parse_folder_setting(
    const std::optional<std::string>& input) {
  if (!input) return LeaveFolder{};
  const std::string_view s = text::trim(*input);
  if (s.empty()) return RemoveFolder{};
  if (!s.starts_with('/'))
    return std::unexpected(fmt::format("{} is not an absolute folder path", s));
  return std::string(s);
}

TermsAcceptance build_terms_acceptance(std::string_view version) {
  const std::time_t now = std::time(nullptr);
  std::tm tm{};
  // UTC, as the Z in the text below says; gmtime_r fills the local `tm` instead of a buffer shared
  // between threads.
  gmtime_r(&now, &tm);
  const auto release = accelerator_release();
  // tm_year counts from 1900 and tm_mon from 0, hence the two additions. The addresses of both
  // terms pages are stored along with the time and version.
  return TermsAcceptance{fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}Z", tm.tm_year + 1900,
                                     tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec),
                         std::string(version),
                         {release.terms_url, release.teams_terms_url}};
}

// Absent members stay unset, which means "do not change". Null counts as absent, so clearing the
// endpoint or a folder takes blank text.
std::expected<PrefsUpdate, std::string> parse_prefs_update(const json::Value& v) {
  PrefsUpdate u;
  if (v.is_null()) return u;
  KIV_TRY(f, Fields::of(v, "prefs",
                        {"enabled", "perProjectNamespaces", "importResultCaching", "endpoint",
                         "storageDir", "installDir"}));
  KIV_TRY(enabled, f->boolean(0));
  KIV_TRY(per_project, f->boolean(1));
  KIV_TRY(results, f->boolean(2));
  KIV_TRY(endpoint, f->string(3));
  KIV_TRY(storage, f->string(4));
  KIV_TRY(install, f->string(5));
  u.enabled = *enabled;
  u.per_project_namespaces = *per_project;
  u.import_result_caching = *results;
  if (*endpoint) {
    if (text::trim(**endpoint).empty()) {
      // The inner, empty optional is spelled out on purpose: it sets the outer one and means
      // "remove". Assigning std::nullopt would empty the outer one and mean "leave".
      u.endpoint = std::optional<std::string>{};
    } else {
      auto normal = normalize_endpoint(**endpoint);
      if (!normal) return std::unexpected(std::string(kEndpointMessage));
      // Stores the normalized spelling, not the text as typed.
      u.endpoint = std::move(normal);
    }
  }
  KIV_TRY(storage_setting, parse_folder_setting(*storage));
  KIV_TRY(install_setting, parse_folder_setting(*install));
  u.storage_dir = std::move(*storage_setting);
  u.install_dir = std::move(*install_setting);
  return u;
}

// Changes only what the update sets and leaves the other preferences, such as the linked projects
// and accepted terms, untouched.
void apply_prefs_update(const PrefsUpdate& u, AcceleratorPrefs& p) {
  if (u.enabled) p.enabled = *u.enabled;
  if (u.per_project_namespaces) p.per_project_namespaces = *u.per_project_namespaces;
  if (u.import_result_caching) p.import_result_caching = *u.import_result_caching;
  // The outer optional says whether to change the endpoint; the inner one may be empty, and this
  // then clears it.
  if (u.endpoint) p.endpoint = *u.endpoint;
  // LeaveFolder matches neither test, so the field keeps its value.
  auto apply_folder = [](const FolderSetting& s, std::optional<std::string>& field) {
    if (std::holds_alternative<RemoveFolder>(s)) field.reset();
    if (const auto* path = std::get_if<std::string>(&s)) field = *path;
  };
  apply_folder(u.storage_dir, p.storage_dir);
  apply_folder(u.install_dir, p.install_dir);
}

}  // namespace kiv::accelerator
