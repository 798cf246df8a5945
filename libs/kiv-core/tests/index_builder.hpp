#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "kiv-core/resolver/package_index.hpp"
#include "platform/json/value.hpp"

namespace kiv::testing {

// Builds a package index in memory, as the package sources would from their listings.
class IndexBuilder {
 public:
  IndexBuilder& repository(std::string id, bool built_in = false);
  // A listed version in a repository added before; `manifest` holds the version's other keys
  // (kivDependencies, minKiv, unity...), name and version are filled in.
  IndexBuilder& version(
      std::string_view repository, std::string_view name, std::string_view version,
      const orvane::platform::json::Value& manifest = orvane::platform::json::Value::object(),
      bool yanked = false, std::optional<std::string> yanked_reason = {});
  // Shorthand: kivDependencies from "name range" pairs.
  IndexBuilder& version_with_deps(std::string_view repository, std::string_view name,
                                  std::string_view version,
                                  std::initializer_list<std::pair<std::string, std::string>> deps);
  const PackageIndex& index() const { return index_; }

 private:
  PackageIndex index_;
};

}  // namespace kiv::testing
