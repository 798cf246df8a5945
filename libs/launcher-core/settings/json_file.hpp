#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <string>

#include "platform/error/context_error.hpp"
#include "platform/json/json_error.hpp"
#include "platform/json/value.hpp"

namespace orvane::core {

using platform::ContextError;

// Reads a JSON file: none when the file does not exist; an error "read {path}" when it exists
// but cannot be read, or "parse {path}" when it is not strict JSON. Any failure other than
// "no such file" is an error, never "absent". It is opened without blocking; a FIFO, a device
// or anything else that is not a regular file is unreadable, and so is one above 16 MiB.
std::expected<std::optional<platform::json::Value>, ContextError> read_json_document(
    const std::filesystem::path& path);

// "parse {path}" caused by the JSON error.
ContextError parse_error(const std::filesystem::path& path, const platform::json::JsonError& e);

// The same, decoded into a record; a record that does not decode is a "parse {path}" error.
template <class T>
std::expected<std::optional<T>, ContextError> read_json_file(
    const std::filesystem::path& path,
    std::expected<T, platform::json::JsonError> (*decode)(const platform::json::Value&)) {
  auto doc = read_json_document(path);
  if (!doc) return std::unexpected(std::move(doc.error()));
  if (!*doc) return std::optional<T>();
  auto record = decode(**doc);
  if (!record) return std::unexpected(parse_error(path, record.error()));
  return std::optional<T>(std::move(*record));
}


// Writes `document` pretty-printed in place of `path` through a temporary file and a rename.
// Errors: "path has no parent: {}", "create dir {}", "serialize json" (when `document` holds the
// reason it could not be built), "write tmp file {}", "rename tmp file to {}", each with the
// system's error as its cause.
std::expected<void, ContextError> write_json_atomic(
    const std::filesystem::path& path,
    const std::expected<platform::json::Value, std::string>& document);

// Moves an unreadable file out of the way so that the next save does not destroy it: renames it
// to "<name>.unreadable-<UTC time>" beside itself and gives the new path.
std::expected<std::filesystem::path, ContextError> keep_aside(const std::filesystem::path& path);

// A path as JSON text; fails with "path contains invalid UTF-8 characters".
std::expected<std::string, std::string> path_text(const std::filesystem::path& p);

}  // namespace orvane::core
