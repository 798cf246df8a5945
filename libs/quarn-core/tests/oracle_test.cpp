// The formats checked against tools no one here wrote: b3sum for the key schedule, Python's
// cryptography for the cipher, cbor2 for manifest fixtures, and the whole publishing side
// (depot-builder's output) against b3sum, AESGCM, cbor2, zstd, xz and rdiff together.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <fmt/format.h>

#include "depot_builder.hpp"
#include "platform/hash/blake3.hpp"
#include "platform/json/parse.hpp"
#include "quarn-core/crypto/key_schedule.hpp"
#include "quarn-core/crypto/object_cipher.hpp"
#include "quarn-core/encoding/base64url.hpp"
#include "quarn-core/manifest/depot_manifest.hpp"
#include "quarn-core/manifest/patch_manifest.hpp"
#include "quarn-core/manifest/version_manifest.hpp"
#include "support/process.hpp"
#include "support/temp_dir.hpp"
#include "test_helpers.hpp"

namespace quarn {
namespace {

namespace fs = std::filesystem;
using orvane::platform::hash::to_hex;
using orvane::testing::read_file;
using orvane::testing::run_process;
using orvane::testing::TempDir;
using orvane::testing::write_file;

// Given to the child processes in place of this test's own environment. b3sum is started through
// /bin/sh by its bare name, so it must be found in /usr/bin or /bin.
const std::map<std::string, std::string> kEnv{{"PATH", "/usr/bin:/bin"}, {"LC_ALL", "C.UTF-8"}};
const std::string kPython = "/usr/bin/python3";
const fs::path kScripts = QUARN_ORACLE_SCRIPTS;

// A fixed key whose bytes all differ, since 13 is odd: byte 0 is 0xA0, byte 1 is 0xAD, and byte 20
// is 0xA4 once 0xA0 ^ 260 is cut to eight bits. Bytes taken in the wrong order would therefore
// change the results.
Key fixed_kek() {
  Key k{};
  for (std::size_t i = 0; i < k.size(); ++i) k[i] = static_cast<std::uint8_t>(0xA0 ^ (i * 13));
  return k;
}

// Built from the iterator range, so zero bytes inside a key or a digest are kept.
std::string bytes_text(std::span<const std::uint8_t> b) {
  return std::string(b.begin(), b.end());
}

// b3sum --keyed over `message`, with the key on standard input.
std::string b3sum_keyed(const TempDir& dir, const Key& key, std::string_view message) {
  // The key goes in as raw bytes, not as hex: b3sum --keyed reads exactly 32 bytes from standard
  // input.
  write_file(dir / "key", bytes_text(key));
  write_file(dir / "message", message);
  auto r = run_process({"/bin/sh", "-c",
                        fmt::format("b3sum --keyed --no-names '{}' < '{}'",
                                    (dir / "message").string(), (dir / "key").string())},
                       kEnv);
  // EXPECT rather than ASSERT, because ASSERT returns from the function without a value and this
  // one must return a string.
  EXPECT_EQ(r.exit_code, 0) << r.err;
  // The 32-byte hash is 64 hex digits; the cut drops the newline after them.
  return r.out.substr(0, 64);
}

TEST(OracleKeySchedule, EqualsB3sumKeyed) {
  TempDir dir;
  const Key kek = fixed_kek();
  EXPECT_EQ(to_hex(derive_manifest_kek(kek)), b3sum_keyed(dir, kek, "manifest-kek"));
  EXPECT_EQ(to_hex(derive_patch_kek(kek)), b3sum_keyed(dir, kek, "patch-kek"));
  EXPECT_EQ(to_hex(derive_chunk_kek(kek)), b3sum_keyed(dir, kek, "chunk-kek"));
  // The second step of the schedule: the chunk key derived from the root key becomes the b3sum
  // key, and the message is the object's digest as raw bytes, not its hex text.
  const Multihash h = Multihash::of(std::string_view("some chunk"));
  const Key chunk = derive_chunk_kek(kek);
  EXPECT_EQ(to_hex(derive_object_key(chunk, h.digest())),
            b3sum_keyed(dir, chunk, bytes_text(h.digest())));
}

// Each side opens what the other sealed. Agreement in one direction alone could hide a fault in
// the other's sealing or opening.
TEST(OracleCipher, PythonSealsAndOpens) {
  TempDir dir;
  const auto plain = test::pattern(5000, 3);
  const Multihash h = Multihash::of(plain);
  // The object's key depends on the hash of its plaintext, so the hash is needed before sealing;
  // the same hash is also handed to the script and to decrypt_object.
  const Key key = derive_object_key(derive_chunk_kek(fixed_kek()), h.digest());
  write_file(dir / "plain", bytes_text(plain));
  auto sealed =
      run_process({kPython, (kScripts / "aesgcm.py").string(), "seal", to_hex(key),
                   to_hex(h.digest()), (dir / "plain").string(), (dir / "sealed").string()},
                  kEnv);
  ASSERT_EQ(sealed.exit_code, 0) << sealed.err;
  const std::string body = read_file(dir / "sealed");
  const std::span<const std::uint8_t> bytes(reinterpret_cast<const std::uint8_t*>(body.data()),
                                            body.size());
  auto opened = decrypt_object(key, h, bytes);
  ASSERT_TRUE(opened);
  EXPECT_EQ(*opened, plain);
  // One flipped bit at the start, in the middle or at the very end must each be refused, and with
  // the same message.
  for (std::size_t i : {std::size_t{0}, body.size() / 2, body.size() - 1}) {
    std::string bad = body;
    bad[i] = static_cast<char>(bad[i] ^ 0x80);
    auto r = decrypt_object(
        key, h, std::span(reinterpret_cast<const std::uint8_t*>(bad.data()), bad.size()));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(), "decryption failed");
  }
  // Fifteen bytes cannot hold even the 16-byte AES-GCM tag, so this has to be refused by length.
  // The line after it uses the root key where the object's derived key belongs.
  EXPECT_FALSE(decrypt_object(key, h, bytes.first(15)));
  EXPECT_FALSE(decrypt_object(fixed_kek(), h, bytes));

