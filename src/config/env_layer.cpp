/*
 * Reads environment variables and lays them over a configuration tree. Each accepted name becomes
 * a key path, the paths are sorted, and the values are then written into the tree one by one as
 * text leaves. Because a later write can replace an earlier one, the sort decides which value
 * stays.
 */
#include "config/env_layer.hpp"

#include <unistd.h>

#include <algorithm>
#include <optional>

#include "platform/text/utf8.hpp"

namespace orvane::config {

namespace text = platform::text;

namespace {

constexpr std::string_view kPrefix = "PELLIX__";
constexpr std::string_view kPrefixLower = "pellix__";

// The key path of a variable, or none when the name does not carry the prefix or its path has
// an empty step ("PELLIX__", "PELLIX__API__"), which can name no key.
std::optional<std::vector<std::string>> key_path(std::string_view name) {
  std::string lower = text::ascii_lower(name);
  if (!lower.starts_with(kPrefixLower)) return std::nullopt;
  std::string_view rest = std::string_view(lower).substr(kPrefixLower.size());
  std::string dotted;
  // Pairs are taken from the left: "api__base_url" becomes "api.base_url", and "a___b" becomes
  // "a._b". A dot already in the name separates steps too.
  for (std::size_t i = 0; i < rest.size(); ++i) {
    if (rest.compare(i, 2, "__") == 0) {
      dotted += '.';
      ++i;
    } else {
      dotted += rest[i];
    }
  }
  std::vector<std::string> path;
  std::size_t start = 0;
  while (true) {
    std::size_t dot = dotted.find('.', start);
    // For the last step dot is npos, and substr clips the oversized count to the end of the text.
    std::string_view step = std::string_view(dotted).substr(start, dot - start);
    if (step.empty()) return std::nullopt;
    path.emplace_back(step);
    if (dot == std::string::npos) break;
    start = dot + 1;
  }
  return path;
}

}  // namespace

// keys_ and members_ run in parallel: index i in one belongs to index i in the other.
const ConfigNode* ConfigNode::find(std::string_view key) const {
  for (std::size_t i = 0; i < keys_.size(); ++i) {
    if (keys_[i] == key) return &members_[i];
  }
  return nullptr;
}

ConfigNode* ConfigNode::find_member(std::string_view key) {
  for (std::size_t i = 0; i < keys_.size(); ++i) {
    if (keys_[i] == key) return &members_[i];
  }
  return nullptr;
}

// Both vectors must grow together. The returned reference holds only until another member is added
// here, which may move the members.
ConfigNode& ConfigNode::set(std::string_view key, ConfigNode value) {
  if (ConfigNode* member = find_member(key)) return *member = std::move(value);
  keys_.emplace_back(key);
  return members_.emplace_back(std::move(value));
}

void ConfigNode::set_path(std::span<const std::string> path, ConfigNode value) {
  // Without this, size() - 1 below would wrap around and back() would have no element.
  if (path.empty()) return;
  ConfigNode* node = this;
  for (const auto& step : path.first(path.size() - 1)) {
    ConfigNode* found = node->find_member(step);
    // A text or boolean in the way is replaced by an empty table, losing its value.
    node = found != nullptr && found->is_table() ? found : &node->set(step, table());
  }
  node->set(path.back(), std::move(value));
}

std::vector<EnvVar> process_environment() {
  std::vector<EnvVar> env;
  for (char** entry = ::environ; entry != nullptr && *entry != nullptr; ++entry) {
    std::string_view var(*entry);
    // Only the first "=" separates, so a value may contain more of them.
    std::size_t eq = var.find('=');
    if (eq == std::string_view::npos) continue;
    env.emplace_back(std::string(var.substr(0, eq)), std::string(var.substr(eq + 1)));
  }
  return env;
}

std::vector<std::string> collect_override_names(std::span<const EnvVar> env) {
  std::vector<std::string> names;
  for (const auto& [name, value] : env) {
    // The environment layer skips a variable whose name or value is not UTF-8, so it is no
    // override either.
    if (name.starts_with(kPrefix) && text::is_valid_utf8(name) && text::is_valid_utf8(value)) {
      names.push_back(name);
    }
  }
  std::ranges::sort(names);
  return names;
}

std::vector<std::string> collect_override_names() {
  return collect_override_names(process_environment());
}

void apply_env_layer(ConfigNode& root, std::span<const EnvVar> env) {
  struct Entry {
    std::vector<std::string> path;
    // Points into env, which must stay unchanged until the values are applied.
    const EnvVar* var;
  };
  std::vector<Entry> entries;
  for (const auto& var : env) {
    if (!text::is_valid_utf8(var.first) || !text::is_valid_utf8(var.second)) continue;
    if (auto path = key_path(var.first)) entries.push_back({std::move(*path), &var});
  }
  // The environment comes in no defined order; sorting makes the result one and the same.
  std::ranges::sort(entries, [](const Entry& a, const Entry& b) {
    // A path sorts before its own extensions: {"api"} comes before {"api", "base_url"}, so the
    // table made for the longer path replaces the text set at "api".
    if (a.path != b.path) return a.path < b.path;
    // Names differing only in case share a path; upper case sorts first in ASCII, so "pellix__api"
    // is applied after "PELLIX__API" and wins.
    return a.var->first < b.var->first;
  });
  for (const auto& e : entries) root.set_path(e.path, ConfigNode(e.var->second));
}

}  // namespace orvane::config
