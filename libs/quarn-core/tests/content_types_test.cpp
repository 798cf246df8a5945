/*
 * Pins the message texts, numeric codes and strict parsing of the engine's small value types. Most
 * tests walk a table of cases, and a failure there usually means that a text or code changed. The
 * multihash test builds its malformed inputs with the base64url encoder, which has its own known
 * vectors further down. The tests share no state and can run in any order.
 */
#include <gtest/gtest.h>

#include "quarn-core/encoding/base64url.hpp"
#include "quarn-core/error/content_error.hpp"
#include "quarn-core/types/compression.hpp"
#include "quarn-core/types/delta_algorithm.hpp"
#include "quarn-core/types/install_stage.hpp"
#include "quarn-core/types/multihash.hpp"
#include "quarn-core/types/platform.hpp"

namespace quarn {
namespace {

// The rows double as a check of the enum's order, so a new kind needs its row at the matching
// position and a higher final count.
TEST(ContentError, EveryKindHasItsMessage) {
  using E = ContentError;
  const std::pair<E, std::string> cases[] = {
      {E::depot_hash_mismatch(), "depot hash mismatch"},
      {E::chunk_hash_mismatch("A", "B"), "chunk hash mismatch: expected A, got B"},
      {E::root_hash_mismatch(), "root hash mismatch after assembly"},
      {E::delta_verify_failed(), "delta verify failed"},
      {E::delta_failed("x"), "delta generation/apply failed: x"},
      {E::unsupported_patch_algorithm("unknown(9)"), "unsupported patch algorithm: unknown(9)"},
      {E::unsupported_patch_compression("unknown(7)"), "unsupported patch compression: unknown(7)"},
      {E::patch_manifest_too_new(3, 2), "patch manifest is version 3, this build reads up to 2"},
      {E::missing_patch_url("77"),
       "depot 77: no patch_url - manifests are presign-only; fetch the version manifest from the "
       "API"},
      {E::missing_chunk_key(), "missing chunk key in ck manifest"},
      {E::invalid_hash(), "invalid multihash"},
      {E::encryption_failed(), "encryption failed"},
      {E::decryption_failed(), "decryption failed"},
      {E::path_traversal("../x"), "path traversal: ../x"},
      {E::manifest_parse("missing field `files` at offset 9"),
       "manifest parse: missing field `files` at offset 9"},
      {E::io(std::make_error_code(std::errc::no_such_file_or_directory)),
       "io: No such file or directory (os error 2)"},
      {E::io("check failed: boom"), "io: check failed: boom"},
      {E::network("timed out"), "network: timed out"},
      {E::cdn_status(404, "http://h/depot/1/c/x"), "cdn error: 404 for http://h/depot/1/c/x"},
      {E::cdn_retries_exhausted("http://h/a", "cdn error: 503 for http://h/a"),
       "cdn exhausted retries for http://h/a: cdn error: 503 for http://h/a"},
      {E::paused(), "operation paused"},
      {E::file_path_collision("a/b", "1", "2"),
       "file path collision: a/b claimed by depots 1 and 2"},
      {E::case_conflict("A", "a"), "case conflict: paths A and a differ only by case"},
      {E::compression_failed("x"), "compression failed: x"},
      {E::decompression_failed("x"), "decompression failed: x"},
      {E::invalid_symlink_target("x"), "invalid symlink target: x"},
      {E::relocate("x"), "relocate: x"},
      {E::quarantined({{"a", "e"}, {"b", "e"}, {"c", "e"}}),
       "3 file(s) quarantined due to persistent download failures"},
      {E::download_stalled(180, "network: Connection refused"),
       "download stalled: nothing came from the download server for 180 s: network: Connection "
       "refused"},
  };
  int code = 0;
  for (const auto& [e, text] : cases) {
    EXPECT_EQ(e.message(), text);
    // The kinds come in the order of their codes, 0 to 27 (io appears twice above).
    if (text != "io: check failed: boom") {
      // The counter moves only on rows that reach this line. The first io row is compared with 15,
      // the second is skipped, and network is compared with 16.
      EXPECT_EQ(static_cast<int>(e.kind()), code++) << text;
    }
  }
  // Catches a row missing from the end of the table, which the comparisons in the loop cannot
  // notice.
  EXPECT_EQ(code, 28);
}

// One cause is chosen for the whole list: a network failure wins over a disk failure, and a disk
// failure over a damaged store copy. The count still covers all the files.
TEST(ContentError, GivenUpFilesAreSummedUpByTheirCause) {
  using F = QuarantinedFile;
  const auto eio = std::make_error_code(std::errc::io_error);
  const F net{"a", "network: timed out"};
  // The error code in the third field is what sets this entry apart from the network one, which
  // has only a text.
  const F disk{"b", "io: Input/output error (os error 5)", eio};
  // No error code here; the last field, true, marks the store's copy as the one at fault.
  const F damaged{"c", "chunk hash mismatch: expected A, got B", {}, true};
  // The order of the files must not decide the cause. {damaged, disk} counts 2 files yet names b,
  // the disk failure, although c comes first; only when all are damaged is c named.
  const std::pair<std::vector<F>, std::string> cases[] = {
      {{net, disk, damaged}, "3 file(s) quarantined due to persistent download failures"},
      {{disk, damaged, net}, "3 file(s) quarantined due to persistent download failures"},
      {{damaged, disk},
       "2 file(s) quarantined: b could not be written to the disk: Input/output error (os error "
       "5)"},
      {{disk},
       "1 file(s) quarantined: b could not be written to the disk: Input/output error "
       "(os error 5)"},
      {{damaged, damaged},
       "2 file(s) quarantined: the store's copy does not match its file list, first c"},
  };
  for (const auto& [files, text] : cases)
    EXPECT_EQ(ContentError::quarantined(files).message(), text);
}

TEST(Multihash, TextFormRoundTripsAndIsStrict) {
  const Multihash h = Multihash::of(std::string_view("abc"));
  const std::string t = h.text();
  // The wire form has 34 bytes, or 272 bits. At 6 bits a character that takes 46 characters, with
  // 4 bits left over.
  EXPECT_EQ(t.size(), 46u);
  // 'H' is 7 and 'i' is 34, so the first twelve bits are 0001 1110 0010: a first byte of 0x1e,
  // then a byte that starts with 2.
  EXPECT_TRUE(t.starts_with("Hi"));
  EXPECT_EQ(Multihash::from_text(t), h);
  // The digest has a fixed length, so even empty input gives the full text.
  EXPECT_EQ(Multihash::of(std::string_view("")).text().size(), 46u);

  // '+' and '/' belong to the standard base64 alphabet, not the URL one. The length stays right,
  // so only the character can cause the refusal.
  std::string plus = t, slash = t;
  plus[10] = '+';
  slash[10] = '/';
  const auto wire = h.wire();
  // One byte short and one byte long. Encoded below, both are valid base64url, so the refusal has
  // to come from the length check of the hash.
  std::vector<std::uint8_t> short_wire(wire.begin(), wire.end() - 1),
      long_wire(wire.begin(), wire.end());
  long_wire.push_back(0);
  auto other_prefix = wire;
  // Length and digest stay intact; only the hash function's code differs from 0x1e.
  other_prefix[0] = 0x12;
  // 'R' is 17 (010001) and 'S' is 18 (010010), so either choice leaves a bit set among the last
  // four.
  std::string trailing_bits = t;
  // The last character carries four bits that must be zero.
  trailing_bits.back() = trailing_bits.back() == 'R' ? 'S' : 'R';
  for (const std::string& bad :
       {t + "==", plus, slash, base64url_encode(short_wire), base64url_encode(long_wire),
        base64url_encode(other_prefix), std::string(""), trailing_bits}) {
    // Each bad form must give the same error, whether the text or the bytes in it are wrong.
    auto r = Multihash::from_text(bad);
    ASSERT_FALSE(r) << bad;
    EXPECT_EQ(r.error().kind(), ContentError::Kind::invalid_hash);
    EXPECT_EQ(r.error().message(), "invalid multihash");
  }
  // The binary form is checked as well, without the text decoder in front of it.
  EXPECT_FALSE(Multihash::from_wire(short_wire));
  EXPECT_FALSE(Multihash::from_wire(other_prefix));
  EXPECT_EQ(Multihash::from_wire(wire), h);
}

TEST(Base64Url, KnownVectorsAndRefusals) {
  auto enc = [](std::string_view s) {
    return base64url_encode(std::span(reinterpret_cast<const std::uint8_t*>(s.data()), s.size()));
  };
  EXPECT_EQ(enc(""), "");
  EXPECT_EQ(enc("f"), "Zg");
  EXPECT_EQ(enc("fo"), "Zm8");
  EXPECT_EQ(enc("foo"), "Zm9v");
  // The bits 111110 111111 1111, padded with two zeros, are 62, 63 and 60. The first two are the
  // characters in which the URL alphabet differs from the standard one.
  EXPECT_EQ(enc("\xfb\xff"), "-_8");
  auto dec = base64url_decode("-_8");
  // Stops the test here on a refusal, since the next line reads the value.
  ASSERT_TRUE(dec);
  // "Z" holds 6 bits, too few for a byte. "Zh" would give the same byte as "Zg", but 'h' is 33
  // (100001) and leaves a 1 in the unused bits.
  EXPECT_EQ(*dec, (std::vector<std::uint8_t>{0xfb, 0xff}));
  // Padding, an impossible length, non-zero leftover bits, the other alphabet, a space.
  for (const char* bad : {"Zg==", "Z", "Zh", "+/8", "Zm 9v"})
    EXPECT_FALSE(base64url_decode(bad)) << bad;
}

TEST(ValueTypes, TextForms) {
  EXPECT_EQ(platform_name(Platform::windows), "windows");
  EXPECT_EQ(platform_from_name("mac"), Platform::mac);
  // Names are matched with their case, so the capital letter is refused.
  EXPECT_FALSE(platform_from_name("Linux"));
  // The number itself is pinned, so reordering the enum fails here.
  EXPECT_EQ(static_cast<int>(Platform::linux), 1);

  // Codes on both sides of the known range are tried. An unknown code is no error: its number is
  // kept and shown in the text.
  const std::pair<std::uint16_t, std::string> compressions[] = {
      {1, "zstd"}, {2, "xz"}, {0, "unknown(0)"}, {3, "unknown(3)"}};
  for (const auto& [code, text] : compressions)
    EXPECT_EQ(Compression::from_code(code).text(), text);
  const std::pair<std::uint16_t, std::string> algorithms[] = {
      {1, "rsync"}, {2, "bsdiff"}, {3, "zucchini"}, {0, "unknown(0)"}, {9, "unknown(9)"}};
  for (const auto& [code, text] : algorithms)
    EXPECT_EQ(DeltaAlgorithm::from_code(code).text(), text);
  EXPECT_FALSE(Compression::from_code(7).known());
  // The raw code survives, so a later message can still name it.
  EXPECT_EQ(Compression::from_code(7).code, 7);

  // The name depends on the stage alone, not on the counts passed in.
  EXPECT_EQ(InstallStage::verifying(3).name(), "Verifying");
  EXPECT_EQ(InstallStage::cleaning(0).name(), "Cleaning");
  EXPECT_EQ(InstallStage::downloading(1, 2, 3).name(), "Downloading");
  EXPECT_EQ(InstallStage::finalizing().name(), "Finalizing");
}

}  // namespace
}  // namespace quarn
