/*
 * Follows a request from its path to the bytes, type and policy that answer it. Compressed table
 * entries are looked up by path, decompressed through a cache that keeps the result, and returned
 * with a MIME type and, for HTML, a content security policy. Most tests use a small fixture table
 * whose source folder is on disk, so served bytes can be compared with the original files. The
 * fixture manifest and its cache are shared across tests, while tests about caching or failures
 * make their own.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "manifest/app_manifest.hpp"
#include "manifest/asset_set.hpp"
#include "manifest/mime_type.hpp"
#include "manifest/plain_assets.hpp"
#include "manifest/script_hash.hpp"
#include "manifest/serving.hpp"
#include "support/temp_dir.hpp"

namespace orvane::ui {
// Declared by hand here, so the signature must stay the same as that of the definition the test
// links with.
std::span<const EmbeddedAsset> fixture_assets();
}

namespace fs = std::filesystem;
namespace mf = orvane::manifest;
using orvane::testing::read_file;

namespace {

// The macro has to be set by the build and must name the folder the fixture table was packed from,
// or the byte comparisons fail.
const fs::path kFixture = ORVANE_FIXTURE_DIR;

// The order matters: the policy test expects these hashes in script-src in this same sequence.
std::vector<std::string> global_hashes() {
  return {mf::csp_script_hash("first();"), mf::csp_script_hash("second();")};
}

const mf::AppManifest& fixture_manifest() {
  static const mf::AppManifest m = [] {
    mf::AssetSet set{orvane::ui::fixture_assets(), global_hashes(), {}};
    // One page has an empty hash list, one has a hash of its own, and the docs page has no entry
    // at all. The policy test uses the three to show that an empty list and a missing one give the
    // same header.
    set.page_script_hashes.emplace("/index.html", std::vector<std::string>{});
    set.page_script_hashes.emplace("/about.html", std::vector{mf::csp_script_hash("about();")});
    return mf::build_app_manifest(std::move(set));
  }();
  return m;
}

mf::PlainAssets& fixture_plain() {
  // Initializing the cache calls fixture_manifest() first, so the manifest is finished earlier and
  // destroyed later, and its table outlives the cache.
  static mf::PlainAssets plain(fixture_manifest().assets.files);
  return plain;
}

// Every regular file under `root` as its table path.
std::vector<std::string> table_paths_of(const fs::path& root) {
  std::vector<std::string> paths;
  for (const auto& e : fs::recursive_directory_iterator(root)) {
    // Directories are skipped because the table lists files only. The generic form uses forward
    // slashes, giving keys like "/assets/app.js".
    if (e.is_regular_file())
      paths.push_back("/" + e.path().lexically_relative(root).generic_string());
  }
  return paths;
}

}  // namespace

// The single quotes belong to the policy syntax, so the result can be placed in a script-src
// directive as it is.
TEST(CspScriptHash, IsBase64Sha256InPolicyForm) {
  EXPECT_EQ(mf::csp_script_hash("alert('Hello, world.');"),
            "'sha256-qznLcsROx4GACP2dm0UCKCzCG+HiZ1guq6ZZDob/Tng='");
  EXPECT_EQ(mf::csp_script_hash(""), "'sha256-47DEQpj8HBSa+/TImW+5JCeuQeRkm5NMpJWZG3hSuFU='");
}

TEST(EmbeddedAssets, DecompressToThePackedFolder) {
  struct Packed {
    fs::path dir;
    std::span<const orvane::ui::EmbeddedAsset> table;
  };
  for (const auto& [dir, table] : {Packed{ORVANE_UI_PACKED_DIR, orvane::ui::embedded_assets()},
                                   Packed{kFixture, orvane::ui::fixture_assets()}}) {
    SCOPED_TRACE(dir.string());
    const mf::AssetSet set{table, {}, {}};
    const auto paths = table_paths_of(dir);
    // Equal counts together with a successful lookup of each file on disk show that the table
    // holds nothing extra.
    EXPECT_EQ(table.size(), paths.size());
    for (const auto& path : paths) {
      auto bytes = mf::get_asset(set, path);
      ASSERT_TRUE(bytes) << bytes.error().message();
      // The leading slash is removed because joining a folder with an absolute path would discard
      // the folder.
      EXPECT_EQ(*bytes, read_file(dir / path.substr(1))) << path;
    }
  }
  EXPECT_NE(mf::find_asset(mf::embedded_asset_set({}), "/index.html"), nullptr);
}

TEST(EmbeddedAssets, MismatchedEntriesAreCorruptAndUnknownPathsNotFound) {
  const auto* entry = mf::find_asset(fixture_manifest().assets, "/assets/app.js");
  ASSERT_NE(entry, nullptr);
  // The recorded size is one too large, then one too small, and last the stored data is cut to
  // three bytes. A wrong size in either direction is an error, so a short or overlong result is
  // never passed on as the file.
  for (auto broken :
       {orvane::ui::EmbeddedAsset{entry->path, entry->stored, entry->plain_size + 1},
        orvane::ui::EmbeddedAsset{entry->path, entry->stored, entry->plain_size - 1},
        orvane::ui::EmbeddedAsset{entry->path, entry->stored.first(3), entry->plain_size}}) {
    auto bytes = mf::decompress_asset(broken);
    ASSERT_FALSE(bytes);
    EXPECT_EQ(bytes.error().message(), "embedded asset /assets/app.js is corrupt");
  }
  auto missing = mf::get_asset(fixture_manifest().assets, "/assets/missing.js");
  ASSERT_FALSE(missing);
  // A path that is absent has its own kind, so callers can tell it from an entry that is damaged.
  EXPECT_EQ(missing.error().kind, mf::AssetError::Kind::not_found);
}

// The path is decoded once and its trailing slashes are dropped, then it is tried as written, with
// ".html" added, and as a folder with an index page. What matches nothing gets the entry document.
// "/100%25.txt" therefore finds "/100%.txt", and "/docs/" finds "/docs/index.html". An encoded
// zero byte stays part of the name and keeps it from matching.
TEST(ServeRequest, ResolvesPathsToTableEntries) {
  struct Case {
    std::string request;
    std::string served;
  };
  const std::vector<Case> cases = {
      {"/", "/index.html"},
      {"", "/index.html"},
      {"//", "/index.html"},
      {"/index.html", "/index.html"},
      {"/no/such/file.js", "/index.html"},
      {"/assets/app.js", "/assets/app.js"},
      {"/assets/app.js/", "/assets/app.js"},
      {"/ASSETS/app.js", "/index.html"},  // exact match, case included
      {"/about", "/about.html"},
      {"/about/", "/about.html"},
      {"/docs", "/docs/index.html"},
      {"/docs/", "/docs/index.html"},
      {"/assets/two%20words.css", "/assets/two words.css"},
      {"/assets%2fapp.js", "/assets/app.js"},
      {"/%61bout", "/about.html"},
      {"/100%25.txt", "/100%.txt"},
      {"/100%.txt", "/100%.txt"},  // a malformed escape stays as written
      {"/%", "/index.html"},
      {"/%4", "/index.html"},
      {"/assets/app.js%00", "/index.html"},
      // Dot segments are not resolved, so they name nothing in the table.
      {"/assets/../about.html", "/index.html"},
      {"/%2e%2e/%2e%2e/etc/passwd", "/index.html"},
      {"/../index.html", "/index.html"},
      {"/./about.html", "/index.html"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.request);
    auto served = mf::serve_request(fixture_manifest(), fixture_plain(), c.request);
    ASSERT_TRUE(served) << served.error().message();
    EXPECT_EQ(served->path, c.served);
    EXPECT_EQ(*served->bytes, read_file(kFixture / c.served.substr(1)));
  }
}

// Every request of a file is answered from one buffer, decompressed by the first of them, even
// when several threads ask at once; a corrupt entry stays an error.
TEST(ServeRequest, AnswersEveryRequestFromOneKeptBuffer) {
  const auto& m = fixture_manifest();
  // A new cache, because the shared one may already hold this file and the threads would then not
  // compete for the first decompression.
  mf::PlainAssets plain(m.assets.files);
  // The slots exist before the threads start and the vector is not resized, so each thread can
  // write its own without a lock.
  std::vector<mf::PlainAssets::Bytes> seen(4);
  {
    // The threads join when this block ends, so the slots are read only after the writes are done.
    std::vector<std::jthread> askers;
    for (auto& slot : seen) {
      askers.emplace_back([&] {
        auto served = mf::serve_request(m, plain, "/assets/app.js");
        if (served) slot = served->bytes;
      });
    }
  }
  ASSERT_NE(seen[0], nullptr);
  EXPECT_EQ(*seen[0], read_file(kFixture / "assets/app.js"));
  // Comparing addresses instead of content is what shows that no request made a second copy.
  for (const auto& bytes : seen) EXPECT_EQ(bytes.get(), seen[0].get());
  auto again = mf::serve_request(m, plain, "/assets/app.js/");
  ASSERT_TRUE(again);
  EXPECT_EQ(again->bytes.get(), seen[0].get());
  auto page = mf::serve_request(m, plain, "/");
  ASSERT_TRUE(page);
  // The buffer belongs to the table entry and not to the request path, so the root and an unknown
  // path share the one of "/index.html".
  EXPECT_EQ(page->bytes.get(), mf::serve_request(m, plain, "/no/such/file.js")->bytes.get());

  // A warm-up leaves the kept bytes as they are, and serves the rest alike.
  plain.warm_up(1024 * 1024);
  EXPECT_EQ(mf::serve_request(m, plain, "/assets/app.js")->bytes.get(), seen[0].get());
  EXPECT_EQ(*mf::serve_request(m, plain, "/about")->bytes, read_file(kFixture / "about.html"));

  const auto* entry = mf::find_asset(m.assets, "/assets/app.js");
  const std::vector<orvane::ui::EmbeddedAsset> broken{
      {entry->path, entry->stored, entry->plain_size + 1}};
  mf::PlainAssets broken_plain(broken);
  // Asked twice, to show that the first failure does not leave something behind that the second
  // request would take for a good result.
  for (int i = 0; i < 2; ++i) {
    auto bytes = broken_plain.get(broken[0]);
    ASSERT_FALSE(bytes);
    EXPECT_EQ(bytes.error().message(), "embedded asset /assets/app.js is corrupt");
  }
}

TEST(ServeRequest, WithoutEntryDocumentUnknownPathsAreNotFound) {
  auto m = mf::build_app_manifest(mf::AssetSet{});
  mf::PlainAssets plain(m.assets.files);
  auto served = mf::serve_request(m, plain, "/anything");
  ASSERT_FALSE(served);
  // The error names the entry document and not "/anything", because the fallback had already
  // replaced the requested path when the lookup failed.
  EXPECT_EQ(served.error().message(), "no embedded asset /index.html");
}

// The policy is built per page: the fixed directives, then the global script hashes, then those of
// the page itself, as "/about" shows with its third hash. Scripts, styles, images and other files
// get no policy at all.
TEST(ServeRequest, PolicyHeaderOnHtmlOnlyWithTheHashesInScriptSrc) {
  const auto& m = fixture_manifest();
  const auto hashes = global_hashes();
  const std::string head =
      "default-src 'self'; img-src 'self' data: https://orvane.com https://*.orvane.com "
      "https://cdn.orvane.com https://*.cdn.orvane.com https://orvane.r2.cloudflarestorage.com "
      "https://*.orvane.r2.cloudflarestorage.com; "
      "style-src 'self' 'unsafe-inline'; script-src 'self' " +
      hashes[0] + " " + hashes[1];
  struct Case {
    std::string request;
    std::string mime;
    std::optional<std::string> policy;
  };
  const std::vector<Case> cases = {
      {"/", "text/html", head},
      {"/about", "text/html", head + " " + mf::csp_script_hash("about();")},
      {"/docs/", "text/html", head},
      {"/assets/app.js", "text/javascript", std::nullopt},
      {"/assets/two%20words.css", "text/css", std::nullopt},
      {"/assets/mark.png", "image/png", std::nullopt},
      {"/assets/empty.bin", "application/octet-stream", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.request);
    auto served = mf::serve_request(m, fixture_plain(), c.request);
    ASSERT_TRUE(served);
    EXPECT_EQ(served->mime_type, c.mime);
    EXPECT_EQ(served->content_security_policy, c.policy);
  }
  // Two quotes, the seven characters of "sha256-" and 44 of base64 for a 32-byte digest make 53.
  EXPECT_EQ(hashes[0].size(), 53u);
}

// The text after the last dot of the final path segment decides, without regard to case, so ".PNG"
// is an image and the dot in "/dotted.dir/README" does not count. Unknown, empty and missing
// extensions fall back to application/octet-stream; "/archive.tar.gz" is judged by "gz" alone.
TEST(MimeType, FollowsTheExtension) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"/index.html", "text/html"},
      {"/assets/index-ChCN764F.js", "text/javascript"},
      {"/assets/index-BgUu-lDA.css", "text/css"},
      {"/assets/figtree-latin-variable-D_ZTVpCC.woff2", "font/woff2"},
      {"/assets/hero-BaJ4HmCc.webp", "image/webp"},
      {"/assets/mark-purple-IEsK1bhV.svg", "image/svg+xml"},
      {"/icon.PNG", "image/png"},
      {"/data.json", "application/json"},
      {"/favicon.ico", "image/x-icon"},
      {"/archive.tar.gz", "application/octet-stream"},
      {"/README", "application/octet-stream"},
      {"/dotted.dir/README", "application/octet-stream"},
      {"/trailing.", "application/octet-stream"},
  };
  for (const auto& [path, type] : cases) EXPECT_EQ(mf::mime_type_for(path), type) << path;
}
