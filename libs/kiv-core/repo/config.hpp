#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "kiv-core/error/kiv_error.hpp"
#include "kiv-core/json/ordered_map.hpp"
#include "platform/json/value.hpp"

namespace kiv {

// One configured repository of config.json.
struct RepoConfig {
  std::string url;  // its listing URL, as the user wrote it
  std::optional<std::string> name;
  std::optional<std::string> id;
  // An empty value means the value is kept in the OS keyring.
  OrderedMap<std::string> headers;

  friend bool operator==(const RepoConfig&, const RepoConfig&) = default;
};

struct Approvals {
  std::vector<std::string> publishers;
  std::vector<std::string> repositories;

  friend bool operator==(const Approvals&, const Approvals&) = default;
};

// config.json: the two keys the package manager owns, and every other top-level member kept
// with its value and in its place (the commands' "launcher" preferences among them).
struct Config {
  std::vector<RepoConfig> repositories;
  Approvals approvals;
  OrderedMap<orvane::platform::json::Value> extra;
};

// A missing file is an empty Config; a file that does not read is a Json error naming it.
std::expected<Config, KivError> load_config(const std::filesystem::path& home);
// Replaces config.json whole, creating the home when needed. A file that holds a header value
// in the clear is written readable by its owner only.
std::expected<void, KivError> save_config(const std::filesystem::path& home, const Config& config);

// The text save_config writes.
std::string config_text(const Config& config);
// Reads config text (a leading byte-order mark skipped); `shown` names the file in errors.
std::expected<Config, KivError> parse_config(std::string_view text, const std::string& shown);

}  // namespace kiv
