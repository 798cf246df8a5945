#pragma once

#include <expected>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>

#include "kiv-core/error/kiv_error.hpp"

namespace kiv {

enum class SignatureOutcome : std::uint8_t {
  verified,     // a trusted key made the signature and the file matches it
  unknown_key,  // no trusted key made it; the file was not read
};

// Whether the signature names one of the keys and is pre-hashed. Nothing is verified: this only
// sorts packages into tiers; the archive itself is checked by verify_file_signature.
bool verify_signature_with_keys(std::string_view signature, std::span<const std::string> keys);

// Verifies a file against a minisign signature with the first trusted key that made it, reading
// the file once in 64 KiB pieces. Keys that do not decode are skipped.
std::expected<SignatureOutcome, KivError> verify_file_signature(const std::filesystem::path& path,
                                                                std::string_view signature,
                                                                std::span<const std::string> keys);

}  // namespace kiv
