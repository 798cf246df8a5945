#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "kiv-core/error/kiv_error.hpp"
#include "kiv-core/repo/context.hpp"

namespace orvane::platform::http {
class TransferLoop;
}

namespace kiv {

using Headers = std::vector<std::pair<std::string, std::string>>;

// How far past its listed size a download may run before it is stopped: the digest decides
// whether the bytes are the archive, this only bounds what a lying server can write to disk.
inline constexpr std::uint64_t kDownloadSlack = std::uint64_t{1} << 20;

struct DownloadRequest {
  std::optional<std::uint64_t> size;
  // Where a download with no listed size is stopped.
  std::uint64_t max_unsized = HttpSettings{}.max_unsized_download;
  std::filesystem::path dest;  // the part file
  std::string url;
  // The version's own headers: sent on every hop with the archive URL's origin.
  Headers headers;
  // The repository's headers and the credential belong to the listing: they go only to hops
  // with the listing URL's origin (scheme, host and port), and never over plain http to a host
  // that is not loopback.
  std::string listing_url;
  Headers repository_headers;
  std::string sha256;  // lower-case hex
  // Supplies the Authorization value and renews it once after a 401 answer.
  std::shared_ptr<RegistryCredential> credential;
};

using ProgressFn = std::function<void(std::uint64_t done, std::optional<std::uint64_t> total)>;

// folder / ".kiv-{name}_{version}.zip.part"
std::filesystem::path download_part_path(const std::filesystem::path& folder, std::string_view name,
                                         std::string_view version);

// Fetches the archive into `dest`, hashing it as it is written. A part file already holding the
// archive costs no request; a shorter one is resumed with a Range request (206 appends, 200
// starts over, 416 deletes it and starts over once). A wrong digest at the end deletes the part
// file, and so does a body that runs past the listed size by more than kDownloadSlack (or past
// `max_unsized` without a listed size), which is stopped there. The part file is opened without
// following links: anything there that is not a regular file is replaced, never written through.
std::expected<std::filesystem::path, KivError> download_to_file(
    orvane::platform::http::TransferLoop& loop, const DownloadRequest& request,
    const ProgressFn& progress = {});

}  // namespace kiv
