/*
 * Checks which CBOR bytes the depot and patch manifest decoders accept, which they refuse and with
 * what message. Most inputs are written by hand with CborWriter, so that integer widths, null
 * values, key order and lengths can be chosen exactly; small helpers supply a valid record that a
 * case then extends or replaces. The depot round trip uses the builder's encoder instead. The
 * decryption cases seal such bytes under a derived key together with a hash of the plain bytes,
 * then look at which stage reports the failure: opening, hash comparison, parsing or the version
 * limit.
 */
#include <gtest/gtest.h>

#include "cbor_writer.hpp"
#include "depot_builder.hpp"
#include "quarn-core/crypto/object_cipher.hpp"
#include "quarn-core/manifest/depot_manifest.hpp"
#include "quarn-core/manifest/patch_manifest.hpp"
#include "test_helpers.hpp"

namespace quarn {
namespace {

using depot_builder::CborWriter;

const Multihash kA = Multihash::of(std::string_view("a"));
const Multihash kB = Multihash::of(std::string_view("b"));

// Hashes go on the wire as a byte string, not as text; a case below shows the text form being
// refused.
void hash(CborWriter& w, const Multihash& h) {
  w.bytes(h.wire());
}

// A file record; `extra` adds entries (the count includes them).
CborWriter& file(CborWriter& w, int extra = 0) {
  // The map length is written up front, so a caller passing `extra` must append exactly that many
  // key and value pairs to the returned writer. With fewer, whatever is written next would be read
  // as part of this record.
  w.map(5 + extra).text("path").text("bin/game").text("root_hash");
  hash(w, kA);
  w.text("size").uint(3).text("platforms").array(0).text("chunks").array(1);
  hash(w, kB);
  return w;
}

// `write_file` must write exactly one CBOR item, because the array around it is declared with a
// length of 1.
std::vector<std::uint8_t> depot_with_file(const std::function<void(CborWriter&)>& write_file) {
  CborWriter w;
  w.map(3).text("manifest_version").uint(1).text("chunk_size").uint(4).text("files").array(1);
  write_file(w);
  return w.take();
}

TEST(DepotManifest, RoundTripAndDefaults) {
  DepotManifest m;
  m.manifest_version = 1;
  m.chunk_size = 4;
  // Ten bytes at a chunk size of 4 don't divide evenly, so the file ends in a short piece.
  auto f = test::file_of("a/b", test::pattern(10), 4);
  f.platforms = {Platform::linux, Platform::mac};
  // One permission is set and the other absent, so the round trip has to keep "not stated" apart
  // from false.
  f.permissions = FilePermissions{true, std::nullopt};
  f.user_modifiable = true;
  m.files.push_back(f);
  m.files.push_back(test::file_of("empty", {}, 4));
  auto decoded = decode_depot_manifest(depot_builder::encode_depot_manifest(m));
  ASSERT_TRUE(decoded) << decoded.error().text();
  EXPECT_EQ(*decoded, m);
  EXPECT_FALSE(decoded->files[1].permissions);
  EXPECT_FALSE(decoded->files[1].user_modifiable);
  EXPECT_TRUE(applies_to(decoded->files[0], Platform::mac));
  EXPECT_FALSE(applies_to(decoded->files[0], Platform::windows));
  // An empty platform list means the file applies everywhere, whereas files[0] is limited to the
  // platforms it names.
  EXPECT_TRUE(applies_to(decoded->files[1], Platform::windows));
}

TEST(DepotManifest, FixturesAcceptedAndRefused) {
  struct Case {
    std::string name;
    std::vector<std::uint8_t> data;
    std::string error;  // empty: accepted
  };
  std::vector<Case> cases;
  {
    CborWriter w;
    w.map(2).text("manifest_version").uint(1).text("files").array(0);
    cases.push_back({"no chunk_size", w.take(), "missing field `chunk_size`"});
  }
  {
    CborWriter w;
    // The second argument forces the encoded width. The value 1 would fit a u32, yet the 8-byte
    // form is refused on its width alone.
    w.map(3).text("manifest_version").uint(1, 8).text("chunk_size").uint(4).text("files").array(0);
    cases.push_back({"8-byte version", w.take(), "integer too wide: 8-byte form, expected u32"});
  }
  {
    CborWriter w;
    // Four bytes is the full width of a u32, so small values padded to that form are still
    // accepted.
    w.map(3)
        .text("manifest_version")
        .uint(1, 4)
        .text("chunk_size")
        .uint(4, 4)
        .text("files")
        .array(0);
    cases.push_back({"4-byte forms", w.take(), ""});
  }
  {
    CborWriter w;
    // 8 * 1024 * 1024 + 1 is 8388609, one past the largest accepted chunk size.
    w.map(3)
        .text("manifest_version")
        .uint(1)
        .text("chunk_size")
        .uint(8 * 1024 * 1024 + 1)
        .text("files")
        .array(0);
    cases.push_back({"chunk above the bound", w.take(),
                     "invalid value: chunk_size 8388609, expected at most 8388608"});
  }
  cases.push_back({"plain file", depot_with_file([](CborWriter& w) { file(w); }), ""});
  // For `permissions`, null and undefined both read as absent.
  cases.push_back({"permissions null",
                   depot_with_file([](CborWriter& w) { file(w, 1).text("permissions").null(); }),
                   ""});
  cases.push_back(
      {"permissions undefined",
       depot_with_file([](CborWriter& w) { file(w, 1).text("permissions").undefined(); }), ""});
  // Unlike `permissions`, this key may be left out but may not be null: when present it has to
  // hold a boolean.
  cases.push_back({"user_modifiable null", depot_with_file([](CborWriter& w) {
                     file(w, 1).text("user_modifiable").null();
                   }),
                   "invalid type: null, expected a boolean"});
  cases.push_back({"permission fields null", depot_with_file([](CborWriter& w) {
                     file(w, 1)
                         .text("permissions")
                         .map(2)
                         .text("executable")
                         .null()
                         .text("readonly")
                         .undefined();
                   }),
                   ""});
  cases.push_back({"a boolean as 1", depot_with_file([](CborWriter& w) {
                     file(w, 1).text("user_modifiable").uint(1);
                   }),
                   "invalid type: integer `1`, expected a boolean"});
  // file() has already written `size` as 3. Repeating the key is an error even when both values
  // agree.
  cases.push_back({"a key twice",
                   depot_with_file([](CborWriter& w) { file(w, 1).text("size").uint(3); }),
                   "duplicate field `size`"});
  cases.push_back(
      {"unknown keys skipped", depot_with_file([](CborWriter& w) {
         // Skipping has to consume the whole nested value, through the break that closes the
         // indefinite map. Stopping early would make the decoder take inner items for the next key
         // of the record.
         file(w, 2).text("future").indefinite_map().text("x").array(2).uint(1).negative(5).end();
         w.text("later").bytes(test::pattern(3));
       }),
       ""});
  cases.push_back(
      {"a platform name of another case", depot_with_file([](CborWriter& w) {
         // Written out in full because file() already emits an empty `platforms`, and a second one
         // would fail as a duplicate before the name mattered.
         w.map(5).text("path").text("p").text("root_hash");
         hash(w, kA);
         w.text("size").uint(0).text("platforms").array(1).text("Linux").text("chunks").array(0);
       }),
       "unknown variant `Linux`, expected one of `windows`, `linux`, `mac`"});
  // Builds a record that is valid except for the bytes of `root_hash`, so the refusal can only
  // come from the hash.
  auto bad_hash = [&](std::string name, std::vector<std::uint8_t> wire, std::string error) {
    cases.push_back({std::move(name), depot_with_file([&](CborWriter& w) {
                       w.map(5).text("path").text("p").text("root_hash").bytes(wire);
                       w.text("size").uint(0).text("platforms").array(0).text("chunks").array(0);
                     }),
                     std::move(error)});
  };
  const auto wire = kA.wire();
  // A valid wire form is 34 bytes; this case and the next are one byte short and one byte long.
  bad_hash("33-byte hash", std::vector<std::uint8_t>(wire.begin(), wire.end() - 1),
           "not a blake3 multihash");
  auto longer = std::vector<std::uint8_t>(wire.begin(), wire.end());
  longer.push_back(0);
  bad_hash("35-byte hash", longer, "not a blake3 multihash");
  auto sha = std::vector<std::uint8_t>(wire.begin(), wire.end());
  // Only the leading code byte changes. The length stays right, so the size check can't be what
  // refuses it.
  sha[0] = 0x12;
  bad_hash("another hash code", sha, "not a blake3 multihash");
  cases.push_back({"a hash as text", depot_with_file([](CborWriter& w) {
                     w.map(5).text("path").text("p").text("root_hash").text(kA.text());
                     w.text("size").uint(0).text("platforms").array(0).text("chunks").array(0);
                   }),
                   "invalid type: text string, expected a blake3 multihash"});
  {
    // An indefinite hash, in two pieces, inside indefinite containers.
    CborWriter w;
    // `files` comes before `chunk_size` and `manifest_version` here, so the decoder can't rely on
    // key order or on knowing the chunk size while it reads files.
    w.indefinite_map()
        .text("files")
        .indefinite_array()
        .indefinite_map()
        .text("path")
        .text("p")
        .text("root_hash");
    // 0x5F opens an indefinite-length byte string. Its pieces of 10 and 24 bytes have to be joined
    // into the 34-byte hash, and end() closes the string.
    w.raw(std::vector<std::uint8_t>{0x5F})
        .bytes(std::span(wire).first(10))
        .bytes(std::span(wire).subspan(10))
        .end();
    // The two end() calls close the file record and then the `files` array; the one on the next
    // line closes the outer map.
    w.text("size").uint(0).text("platforms").array(0).text("chunks").array(0).end().end();
    w.text("chunk_size").uint(4).text("manifest_version").uint(0).end();
    cases.push_back({"indefinite everything", w.take(), ""});
  }
  {
    // A count far beyond the input reserves nothing and fails at the end of the input.
    CborWriter w;
    w.map(3)
        .text("manifest_version")
        .uint(1)
        .text("chunk_size")
        .uint(4)
        .text("files")
        .array(UINT64_MAX);
    cases.push_back({"a huge count", w.take(), "unexpected end of input"});
  }
  {
    std::vector<std::uint8_t> deep;
    CborWriter w;
    w.map(4)
        .text("manifest_version")
        .uint(1)
        .text("chunk_size")
        .uint(4)
        .text("files")
        .array(0)
        .text("junk");
    deep = w.take();
    // Each 0x81 opens an array of one element, and the final 0 fills the innermost. The input is
    // therefore well formed, and only its depth of 300 can be the reason for refusing it, even
    // under a key the decoder ignores.
    deep.insert(deep.end(), 300, 0x81);
    deep.push_back(0);
    cases.push_back({"deep nesting in an ignored value", deep, "recursion limit exceeded"});
  }
  // 0xFF is the CBOR break code, which can't start an item when no indefinite container is open.
  cases.push_back({"not CBOR", {0xFF, 0x00}, "invalid type"});
  cases.push_back(
      {"a top-level array", {0x80}, "invalid type: array, expected struct DepotManifest"});

  for (const auto& c : cases) {
    auto m = decode_depot_manifest(c.data);
    if (c.error.empty()) {
      EXPECT_TRUE(m) << c.name << ": " << (m ? "" : m.error().text());
    } else {
      // A wrongly accepted input has to stop the test, because the next line reads error(), which
      // exists only on failure.
      ASSERT_FALSE(m) << c.name;
      // Matches part of the text, since messages can carry more, such as the offset of the
      // failure.
      EXPECT_NE(m.error().text().find(c.error), std::string::npos)
          << c.name << ": " << m.error().text();
    }
  }
}

TEST(PatchManifest, DefaultsCodesAndVersions) {
  // The return type is spelled out because a lambda's deduced type drops the reference; extra
  // entries would then be appended to a copy and lost.
  auto patch = [](CborWriter& w, int extra) -> CborWriter& {
    w.map(5 + extra).text("path").text("f").text("from_hash");
    hash(w, kA);
    w.text("to_hash");
    hash(w, kB);
    w.text("delta_hash");
    hash(w, kA);
    w.text("delta_size").uint(9);
    return w;
  };
  auto manifest = [&](std::optional<std::uint32_t> version,
                      const std::function<void(CborWriter&)>& one) {
    CborWriter w;
    // The length has to follow whether the version is written: 4 entries with it, 3 without.
    w.map(version ? 4 : 3);
    if (version) w.text("manifest_version").uint(*version);
    w.text("from_version").text("1").text("to_version").text("2").text("patches").array(1);
    one(w);
    return w.take();
  };
  auto plain = decode_patch_manifest(manifest(std::nullopt, [&](CborWriter& w) { patch(w, 0); }));
  ASSERT_TRUE(plain) << plain.error().text();
  // An absent version reads as 1, and the absent optional fields below take their defaults: rsync,
  // zstd and a stored size of 0.
  EXPECT_EQ(plain->manifest_version, 1u);
  const FilePatch& p = plain->patches.at(0);
  EXPECT_EQ(p.algorithm, DeltaAlgorithm::rsync());
  EXPECT_EQ(p.compression, Compression::zstd());
  EXPECT_EQ(p.stored_size, 0u);

  auto codes = decode_patch_manifest(manifest(2, [&](CborWriter& w) {
    // Codes without a known meaning are kept with their number rather than refused, so decoding
    // succeeds and text() shows them. The 2-byte form of 3 is allowed because the field is a u16.
    patch(w, 2).text("algorithm").uint(0).text("compression").uint(3, 2);
  }));
  ASSERT_TRUE(codes) << codes.error().text();
  EXPECT_EQ(codes->patches[0].algorithm.text(), "unknown(0)");
  EXPECT_EQ(codes->patches[0].compression.text(), "unknown(3)");

  auto wide = decode_patch_manifest(
      manifest(2, [&](CborWriter& w) { patch(w, 1).text("algorithm").uint(1, 4); }));
  ASSERT_FALSE(wide);
  EXPECT_NE(wide.error().text().find("integer too wide: 4-byte form, expected u16"),
            std::string::npos);

  auto missing =
      decode_patch_manifest(manifest(2, [&](CborWriter& w) { w.map(1).text("path").text("f"); }));
  ASSERT_FALSE(missing);
  // Several required fields are absent; the error names `from_hash`.
  EXPECT_NE(missing.error().text().find("missing field `from_hash`"), std::string::npos);

  // Through decryption: versions 2 and 3.
  const Key key = derive_patch_kek(Key{});
  // Version 0 is included to show that only an upper limit applies. The body is the same each
  // time, so version 3 is refused for its number and not for its contents.
  for (std::uint32_t v : {0u, 2u, 3u}) {
    const auto text = manifest(v, [&](CborWriter& w) { patch(w, 0); });
    // The hash covers the plain bytes, and the same value goes into both sealing and opening.
    const Multihash h = Multihash::of(text);
    auto sealed = encrypt_object(key, h, text);
    ASSERT_TRUE(sealed);
    auto r = decrypt_patch_manifest(key, h, *sealed);
    if (v <= 2) {
      ASSERT_TRUE(r) << r.error().message();
      EXPECT_EQ(r->manifest_version, v);
    } else {
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error().message(), "patch manifest is version 3, this build reads up to 2");
    }
  }
}

TEST(DepotManifest, DecryptionChecksTheHashBeforeDecoding) {
  DepotManifest m;
  m.manifest_version = 1;
  m.chunk_size = 4;
  m.files.push_back(test::file_of("x", test::pattern(9), 4));
  const auto plain = depot_builder::encode_depot_manifest(m);
  const Multihash h = Multihash::of(plain);
  const Key key = derive_manifest_kek(Key{});
  auto sealed = encrypt_object(key, h, plain);
  ASSERT_TRUE(sealed);
  auto ok = decrypt_depot_manifest(key, h, *sealed);
  ASSERT_TRUE(ok) << ok.error().message();
  EXPECT_EQ(*ok, m);

  // Altered and sealed again under the right key: the hash gives it away.
  auto altered = plain;
  // Flips one bit of the last byte. Sealing then uses the old hash `h`, so opening succeeds and
  // only the comparison with the decrypted bytes can fail.
  altered.back() ^= 1;
  auto resealed = encrypt_object(key, h, altered);
  EXPECT_EQ(decrypt_depot_manifest(key, h, *resealed).error().kind(),
            ContentError::Kind::depot_hash_mismatch);
  // A key derived for chunks doesn't open a manifest. This fails while decrypting, so it's
  // reported differently from a hash mismatch.
  EXPECT_EQ(decrypt_depot_manifest(derive_chunk_kek(Key{}), h, *sealed).error().kind(),
            ContentError::Kind::decryption_failed);
  // Not a manifest, but what the hash announces.
  const std::vector<std::uint8_t> junk{0x80};
  // The hash is taken from the junk itself, so decryption and the hash check both pass and the
  // parser is the stage that fails.
  auto sealed_junk = encrypt_object(key, Multihash::of(junk), junk);
  auto parse = decrypt_depot_manifest(key, Multihash::of(junk), *sealed_junk);
  ASSERT_FALSE(parse);
  // The decoder's own message is passed on behind a `manifest parse:` prefix, with the offset
  // where it stopped.
  EXPECT_EQ(parse.error().message(),
            "manifest parse: invalid type: array, expected struct DepotManifest at offset 0");
}

}  // namespace
}  // namespace quarn
