#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "kiv-core/error/kiv_error.hpp"
#include "kiv-core/project/unity_project.hpp"
#include "kiv-core/repo/context.hpp"
#include "kiv-core/repo/listing_sources.hpp"
#include "kiv-core/resolver/resolver.hpp"
#include "kiv-core/template/template_chain.hpp"

namespace kiv {

struct CreateOptions {
  // A full editor version (6000.5.9f1) for ProjectSettings/ProjectVersion.txt.
  std::optional<std::string> unity;
  // The local templates to use instead of the home's.
  std::optional<std::filesystem::path> templates_dir;
  // Lay down an unapproved template package, with a warning instead of the refusal.
  bool approve = false;
};

struct CreatedProject {
  UnityProject project;
  std::string package_name;
  std::string package_version;
  std::vector<std::string> chain;  // the local templates' ids, requested first
  std::vector<std::filesystem::path> imports;
  std::vector<std::string> warnings;
};

// Follows the template chain to its template package, fetches and checks that package (or takes
// the archive given), extracts it into `target` and lays the chain's dependencies, repositories
// and Unity package files on top. Nothing is created before the archive passed every check; the
// download folder is removed on every exit.
std::expected<CreatedProject, KivError> create_project_from_template(
    const KivContext& context, const TemplateBase& base, const std::filesystem::path& target,
    const CreateOptions& options);

// The first source with the URL of the candidate's listing.
std::optional<ListingSource> find_listing_source(const std::vector<ListingSource>& sources,
                                                 const ResolvedPackage& candidate);

// A new folder ".tmpXXXXXX" under the system's temporary folder, removed with everything in it
// when this ends.
class TemporaryFolder {
 public:
  static std::expected<TemporaryFolder, KivError> create();
  TemporaryFolder(TemporaryFolder&& other) noexcept : path_(std::move(other.path_)) {
    other.path_.clear();
  }
  TemporaryFolder& operator=(TemporaryFolder&&) = delete;
  ~TemporaryFolder();
  const std::filesystem::path& path() const { return path_; }

 private:
  explicit TemporaryFolder(std::filesystem::path p) : path_(std::move(p)) {}
  std::filesystem::path path_;
};

}  // namespace kiv
