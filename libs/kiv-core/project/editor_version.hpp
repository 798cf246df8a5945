#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "kiv-core/error/kiv_error.hpp"
#include "kiv-core/project/unity_project.hpp"
#include "kiv-core/semver/unity_version.hpp"

namespace kiv {

// The content of ProjectSettings/ProjectVersion.txt.
struct EditorVersion {
  std::string version;                  // such as 6000.5.9f1
  std::optional<std::string> revision;  // the changeset in parentheses

  friend bool operator==(const EditorVersion&, const EditorVersion&) = default;
};

// Absent when the file is missing; Io when it exists but cannot be read.
std::expected<std::optional<EditorVersion>, KivError> read_editor_version(
    const UnityProject& project);
std::optional<EditorVersion> parse_project_version(std::string_view text);
std::optional<UnityVersion> parse_editor_version(const EditorVersion& v);
std::string render_project_version(const EditorVersion& v);

}  // namespace kiv