  // And the other way round.
  auto ours = encrypt_object(key, h, plain);
  write_file(dir / "ours", bytes_text(*ours));
  auto back = run_process({kPython, (kScripts / "aesgcm.py").string(), "open", to_hex(key),
                           to_hex(h.digest()), (dir / "ours").string(), (dir / "back").string()},
                          kEnv);
  ASSERT_EQ(back.exit_code, 0) << back.err;
  EXPECT_EQ(read_file(dir / "back"), bytes_text(plain));
}

// Takes the digits two at a time: "1e20" gives 0x1e, 0x20. A single character left at the end,
// such as a newline, is dropped.
std::vector<std::uint8_t> from_hex(std::string_view hex) {
  std::vector<std::uint8_t> out;
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
    out.push_back(static_cast<std::uint8_t>(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16)));
  }
  return out;
}

// The script prints one JSON object a line: a name, the kind of manifest, its bytes in hex, and
// either "ok" or a piece of the error text the decoder should give.
TEST(OracleCbor, FixturesMadeByCbor2) {
  auto r = run_process({kPython, (kScripts / "cbor_fixtures.py").string()}, kEnv);
  ASSERT_EQ(r.exit_code, 0) << r.err;
  std::size_t count = 0;
  std::size_t start = 0;
  while (start < r.out.size()) {
    const std::size_t end = r.out.find('\n', start);
    const std::string line = r.out.substr(start, end - start);
    // The last line may lack a newline. Then find gives npos, substr takes the rest, and start is
    // moved to the end; npos + 1 would wrap to 0 and read the output again from the top.
    start = end == std::string::npos ? r.out.size() : end + 1;
    auto v = orvane::platform::json::parse(line);
    ASSERT_TRUE(v) << line;
    const std::string name = v->find("name")->as_string();
    const std::string expect = v->find("expect")->as_string();
    const auto data = from_hex(v->find("hex")->as_string());
    // Stays empty when decoding succeeds, so a fixture that should fail but decodes is caught
    // below: the expected text is not found in an empty string.
    std::string error;
    if (v->find("kind")->as_string() == "depot") {
      auto m = decode_depot_manifest(data);
      if (!m) error = m.error().text();
    } else {
      auto m = decode_patch_manifest(data);
      if (!m) error = m.error().text();
    }
    if (expect == "ok") {
      EXPECT_EQ(error, "") << name;
    } else {
      EXPECT_NE(error.find(expect), std::string::npos) << name << ": got \"" << error << "\"";
    }
    ++count;
  }
  // The loop passes if the script prints nothing, so a lower bound on the fixtures seen is needed.
  EXPECT_GE(count, 30u);

  // What the decoded values are, for two of them.
  auto codes = run_process(
      {kPython, "-c",
       "import cbor2,sys;sys.stdout.write(cbor2.dumps({'from_version':'1','to_version':'2',"
       "'patches':[{'path':'p','from_hash':b'\\x1e\\x20'+bytes(32),'to_hash':b'\\x1e\\x20'+bytes("
       "32),"
       "'delta_hash':b'\\x1e\\x20'+bytes(32),'delta_size':5,'algorithm':0,'compression':3}]}).hex()"
       ")"},
      kEnv);
  ASSERT_EQ(codes.exit_code, 0) << codes.err;
  // The map above leaves out manifest_version and stored_size, which must come back as 1 and 0.
  // The codes 0 and 3 are kept and shown as unknown instead of failing the whole manifest.
  auto pm = decode_patch_manifest(from_hex(codes.out));
  ASSERT_TRUE(pm) << pm.error().text();
  EXPECT_EQ(pm->manifest_version, 1u);
  EXPECT_EQ(pm->patches[0].algorithm.text(), "unknown(0)");
  EXPECT_EQ(pm->patches[0].compression.text(), "unknown(3)");
  EXPECT_EQ(pm->patches[0].stored_size, 0u);
}

