/*
 * Converts template definitions between JSON and TemplateDefinition. Reading has two layers:
 * read_template_definition_value fills the members through a table of per-member readers, and
 * read_template_definition wraps it with parsing, the format version and the id check. Members
 * outside the table are collected in `extra`, and to_json_text writes them back after the known
 * ones, so a definition can be read and saved without losing them.
 */
#include "kiv-core/template/template_definition.hpp"

#include <fmt/format.h>

#include "kiv-core/json/compact_writer.hpp"
#include "kiv-core/json/document.hpp"
#include "kiv-core/json/record_fields.hpp"
#include "kiv-core/manifest/package_name.hpp"

namespace kiv {

namespace json = orvane::platform::json;

namespace {

// `out` changes on success alone; on failure the error goes back and the old value stands.
JsonStatus into_string(const json::Value& f, std::string& out) {
  auto s = json::read_string(f);
  if (!s) return std::unexpected(std::move(s.error()));
  out = std::move(*s);
  return {};
}

// A null optional member reads as not set.
JsonStatus into_optional(const json::Value& f, std::optional<std::string>& out) {
  if (f.is_null()) {
    out.reset();
    return {};
  }
  std::string s;
  if (auto r = into_string(f, s); !r) return r;
  out = std::move(s);
  return {};
}

JsonStatus into_list(const json::Value& f, std::vector<std::string>& out) {
  auto l = json::read_string_list(f);
  if (!l) return std::unexpected(std::move(l.error()));
  out = std::move(*l);
  return {};
}

}  // namespace

std::expected<TemplateDefinition, json::JsonError> read_template_definition_value(
    const json::Value& v) {
  TemplateDefinition d;
  // The flag in each row says whether the member must be present: kivTemplate, id and base are
  // required. The readers write straight into `d`, which is dropped if one of them fails. The last
  // callback receives the members that no row names.
  auto r = read_record(
      v, "struct TemplateDefinition",
      {{"kivTemplate", true,
        [&](const json::Value& f) -> JsonStatus {
          auto n = json::read_u32(f);
          if (!n) return std::unexpected(std::move(n.error()));
          d.kiv_template = *n;
          return {};
        }},
       {"id", true, [&](const json::Value& f) { return into_string(f, d.id); }},
       {"displayName", false,
        [&](const json::Value& f) { return into_optional(f, d.display_name); }},
       {"description", false,
        [&](const json::Value& f) { return into_optional(f, d.description); }},
       {"base", true, [&](const json::Value& f) { return into_string(f, d.base); }},
       {"unity", false, [&](const json::Value& f) { return into_optional(f, d.unity); }},
       {"kivDependencies", false,
        [&](const json::Value& f) -> JsonStatus {
          auto m = read_string_entries(f);
          if (!m) return std::unexpected(std::move(m.error()));
          d.kiv_dependencies = std::move(*m);
          return {};
        }},
       {"repositories", false, [&](const json::Value& f) { return into_list(f, d.repositories); }},
       {"unityPackages", false,
        [&](const json::Value& f) { return into_list(f, d.unity_packages); }},
       {"updatedAt", false, [&](const json::Value& f) { return into_optional(f, d.updated_at); }}},
      [&](const std::string& key, const json::Value& f) -> JsonStatus {
        // A member given twice is refused, whether known or not.
        if (d.extra.contains(key))
          return std::unexpected(json::error_at(f, fmt::format("duplicate field `{}`", key)));
        // Relies on the test above, which has ruled out that the key is already held.
        d.extra.append_new(key, fold_duplicates(f));
        return {};
      });
  if (!r) return std::unexpected(std::move(r.error()));
  return d;
}

// JSON errors carry the definition's file name, as the bytes come without a path. Structure is
// checked first, then version, then id, so a well-formed definition with kivTemplate 2 is told
// about its version even if its id is bad too.
std::expected<TemplateDefinition, KivError> read_template_definition(std::string_view bytes) {
  auto fail = [](const json::JsonError& e) {
    return std::unexpected(KivError::Json{std::string(TEMPLATE_FILE_NAME), e.text()});
  };
  auto doc = parse_document(skip_bom(bytes));
  if (!doc) return fail(doc.error());
  auto d = read_template_definition_value(*doc);
  if (!d) return fail(d.error());
  if (d->kiv_template != 1) {
    return std::unexpected(KivError::Refused{fmt::format(
        "{}: kivTemplate {} is not supported (this kiv reads 1)", d->id, d->kiv_template)});
  }
  // The id later serves as a folder name and as a package name, so it is settled here, before a
  // caller can use it.
  if (!is_reverse_dns_name(d->id)) {
    return std::unexpected(
        KivError::Refused{fmt::format("`{}` is not a valid template id (reverse-DNS)", d->id)});
  }
  // Unwrapped by hand, because the two results have different error types.
  return std::move(*d);
}

std::string to_json_text(const TemplateDefinition& d) {
  CompactWriter w;
  w.begin_object();
  w.key("kivTemplate");
  w.unsigned_number(d.kiv_template);
  w.key("id");
  w.string(d.id);
  // Leaving an unset member out loses nothing: reading takes a missing member and a null one alike
  // as not set.
  const auto optional = [&](std::string_view key, const std::optional<std::string>& v) {
    if (!v) return;
    w.key(key);
    w.string(*v);
  };
  const auto list = [&](std::string_view key, const std::vector<std::string>& v) {
    if (v.empty()) return;
    w.key(key);
    w.begin_array();
    for (const auto& s : v) w.string(s);
    w.end_array();
  };
  optional("displayName", d.display_name);
  optional("description", d.description);
  w.key("base");
  w.string(d.base);
  optional("unity", d.unity);
  if (!d.kiv_dependencies.empty()) {
    w.key("kivDependencies");
    w.begin_object();
    for (const auto& [name, range] : d.kiv_dependencies) {
      w.key(name);
      w.string(range);
    }
    w.end_object();
  }
  list("repositories", d.repositories);
  list("unityPackages", d.unity_packages);
  optional("updatedAt", d.updated_at);
  // For a definition that was read, these keys differ from the ones above, so no key is written
  // twice.
  for (const auto& [key, value] : d.extra) {
    w.key(key);
    w.sorted_value(value);
  }
  w.end_object();
  return to_json_text(w);
}

}  // namespace kiv
