#pragma once

#include <cstddef>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "kiv-core/error/kiv_error.hpp"
#include "kiv-core/template/template_definition.hpp"

namespace kiv {

// Where a template chain starts or ends.
struct LocalTemplate {
  std::filesystem::path folder;  // holds "template.kivtemplate"
};
struct Package {
  std::string name;
  std::optional<std::string> version;  // a range; absent allows any
};
struct Archive {
  std::filesystem::path path;  // a template package zip on disk
};
using TemplateBase = std::variant<LocalTemplate, Package, Archive>;

struct TemplateLink {
  std::filesystem::path folder;
  TemplateDefinition definition;
};

// The local templates from the requested one down, and the package or archive they build on.
struct TemplateChain {
  std::vector<TemplateLink> links;
  TemplateBase end;  // never a LocalTemplate
};

inline constexpr std::size_t MAX_BASE_LINKS = 8;

// Follows `base` links from `start` until a template package or archive: a base with "@" always
// names a package; one without names the local template of that id when templates_dir holds one.
std::expected<TemplateChain, KivError> resolve_template_chain(
    const TemplateBase& start, const std::filesystem::path& templates_dir);

}  // namespace kiv
