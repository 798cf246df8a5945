#pragma once

#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

// The layered configuration: a tree of tables whose leaves are texts or booleans. The built-in
// defaults form the first layer; the PELLIX__* environment variables are laid over them.
namespace orvane::config {

class ConfigNode {
 public:
  enum class Kind { table, text, boolean };

  static ConfigNode table() { return ConfigNode(Kind::table); }
  ConfigNode(std::string text) : kind_(Kind::text), text_(std::move(text)) {}
  ConfigNode(const char* text) : kind_(Kind::text), text_(text) {}
  ConfigNode(bool b) : kind_(Kind::boolean), boolean_(b) {}

  Kind kind() const { return kind_; }
  bool is_table() const { return kind_ == Kind::table; }
  const std::string& text() const { return text_; }
  bool boolean() const { return boolean_; }

  // Tables: the member with this key, or nullptr.
  const ConfigNode* find(std::string_view key) const;
  // Tables: sets the member, replacing one of the same key where it keeps its place.
  ConfigNode& set(std::string_view key, ConfigNode value);
  // Sets the value at a dotted key path. A step that is missing or not a table becomes an empty
  // table, so the later of two values on one path wins.
  void set_path(std::span<const std::string> path, ConfigNode value);

 private:
  explicit ConfigNode(Kind kind) : kind_(kind) {}
  ConfigNode* find_member(std::string_view key);

  Kind kind_;
  std::string text_;
  bool boolean_ = false;
  std::vector<std::string> keys_;
  std::vector<ConfigNode> members_;
};

// One environment variable, name and value as the process holds them (bytes, not yet checked).
using EnvVar = std::pair<std::string, std::string>;

// The process environment at this moment, from `environ`.
std::vector<EnvVar> process_environment();

// The names that start with "PELLIX__" in upper case and are valid UTF-8, sorted. Values are not
// looked at.
std::vector<std::string> collect_override_names(std::span<const EnvVar> env);
std::vector<std::string> collect_override_names();

// Lays the environment over `root`. The prefix matches in any letter case; the rest of the name,
// lower-cased, with "__" for ".", is the key path. Values keep their text exactly: only typed
// fields interpret it when the tree is read. Variables are applied in order of key path (then
// name), so a table-wide variable (PELLIX__API) comes before the keys inside it, which then win.
void apply_env_layer(ConfigNode& root, std::span<const EnvVar> env);

}  // namespace orvane::config
