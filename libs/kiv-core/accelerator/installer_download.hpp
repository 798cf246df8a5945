#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "kiv-core/error/kiv_error.hpp"

namespace kiv::accelerator {

// Where the installer comes from and what it must be when the build knows it.
struct InstallerSource {
  std::string url;
  std::optional<std::string> sha256;  // lower-case hex
  std::optional<std::uint64_t> size;
};

struct InstallerTimeouts {
  std::chrono::milliseconds connect{30'000};
  // No byte of the reply for this long ends the download: a stalled server cannot hold it.
  std::chrono::milliseconds stall{60'000};
};

struct FetchedInstaller {
  std::filesystem::path path;
  std::uint64_t bytes = 0;  // as the file system reports it after the rename (0 when unknown)
  std::string sha256;       // of the bytes written, lower-case hex
};

// Called once per piece of the body written: bytes so far, and the Content-Length if sent.
using InstallerProgress =
    std::function<void(std::uint64_t done, std::optional<std::uint64_t> total)>;

// The longest redirect chain followed.
inline constexpr int kMaxInstallerRedirects = 5;

// Streams the installer into `<folder>/<file name>.part` and renames it over the installer path
// once it is whole: its length equals the Content-Length, and the source's digest and size when
// given. Every address of the chain, redirects included, must pass is_official_download_url.
// The file is made executable (0755) before the rename. Any failure after the part file was
// opened removes it, so an earlier installer stays in place untouched. The error says what
// failed; the command that shows it adds what the user can do about it.
std::expected<FetchedInstaller, KivError> fetch_installer(
    const InstallerSource& source, const std::filesystem::path& folder,
    const InstallerProgress& progress, const InstallerTimeouts& timeouts = {});

// The SHA-256 of a file in lower-case hex, read piece by piece.
std::expected<std::string, std::string> file_sha256(const std::filesystem::path& path);

}  // namespace kiv::accelerator
