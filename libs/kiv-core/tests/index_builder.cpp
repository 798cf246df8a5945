/*
 * Builds the package index that tests plan against, one chained call at a time. A repository must
 * be added before its versions, because version looks it up by URL and shares that same source
 * object with the candidate it appends. An unknown repository or a malformed version throws
 * std::invalid_argument.
 */
#include "index_builder.hpp"

#include <stdexcept>

#include "kiv-core/manifest/package_manifest.hpp"
#include "platform/json/serialize.hpp"

namespace kiv::testing {

namespace json = orvane::platform::json;

IndexBuilder& IndexBuilder::repository(std::string id, bool built_in) {
  index_.sources.push_back(
      std::make_shared<const IndexedSource>(IndexedSource{std::move(id), built_in}));
  return *this;
}

IndexBuilder& IndexBuilder::version(std::string_view repository, std::string_view name,
                                    std::string_view version, const json::Value& manifest,
                                    bool yanked, std::optional<std::string> yanked_reason) {
  std::shared_ptr<const IndexedSource> repo;
  for (const auto& r : index_.sources) {
    if (r->url == repository) repo = r;
  }
  if (!repo) throw std::invalid_argument("unknown repository " + std::string(repository));
  // Parsed only to reject a bad version early; the candidate takes its version from the JSON text
  // below.
  auto parsed = parse_version(version);
  if (!parsed) throw std::invalid_argument("not a version " + std::string(version));
  json::Value obj = json::Value::object();
  obj.set("name", std::string(name));
  obj.set("version", std::string(version));
  for (std::size_t i = 0; i < manifest.size(); ++i) obj.set(manifest.key(i), manifest[i]);
  // A reason is a yanked string, as listings give one.
  if (yanked) obj.set("yanked", yanked_reason ? json::Value(*yanked_reason) : json::Value(true));
  // Written out as text and read back by the listing parser, so the candidate holds what that
  // parser yields, not hand-filled fields.
  auto listed = listed_version_from_text(json::to_compact(obj));
  index_.packages[std::string(name)].push_back(Candidate{repo, std::move(listed)});
  return *this;
}

IndexBuilder& IndexBuilder::version_with_deps(
    std::string_view repository, std::string_view name, std::string_view version,
    std::initializer_list<std::pair<std::string, std::string>> deps) {
  json::Value m = json::Value::object();
  // The reference points at the object stored in m, so filling d fills m.
  json::Value& d = m.set("kivDependencies", json::Value::object());
  for (const auto& [k, v] : deps) d.set(k, v);
  return this->version(repository, name, version, m);
}

}  // namespace kiv::testing
