/*
 * Turns the encrypted bytes of a depot manifest into a DepotManifest, or into the first error met.
 * decrypt_depot_manifest drives the steps: decrypt, compare the plaintext's hash, decode the CBOR,
 * then refuse paths that could not be installed. One Decoder is handed down from the manifest to
 * its files and their permissions, and each reader takes the value at its cursor, so reads have to
 * follow the input. A failure at any step returns the error and no partial manifest.
 */
#include "quarn-core/manifest/depot_manifest.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "platform/cbor/record.hpp"
#include "platform/log/log.hpp"
#include "quarn-core/crypto/object_cipher.hpp"
#include "quarn-core/manifest/limits.hpp"
#include "quarn-core/manifest/manifest_cbor.hpp"
#include "quarn-core/manifest/manifest_path.hpp"
#include "quarn-core/run/engine_files.hpp"

namespace quarn {

namespace {

namespace cbor = orvane::platform::cbor;
namespace log = orvane::platform::log;
using cbor::CborError;
using cbor::Decoder;
using cbor::Width;
using Done = std::expected<void, CborError>;

constexpr std::string_view kLog = "quarn::manifest";

// Moves a read value into its field, or passes the error on and leaves the field as it was.
template <class T>
Done store(std::expected<T, CborError> r, T& out) {
  if (!r) return std::unexpected(std::move(r.error()));
  out = std::move(*r);
  return {};
}

std::expected<FilePermissions, CborError> read_permissions(Decoder& d) {
  static constexpr cbor::Field kFields[] = {{"executable"}, {"readonly"}};
  FilePermissions p;
  auto r = cbor::read_record(d, "struct FilePermissions", kFields, [&](std::size_t i) -> Done {
    return store(manifest_cbor::read_optional_bool(d), i == 0 ? p.executable : p.readonly);
  });
  if (!r) return std::unexpected(std::move(r.error()));
  return p;
}

// The callback's index is a position in kFields, so the table and the switch must change together.
// The last field sits under default: one appended to the table without its own case would be read
// as user_modifiable.
std::expected<ManifestFile, CborError> read_file(Decoder& d) {
  static constexpr cbor::Field kFields[] = {
      {"path", true},  {"root_hash", true}, {"size", true},      {"platforms", true},
      {"permissions"}, {"chunks", true},    {"user_modifiable"},
  };
  ManifestFile f;
  auto r = cbor::read_record(d, "struct ManifestFile", kFields, [&](std::size_t i) -> Done {
    switch (i) {
      case 0:
        return store(d.read_text("a string"), f.path);
      case 1:
        return store(manifest_cbor::read_multihash(d), f.root_hash);
      case 2:
        return store(d.read_unsigned(Width::u64, "u64"), f.size);
      case 3:
        return store(manifest_cbor::read_platform_list(d), f.platforms);
      case 4: {
        // The null has to be consumed here, or the decoder would still stand on it at the next
        // key. It leaves permissions none, while a record sets it even if both of its fields are
        // null.
        auto null = d.skip_null();
        if (!null) return std::unexpected(std::move(null.error()));
        if (*null) return {};
        auto p = read_permissions(d);
        if (!p) return std::unexpected(std::move(p.error()));
        f.permissions = *p;
        return {};
      }
      case 5:
        return store(manifest_cbor::read_multihash_list(d), f.chunks);
      default:
        return store(d.read_bool("a boolean"), f.user_modifiable);
    }
  });
  if (!r) return std::unexpected(std::move(r.error()));
  return f;
}

std::expected<std::vector<ManifestFile>, CborError> read_files(Decoder& d) {
  auto list = d.enter_array("a sequence");
  if (!list) return std::unexpected(std::move(list.error()));
  std::vector<ManifestFile> out;
  // The smallest file record still names four required keys.
  out.reserve(manifest_cbor::bounded_reserve(d, list->remaining, 64));
  while (true) {
    auto more = d.next(*list);
    if (!more) return std::unexpected(std::move(more.error()));
    if (!*more) return out;
    auto f = read_file(d);
    if (!f) return std::unexpected(std::move(f.error()));
    out.push_back(std::move(*f));
  }
}

}  // namespace

// The empty test is needed because a search of an empty list finds nothing, which would turn
// "every platform" into "no platform".
bool applies_to(const ManifestFile& f, Platform p) {
  return f.platforms.empty() ||
         std::find(f.platforms.begin(), f.platforms.end(), p) != f.platforms.end();
}

// Does not look at the file paths. Code that decodes without decrypt_depot_manifest has to call
// refuse_unusable_file_names itself.
std::expected<DepotManifest, CborError> decode_depot_manifest(
    std::span<const std::uint8_t> plaintext) {
  static constexpr cbor::Field kFields[] = {
      {"manifest_version", true}, {"chunk_size", true}, {"files", true}};
  Decoder d(plaintext);
  DepotManifest m;
  auto r = cbor::read_record(d, "struct DepotManifest", kFields, [&](std::size_t i) -> Done {
    switch (i) {
      case 0: {
        auto v = d.read_unsigned(Width::u32, "u32");
        if (!v) return std::unexpected(std::move(v.error()));
        m.manifest_version = static_cast<std::uint32_t>(*v);
        return {};
      }
      case 1: {
        // Taken before the read, so that the error points at the number and not past it.
        const std::size_t at = d.offset();
        auto v = d.read_unsigned(Width::u32, "u32");
        if (!v) return std::unexpected(std::move(v.error()));
        // The bound itself is accepted: 8388608 passes, 8388609 is refused.
        if (*v > kMaxChunkBytes) {
          return std::unexpected(d.error(
              fmt::format("invalid value: chunk_size {}, expected at most {}", *v, kMaxChunkBytes),
              at));
        }
        m.chunk_size = static_cast<std::uint32_t>(*v);
        return {};
      }
      default:
        return store(read_files(d), m.files);
    }
  });
  if (!r) return std::unexpected(std::move(r.error()));
  return m;
}

std::expected<void, ContentError> refuse_unusable_file_names(const DepotManifest& manifest) {
  for (const auto& f : manifest.files) {
    // Only the checks use the canonical form: "sub\.\a.txt" is judged as "sub/a.txt", while f.path
    // stays as sent and is what the messages quote.
    const std::string canonical = canonical_manifest_path(f.path);
    if (engine_files::clashes_with_engine_files(canonical)) {
      return std::unexpected(ContentError::manifest_parse(
          fmt::format("{}: this name is reserved for the launcher's own files", f.path)));
    }
    // The shortest place it can have: its part file right below "/".
    const std::string_view whole = canonical;
    // Without a "/" rfind gives npos, and npos + 1 wraps to 0, so the whole path is the name.
    const std::string_view name = whole.substr(whole.rfind('/') + 1);
    // For "data/a.pak", 10 bytes with a 5-byte name, this is 1 for the root "/", 5 for "data/",
    // and the length of the staged form of "a.pak".
    const std::size_t shortest = 1 + (whole.size() - name.size()) +
                                 engine_files::staged_name(name, engine_files::kPartSuffix).size();
    // kMaxPathBytes counts the terminating NUL, so 4095 bytes still fit and 4096 do not.
    if (shortest >= kMaxPathBytes) {
      return std::unexpected(ContentError::manifest_parse(fmt::format(
          "{}: the path is {} bytes long; in any folder, it and its part file would be longer "
          "than the {} bytes the system takes for a path",
          f.path, canonical.size(), kMaxPathBytes - 1)));
    }
    // Walks the parts between slashes. find gives npos after the last "/", and min turns that into
    // the end of the path: "a/bc" yields lengths 1 and 2, then start is 5 and the loop ends. An
    // empty path gives one part of length 0.
    for (std::size_t start = 0; start <= canonical.size();) {
      const std::size_t end = std::min(canonical.find('/', start), canonical.size());
      if (end - start > kMaxNameBytes) {
        return std::unexpected(ContentError::manifest_parse(fmt::format(
            "{}: a file or folder name is {} bytes long, more than the {} a file system takes",
            f.path, end - start, kMaxNameBytes)));
      }
      start = end + 1;
    }
  }
  return {};
}

std::expected<DepotManifest, ContentError> decrypt_depot_manifest(
    const Key& manifest_key, const Multihash& manifest_hash,
    std::span<const std::uint8_t> ciphertext) {
  log::debug(kLog, "decrypting depot manifest",
             {{"manifest_hash", manifest_hash.text()}, {"ciphertext_len", ciphertext.size()}});
  auto plain = decrypt_object(manifest_key, manifest_hash, ciphertext);
  if (!plain) return std::unexpected(std::move(plain.error()));
  if (Multihash::of(*plain) != manifest_hash)
    return std::unexpected(ContentError::depot_hash_mismatch());
  auto m = decode_depot_manifest(*plain);
  if (!m) return std::unexpected(ContentError::manifest_parse(m.error().text()));
  if (auto names = refuse_unusable_file_names(*m); !names)
    return std::unexpected(std::move(names.error()));
  log::debug(kLog, "decoded depot manifest", {{"files", m->files.size()}});
  // m holds a different expected type from the one returned, so the explicit move is what spares a
  // copy of the whole file list.
  return std::move(*m);
}

}  // namespace quarn
