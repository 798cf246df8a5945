#pragma once

#include <expected>
#include <filesystem>
#include <system_error>

#include "kiv-core/error/kiv_error.hpp"

namespace kiv {

// The result's value, or its failure as an Io error naming `path`.
template <class T>
std::expected<T, KivError> attach_path(std::expected<T, std::error_code> result,
                                       const std::filesystem::path& path) {
  if (!result) return std::unexpected(io_error(path, result.error()));
  if constexpr (std::is_void_v<T>) {
    return {};
  } else {
    return std::move(*result);
  }
}

}  // namespace kiv
