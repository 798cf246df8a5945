#pragma once

#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/json/value.hpp"

namespace kiv {
struct KivContext;
struct CollectedListings;
}  // namespace kiv
namespace orvane {
struct AppState;
}
namespace orvane::commands {
class Call;
}

namespace orvane::kiv {

struct HeaderRow {
  std::string name;
  bool stored = false;  // a value in config.json or in the keyring
};

// One repository as the interface shows it: the built-in registry first, then the configured
// ones in their order.
struct RepositoryRow {
  std::string url;
  std::optional<std::string> name;
  std::optional<std::string> id;
  bool built_in = false;
  std::vector<HeaderRow> headers;
  bool approved = false;
  std::optional<std::size_t> package_count;
  bool from_cache = false;
  std::optional<std::string> warning;  // left out of the JSON when there is none
};
platform::json::Value to_json(const RepositoryRow& row);
platform::json::Value to_json(const std::vector<RepositoryRow>& rows);

std::vector<RepositoryRow> build_repository_rows(const ::kiv::KivContext& context,
                                                 const ::kiv::CollectedListings& collected);

using HeaderPairs = std::vector<std::pair<std::string, std::string>>;
std::expected<RepositoryRow, std::string> add_repository(const std::shared_ptr<AppState>& state,
                                                         std::string_view url, HeaderPairs headers,
                                                         bool approve);
std::expected<void, std::string> remove_repository(std::string_view url);
std::expected<void, std::string> set_repository_approved(std::string_view url, bool approved);
std::expected<std::vector<RepositoryRow>, std::string> list_repositories(
    const std::shared_ptr<AppState>& state, bool refresh);

void kiv_add_repository_command(commands::Call& call);
void kiv_remove_repository_command(commands::Call& call);
void kiv_set_repository_approved_command(commands::Call& call);
void kiv_repositories_command(commands::Call& call);

}  // namespace orvane::kiv
