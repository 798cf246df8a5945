/*
 * Walks from a template source through the `base` of each local template until it reaches a
 * package or an archive. `current` holds the step being looked at: while it is a LocalTemplate its
 * definition is read and appended to the links, and the first other kind becomes the chain's end.
 * A start that is already a package or archive gives a chain without links.
 */
#include "kiv-core/template/template_chain.hpp"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <algorithm>

#include "kiv-core/fs/read_text.hpp"
#include "kiv-core/manifest/package_name.hpp"
#include "kiv-core/template/template_store.hpp"

namespace kiv {

std::expected<TemplateChain, KivError> resolve_template_chain(
    const TemplateBase& start, const std::filesystem::path& templates_dir) {
  TemplateChain chain;
  TemplateBase current = start;
  while (const auto* local = std::get_if<LocalTemplate>(&current)) {
    auto definition = read_template_folder(local->folder);
    if (!definition) return std::unexpected(std::move(definition.error()));
    const auto same = [&](const TemplateLink& l) { return l.definition.id == definition->id; };
    if (std::ranges::any_of(chain.links, same)) {
      std::vector<std::string> ids;
      for (const auto& l : chain.links) ids.push_back(l.definition.id);
      return std::unexpected(KivError::Refused{
          fmt::format("template base cycle: {} -> {}", fmt::join(ids, " -> "), definition->id)});
    }
    // Tested before the push, so eight local templates fit and a ninth is refused.
    if (chain.links.size() == MAX_BASE_LINKS) {
      return std::unexpected(
          KivError::Refused{fmt::format("template {} has more than {} base links",
                                        chain.links.front().definition.id, MAX_BASE_LINKS)});
    }
    // Copied first, because the definition is moved into the chain below.
    const std::string base = definition->base;
    const std::string id = definition->id;
    const std::filesystem::path folder = local->folder;
    chain.links.push_back({folder, std::move(*definition)});
    // "com.a.b@^1.2" splits into com.a.b and ^1.2.
    const auto at = base.find('@');
    const std::string name = base.substr(0, at);
    std::optional<std::string> version;
    if (at != std::string::npos) version = base.substr(at + 1);
    // Must precede the lookup below, which uses the name as a folder.
    if (!is_safe_package_name(name)) {
      return std::unexpected(KivError::Refused{
          fmt::format("{}: base `{}` is not a template id or package name", id, base)});
    }
    if (!version && is_file_at(templates_dir / name / TEMPLATE_FILE_NAME)) {
      current = LocalTemplate{templates_dir / name};
    } else {
      current = Package{name, version};
    }
  }
  chain.end = std::move(current);
  return chain;
}

}  // namespace kiv
