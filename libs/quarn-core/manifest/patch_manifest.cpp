/*
 * Turns the encrypted bytes of a patch manifest into a PatchManifest. decrypt_patch_manifest
 * decrypts, compares the plaintext's hash, decodes the CBOR and last checks the version, stopping
 * at the first failure. Decoding passes one Decoder from the manifest down to its patches, and
 * keys that are optional leave the defaults set in the structs. Paths and the from and to versions
 * are handed on as read, for the caller to judge.
 */
#include "quarn-core/manifest/patch_manifest.hpp"

#include "platform/cbor/record.hpp"
#include "platform/log/log.hpp"
#include "quarn-core/crypto/object_cipher.hpp"
#include "quarn-core/manifest/manifest_cbor.hpp"

namespace quarn {

namespace {

namespace cbor = orvane::platform::cbor;
namespace log = orvane::platform::log;
using cbor::CborError;
using cbor::Decoder;
using cbor::Width;
using Done = std::expected<void, CborError>;

constexpr std::string_view kLog = "quarn::manifest";

template <class T>
Done store(std::expected<T, CborError> r, T& out) {
  if (!r) return std::unexpected(std::move(r.error()));
  out = std::move(*r);
  return {};
}

// Shared by algorithm and compression, which are both sent as 16-bit codes; the caller turns the
// number into its type.
Done read_code(Decoder& d, std::uint16_t& out) {
  auto v = d.read_unsigned(Width::u16, "u16");
  if (!v) return std::unexpected(std::move(v.error()));
  out = static_cast<std::uint16_t>(*v);
  return {};
}

// Case numbers are positions in kFields, and default stands for compression, so a new key needs
// its own case. A patch that leaves out the last three keys has stored_size 0, rsync and zstd.
std::expected<FilePatch, CborError> read_patch(Decoder& d) {
  static constexpr cbor::Field kFields[] = {
      {"path", true},       {"from_hash", true}, {"to_hash", true}, {"delta_hash", true},
      {"delta_size", true}, {"stored_size"},     {"algorithm"},     {"compression"},
  };
  FilePatch p;
  auto r = cbor::read_record(d, "struct FilePatch", kFields, [&](std::size_t i) -> Done {
    switch (i) {
      case 0:
        return store(d.read_text("a string"), p.path);
      case 1:
        return store(manifest_cbor::read_multihash(d), p.from_hash);
      case 2:
        return store(manifest_cbor::read_multihash(d), p.to_hash);
      case 3:
        return store(manifest_cbor::read_multihash(d), p.delta_hash);
      case 4:
        return store(d.read_unsigned(Width::u64, "u64"), p.delta_size);
      case 5:
        return store(d.read_unsigned(Width::u64, "u64"), p.stored_size);
      case 6: {
        std::uint16_t code = 0;
        if (auto c = read_code(d, code); !c) return c;
        p.algorithm = DeltaAlgorithm::from_code(code);
        return {};
      }
      default: {
        std::uint16_t code = 0;
        if (auto c = read_code(d, code); !c) return c;
        p.compression = Compression::from_code(code);
        return {};
      }
    }
  });
  if (!r) return std::unexpected(std::move(r.error()));
  return p;
}

std::expected<std::vector<FilePatch>, CborError> read_patches(Decoder& d) {
  auto list = d.enter_array("a sequence");
  if (!list) return std::unexpected(std::move(list.error()));
  std::vector<FilePatch> out;
  // A patch holds three 34-byte multihashes, 102 bytes, and its five required key names add 40, so
  // 128 is below the real minimum. The figure only sizes the reservation and refuses nothing.
  out.reserve(manifest_cbor::bounded_reserve(d, list->remaining, 128));
  while (true) {
    auto more = d.next(*list);
    if (!more) return std::unexpected(std::move(more.error()));
    if (!*more) return out;
    auto p = read_patch(d);
    if (!p) return std::unexpected(std::move(p.error()));
    out.push_back(std::move(*p));
  }
}

}  // namespace

// Accepts any version number that fits; the upper limit is applied in decrypt_patch_manifest. A
// manifest without manifest_version counts as version 1.
std::expected<PatchManifest, CborError> decode_patch_manifest(
    std::span<const std::uint8_t> plaintext) {
  static constexpr cbor::Field kFields[] = {
      {"manifest_version"}, {"from_version", true}, {"to_version", true}, {"patches", true}};
  Decoder d(plaintext);
  PatchManifest m;
  auto r = cbor::read_record(d, "struct PatchManifest", kFields, [&](std::size_t i) -> Done {
    switch (i) {
      case 0: {
        auto v = d.read_unsigned(Width::u32, "u32");
        if (!v) return std::unexpected(std::move(v.error()));
        m.manifest_version = static_cast<std::uint32_t>(*v);
        return {};
      }
      case 1:
        return store(d.read_text("a string"), m.from_version);
      case 2:
        return store(d.read_text("a string"), m.to_version);
      default:
        return store(read_patches(d), m.patches);
    }
  });
  if (!r) return std::unexpected(std::move(r.error()));
  return m;
}

std::expected<PatchManifest, ContentError> decrypt_patch_manifest(
    const Key& patch_key, const Multihash& patch_hash, std::span<const std::uint8_t> ciphertext) {
  log::debug(kLog, "decrypting patch manifest",
             {{"patch_hash", patch_hash.text()}, {"ciphertext_len", ciphertext.size()}});
  auto plain = decrypt_object(patch_key, patch_hash, ciphertext);
  if (!plain) return std::unexpected(std::move(plain.error()));
  // A wrong hash gives the same error as for a depot manifest, so the error alone does not tell
  // the two apart.
  if (Multihash::of(*plain) != patch_hash)
    return std::unexpected(ContentError::depot_hash_mismatch());
  auto m = decode_patch_manifest(*plain);
  if (!m) return std::unexpected(ContentError::manifest_parse(m.error().text()));
  // The version is part of the record, so it is known only after decoding: 2 passes and 3 is
  // refused. A newer manifest whose layout does not decode here has already failed as a parse
  // error.
  if (m->manifest_version > kPatchManifestVersion) {
    return std::unexpected(
        ContentError::patch_manifest_too_new(m->manifest_version, kPatchManifestVersion));
  }
  log::debug(kLog, "decoded patch manifest",
             {{"patches", m->patches.size()}, {"version", m->manifest_version}});
  // Moves the patch list out of m, whose expected type differs from the one returned.
  return std::move(*m);
}

}  // namespace quarn
