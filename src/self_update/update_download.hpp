#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "self_update/build_file.hpp"
#include "self_update/update_offer.hpp"
#include "self_update/updater_error.hpp"

namespace orvane {
class AppHandle;
}

namespace orvane::self_update {

// The largest build accepted: a longer announced length is refused before the body, and a body
// that grows past it is ended, so the download cannot fill the disk.
inline constexpr std::uint64_t kMaxUpdateBytes = 512ull * 1024 * 1024;

// A Content-Length value: optional "+" and decimal digits that fit in 64 bits; else none.
std::optional<std::uint64_t> read_content_length(std::string_view value);

// Downloads the offered build into a private temporary file, sending one "self-update-progress"
// per piece of the body and "finished" at its end; its length and signature are checked as the
// pieces come and the signature proved at the end. A build offered by an HTTPS feed is fetched
// over HTTPS only. The verified file.
std::expected<BuildFile, UpdaterError> download_update(AppHandle& app, const UpdateOffer& offer);

}  // namespace orvane::self_update