// A small tree with files of every kind of size, and an older version of it.
void make_trees(const TempDir& dir) {
  const std::uint32_t seed = 5;
  write_file(dir / "v1/bin/game", test::as_text(test::pattern(300000, seed)));
  write_file(dir / "v1/data/level.pak", test::as_text(test::pattern(70000, seed + 1)));
  write_file(dir / "v1/readme.txt", "version one\n");
  auto game2 = test::pattern(300000, seed);
  // Two kinds of change for the delta: 400 bytes overwritten in place, then 5000 inserted at
  // offset 200000, which shifts all that follows. The new file is 305000 bytes long.
  for (std::size_t i = 1000; i < 1400; ++i) game2[i] = static_cast<std::uint8_t>(i);
  game2.insert(game2.begin() + 200000, 5000, 0x42);
  write_file(dir / "v2/bin/game", test::as_text(game2));
  // Same seed and size as in v1, so the file is unchanged and must get no patch.
  write_file(dir / "v2/data/level.pak", test::as_text(test::pattern(70000, seed + 1)));
  write_file(dir / "v2/readme.txt", "version two, longer\n");
  write_file(dir / "v2/empty", "");
  // Exactly the chunk size used below, the edge where a splitter could add an empty second chunk.
  write_file(dir / "v2/exactly-one-chunk", test::as_text(test::pattern(65536, 9)));
  ::chmod((dir / "v2/bin/game").c_str(), 0755);
}

// Builds a depot from the two trees once for each delta compression, lets the script check the
// output folder against the trees, then reads the same files back through the library, starting
// from the version manifest alone.
TEST(OracleDepot, PublishedContentChecksOutWithOutsideTools) {
  for (const auto compression : {Compression::zstd(), Compression::xz()}) {
    TempDir dir;
    make_trees(dir);
    depot_builder::BuildOptions o;
    o.tree = dir / "v2";
    o.old_tree = dir / "v1";
    o.out = dir / "cdn";
    o.kek = fixed_kek();
    o.chunk_size = 65536;
    o.version = "2.0";
    o.old_version = "1.0";
    o.delta_compression = compression;
    auto built = depot_builder::build_depot(o);
    ASSERT_TRUE(built) << built.error();
    EXPECT_EQ(built->patch->patches.size(), 2u);  // bin/game and readme.txt

    auto r = run_process({kPython, (kScripts / "check_depot.py").string(), o.out.string(),
                          o.tree.string(), o.old_tree->string()},
                         kEnv, std::nullopt, std::chrono::seconds(120));
    ASSERT_EQ(r.exit_code, 0) << r.err;
    // At 65536 bytes a chunk, bin/game takes 5 (305000 bytes), level.pak 2, readme.txt 1, the
    // empty file none and exactly-one-chunk 1: 9 in all.
    EXPECT_EQ(r.out, "checked: 5 files, 9 chunks, 2 patches\n");

    // Our own reader agrees with what was published.
    auto vm = parse_version_manifest(read_file(built->version_manifest));
    ASSERT_TRUE(vm) << vm.error().text();
    const DepotEntry& d = vm->depots.at(0);
    auto kek_bytes = base64url_decode(*d.kek);
    // Must hold before the copy below, which writes as many bytes as were decoded into a
    // fixed-size key.
    ASSERT_TRUE(kek_bytes && kek_bytes->size() == 32);
    Key kek{};
    std::copy(kek_bytes->begin(), kek_bytes->end(), kek.begin());
    // The URL is the block endpoint, a slash and a path; cutting the endpoint's length plus one
    // leaves the path relative to the output folder.
    const std::string manifest_body =
        read_file(o.out / d.manifest_url->substr(vm->block_endpoint.size() + 1));
    auto m = decrypt_depot_manifest(
        derive_manifest_kek(kek), d.manifest_hash,
        std::span(reinterpret_cast<const std::uint8_t*>(manifest_body.data()),
                  manifest_body.size()));
    ASSERT_TRUE(m) << m.error().message();
    EXPECT_EQ(*m, built->manifest);
    const std::string patch_body =
        read_file(o.out / d.patch_url->substr(vm->block_endpoint.size() + 1));
    // The patch manifest is opened with a key derived for patches, not the one that opened the
    // depot manifest, and against its own hash.
    auto p = decrypt_patch_manifest(
        derive_patch_kek(kek), *d.patch_hash,
        std::span(reinterpret_cast<const std::uint8_t*>(patch_body.data()), patch_body.size()));
    ASSERT_TRUE(p) << p.error().message();
    EXPECT_EQ(*p, *built->patch);
    // Shows that the compression asked for in the options reached the patch entries.
    EXPECT_EQ(p->patches[0].compression, compression);
  }
}

}  // namespace
}  // namespace quarn
