#pragma once

#include <cstddef>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "platform/json/json_error.hpp"
#include "platform/json/value.hpp"

namespace kiv {

// The text after a leading UTF-8 byte-order mark, if there is one.
std::string_view skip_bom(std::string_view text);

// The most values a definition file may hold (the files of a project, a package.json, a
// template, the package manager's config.json): a project of some thousand packages with their
// versions and dependencies takes a tenth of it. Its tree costs some 7 MiB at most, where the
// 4 MiB such a file may take would cost nearly 250 MiB as a tree of small values.
inline constexpr std::size_t kMaxDefinitionValues = 65536;

// Parses a whole JSON document, keeping repeated keys as separate members, so that each reader
// can apply its own rule (a record refuses them; a map keeps the first place and the last value).
// A document of more than `max_values` values is refused ("the document holds more than the
// 65536 values allowed"); replies of a server name a larger budget.
std::expected<orvane::platform::json::Value, orvane::platform::json::JsonError> parse_document(
    std::string_view text, std::size_t max_values = kMaxDefinitionValues);

// The same value with every repeated key folded into its first place, holding the last value,
// at every depth: how a free-form JSON value is read.
orvane::platform::json::Value fold_duplicates(const orvane::platform::json::Value& v);

// One member of an object with its value as the exact JSON text of the file.
struct RawMember {
  std::string key;
  std::string raw;
};

// Reads a JSON object into its members with raw values, in file order; a repeated key keeps
// its first place and its last value. The whole text is checked as strict JSON first. A text
// that is not an object fails with the reader's "invalid type" message.
std::expected<std::vector<RawMember>, orvane::platform::json::JsonError> read_raw_object(
    std::string_view text);

}  // namespace kiv
