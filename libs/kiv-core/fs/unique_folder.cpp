/*
 * Builds short random names and claims one by creating a folder under it, so that the creation
 * itself, not an earlier check, decides whether the name is free.
 */
#include "kiv-core/fs/unique_folder.hpp"

#include <fmt/format.h>

#include <cerrno>
#include <random>

namespace kiv {

std::string random_name_suffix() {
  static constexpr char kChars[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  thread_local std::mt19937_64 rng{std::random_device{}()};
  std::string out(6, 'x');
  for (char& c : out) c = kChars[rng() % (sizeof kChars - 1)];
  return out;
}

std::expected<std::filesystem::path, KivError> make_unique_folder(
    const std::filesystem::path& parent, std::string_view prefix) {
  for (int attempt = 0; attempt < 32; ++attempt) {
    const auto p = parent / fmt::format("{}{}", prefix, random_name_suffix());
    std::error_code ec;
    if (std::filesystem::create_directory(p, ec)) return p;
    // A folder already there gives false without an error and leads to another suffix; a real
    // error ends the loop at once.
    if (ec) return std::unexpected(io_error(parent, ec));
  }
  return std::unexpected(io_error(parent, EEXIST));
}

}  // namespace kiv
