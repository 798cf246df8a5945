/*
 * Turns a request to clear the Accelerator's cache into the names of the namespaces to empty. A
 * JSON value is read into a scope and optional prefixes, default prefixes are gathered from linked
 * and known projects, and accelerator_namespaces joins prefixes with the scope's suffixes. That
 * last step takes its prefixes as given, so they have to be checked beforehand.
 */
#include "kiv-core/accelerator/cache_namespaces.hpp"

#include <fmt/format.h>

#include <algorithm>

#include "kiv-core/accelerator/editor_settings.hpp"
#include "platform/json/record_reader.hpp"

namespace kiv::accelerator {

namespace {

namespace json = orvane::platform::json;

struct ScopeName {
  ClearScope scope;
  std::string_view name;
  std::string_view log_name;
};
// Both name lookups scan this table. A new scope needs a row here, a name in the unknown_variant
// list and a case in accelerator_namespaces.
constexpr ScopeName kScopes[] = {
    {ClearScope::shaders, "shaders", "Shaders"},
    {ClearScope::artifacts, "artifacts", "Artifacts"},
    {ClearScope::metadata, "metadata", "Metadata"},
    {ClearScope::everything, "everything", "Everything"},
};

std::expected<ClearScope, json::JsonError> scope_named(const json::Value& at,
                                                       std::string_view name) {
  for (const auto& s : kScopes) {
    if (s.name == name) return s.scope;
  }
  return std::unexpected(
      json::unknown_variant(at, name, {"shaders", "artifacts", "metadata", "everything"}));
}

void append_once(std::vector<std::string>& list, std::string item) {
  if (std::find(list.begin(), list.end(), item) == list.end()) list.push_back(std::move(item));
}

}  // namespace

std::string_view clear_scope_log_name(ClearScope scope) {
  for (const auto& s : kScopes) {
    if (s.scope == scope) return s.log_name;
  }
  return "";
}

std::expected<ClearScope, json::JsonError> read_clear_scope(const json::Value& v) {
  if (v.is_string()) return scope_named(v, v.as_string());
  if (v.is_object() && v.size() == 1 && v[0].is_null()) return scope_named(v, v.key(0));
  return std::unexpected(json::invalid_type(v, "enum ClearScope"));
}

std::expected<ClearRequest, json::JsonError> read_clear_request(const json::Value& v) {
  ClearRequest r;
  json::RecordReader reader(v, "struct ClearRequest", 2,
                            json::RecordReader::Positional::trailing_defaults);
  reader.required("scope", r.scope, &read_clear_scope);
  reader.custom("prefixes", [&r](const json::Value& p) -> std::expected<void, json::JsonError> {
    // Null leaves prefixes unset, while [] stores an empty list.
    if (p.is_null()) return {};
    auto list = json::read_string_list(p);
    if (!list) return std::unexpected(std::move(list.error()));
    r.prefixes = std::move(*list);
    return {};
  });
  if (auto done = reader.finish(); !done) return std::unexpected(std::move(done.error()));
  return r;
}

std::vector<std::string> accelerator_namespaces(ClearScope scope,
                                                const std::vector<std::string>& prefixes) {
  std::vector<std::string_view> suffixes;
  switch (scope) {
    case ClearScope::shaders:
      suffixes = {"shadercache"};
      break;
    case ClearScope::artifacts:
      suffixes = {"artifacts"};
      break;
    case ClearScope::metadata:
      suffixes = {"metadata"};
      break;
    case ClearScope::everything:
      suffixes = {"artifacts", "metadata", "shadercache"};
      break;
  }
  std::vector<std::string> out;
  for (const auto& prefix : prefixes) {
    // Prefix and suffix join without a separator: "default" with shaders gives
    // "defaultshadercache", which the fixed names below then do not add a second time.
    for (const auto suffix : suffixes) append_once(out, prefix + std::string(suffix));
  }
  if (scope == ClearScope::shaders || scope == ClearScope::everything) {
    append_once(out, "shadercache");
    append_once(out, "defaultshadercache");
  }
  return out;
}

std::expected<void, std::string> check_namespace_prefix(std::string_view prefix) {
  bool control = false;
  for (std::size_t i = 0; i < prefix.size(); ++i) {
    // Without the cast, a signed char would make bytes from 0x80 up negative, and the test against
    // 0x20 would refuse non-ASCII text.
    const auto u = static_cast<unsigned char>(prefix[i]);
    // At the last byte next is 0, so nothing is read past the end. The 0xC2 lead matters because
    // 0x89 also ends "É" (0xC3 0x89), which is allowed.
    const auto next = i + 1 < prefix.size() ? static_cast<unsigned char>(prefix[i + 1]) : 0;
    // C0, DEL, and C1 (U+0080 to U+009F, written 0xC2 0x80..0x9F).
    control = control || u < 0x20 || u == 0x7F || (u == 0xC2 && next >= 0x80 && next <= 0x9F);
  }
  if (prefix.empty() || prefix.front() == '-' || control) {
    // The {:?} format quotes and escapes the prefix, so its control characters do not reach the
    // message raw.
    return std::unexpected(fmt::format(
        "{:?} cannot be a namespace prefix: a prefix is not empty, does not begin with `-` and "
        "holds no control characters",
        prefix));
  }
  return {};
}

std::vector<std::string> default_namespace_prefixes(
    const std::vector<std::pair<std::string, LinkedProject>>& linked,
    const std::vector<std::string>& known_projects) {
  std::vector<std::string> out;
  auto take = [&out](const std::string& prefix) {
    if (!prefix.empty() && check_namespace_prefix(prefix)) append_once(out, prefix);
  };
  for (const auto& [path, project] : linked) take(project.namespace_prefix);
  for (const auto& path : known_projects) {
    // The outer result is a read failure, the inner one a project without these settings; both are
    // skipped, so one bad project does not stop the list.
    auto settings = read_project_cache_settings(path);
    if (settings && *settings) take((*settings)->namespace_prefix);
  }
  // Keeps the list from being empty; if a project already named "default", it keeps its earlier
  // place.
  append_once(out, "default");
  return out;
}

}  // namespace kiv::accelerator
