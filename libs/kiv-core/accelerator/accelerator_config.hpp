#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <initializer_list>
#include <optional>
#include <string_view>

#include "kiv-core/error/kiv_error.hpp"
#include "platform/json/value.hpp"

namespace kiv::accelerator {

// The Accelerator's own "unity-accelerator.cfg" in `storage_dir`: none when the file does not
// exist; an error for any other read failure, bad JSON or a top level that is not an object.
std::expected<std::optional<orvane::platform::json::Value>, KivError> read_accelerator_config(
    const std::filesystem::path& storage_dir);

// The first of `keys` (names compared with ASCII case ignored, members taken in ascending order
// of their names) whose value is a number or a decimal text; fractions are truncated, negatives
// are 0 and too large values the largest one.
std::optional<std::uint64_t> config_lookup_u64(const orvane::platform::json::Value& config,
                                               std::initializer_list<std::string_view> keys);

std::uint16_t config_protobuf_port(const orvane::platform::json::Value& config);     // 10080
std::uint16_t config_http_port(const orvane::platform::json::Value& config);         // 80
std::uint64_t config_min_free_bytes(const orvane::platform::json::Value& config);    // 1 GiB
std::uint64_t config_min_free_percent(const orvane::platform::json::Value& config);  // 5

inline constexpr std::uint16_t kDefaultProtobufPort = 10080;
inline constexpr std::uint16_t kDefaultHttpPort = 80;
inline constexpr std::uint64_t kDefaultMinFreeBytes = 1073741824;
inline constexpr std::uint64_t kDefaultMinFreePercent = 5;

}  // namespace kiv::accelerator
