/*
 * Pins the values built into the application manifest: windows, identity, plugin settings and
 * icon, along with the version parser and the window-fitting rule that go with them. Most manifest
 * tests read one shared instance built from the embedded assets. The updater key is checked by
 * decoding it in two layers, which is why a small base64 helper stands at the top.
 */
#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <string>

#include "manifest/app_manifest.hpp"
#include "manifest/semantic_version.hpp"
#include "manifest/window_fit.hpp"
#include "platform/json/serialize.hpp"

namespace mf = orvane::manifest;

namespace {

// The manifest is built on the first call and shared afterwards, so tests must treat it as
// read-only. The reference stays valid until the program's static objects are destroyed.
const mf::AppManifest& manifest() {
  static const mf::AppManifest m = mf::build_app_manifest(mf::embedded_asset_set({}));
  return m;
}

std::string base64_decode(const std::string& text) {
  // Four characters of base64 stand for three bytes, so 56 characters need a buffer of 42. Padding
  // makes the true length shorter, which is corrected below.
  std::string out(text.size() / 4 * 3, '\0');
  const int n = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                reinterpret_cast<const unsigned char*>(text.data()),
                                static_cast<int>(text.size()));
  // A negative count means malformed input. The empty result then fails the callers' checks on
  // content instead of passing on half-decoded bytes.
  if (n < 0) return {};
  out.resize(static_cast<std::size_t>(n));
  // EVP_DecodeBlock keeps the bytes that padding stands for.
  for (auto it = text.rbegin(); it != text.rend() && *it == '='; ++it) out.pop_back();
  return out;
}

}  // namespace

TEST(AppManifest, OneUndecoratedCentredMainWindow) {
  const auto& m = manifest();
  // Both this and the null check below are fatal, because the rest of the test dereferences the
  // window.
  ASSERT_EQ(m.windows.size(), 1u);
  const mf::WindowSpec* w = m.window("main");
  ASSERT_NE(w, nullptr);
  EXPECT_EQ(w->page, "index.html");
  EXPECT_EQ(w->title, "Orvane Launcher");
  EXPECT_EQ(w->width, 1280);
  EXPECT_EQ(w->height, 800);
  EXPECT_EQ(w->min_width, 1100);
  EXPECT_EQ(w->min_height, 720);
  EXPECT_FALSE(w->max_width || w->max_height);
  EXPECT_TRUE(w->centered);
  EXPECT_FALSE(w->decorations);
  EXPECT_TRUE(w->visible);
}

// Each axis is limited on its own, and the minimum size shrinks with the area, since a minimum
// larger than the screen would defeat the fit. On 1280x693 the height drops from 800 to 693 and
// its minimum from 720 to 693, while the width is untouched. An area of 0x0 means unknown and
// changes nothing.
TEST(AppManifest, TheWindowFitsTheWorkAreaOfItsMonitor) {
  const mf::WindowSpec& w = *manifest().window("main");
  struct Case {
    const char* screen;
    int area_width, area_height;
    mf::WindowFit fit;
  };
  for (const Case& c : {
           Case{"1920x1080 less a panel", 1920, 1053, {1280, 800, 1100, 720}},
           Case{"a laptop at 150 %, less a panel", 1280, 693, {1280, 693, 1100, 693}},
           Case{"800x600", 800, 600, {800, 600, 800, 600}},
           Case{"narrow but tall", 1024, 1400, {1024, 800, 1024, 720}},
           Case{"not known", 0, 0, {1280, 800, 1100, 720}},
       }) {
    const mf::WindowFit got = mf::fit_to_work_area(w, c.area_width, c.area_height);
    EXPECT_EQ(got.width, c.fit.width) << c.screen;
    EXPECT_EQ(got.height, c.fit.height) << c.screen;
    EXPECT_EQ(got.min_width, c.fit.min_width) << c.screen;
    EXPECT_EQ(got.min_height, c.fit.min_height) << c.screen;
  }
}

TEST(AppManifest, IdentityAndVersion) {
  const auto& m = manifest();
  EXPECT_EQ(m.product_name, "Orvane Launcher");
  EXPECT_EQ(m.identifier, "com.orvane.launcher");
  EXPECT_EQ(m.version, "0.6.37");
  EXPECT_EQ(m.package.version, (mf::SemanticVersion{0, 6, 37, "", ""}));
  // The version exists both as text and in parsed form, and this keeps the two from drifting
  // apart.
  EXPECT_EQ(m.package.version.to_string(), m.version);
  EXPECT_EQ(m.package.package_name, "orvane-launcher");
}

TEST(AppManifest, PluginConfiguration) {
  const auto& m = manifest();
  const auto* updater = m.plugins.find("updater");
  ASSERT_NE(updater, nullptr);
  const auto* key = updater->find("pubkey");
  ASSERT_NE(key, nullptr);
  // Comparing the whole serialized text also catches added, missing or reordered settings. The key
  // is spliced in from the manifest itself, so this check says nothing about its value; its shape
  // is tested below.
  EXPECT_EQ(orvane::platform::json::to_compact(m.plugins),
            R"({"cli":{"args":[]},"deep-link":{"desktop":{"schemes":["ov-launcher"]}},)"
            R"("updater":{"endpoints":["https://launcher.cdn.orvane.com/client/latest.json"],)"
            R"("pubkey":")" +
                key->as_string() + R"(","windows":{"installMode":"passive"}}})");

  // The key is a minisign public-key file: a comment line, then the Ed25519 key record
  // ("Ed", 8-byte key id, 32-byte key) in base64.
  EXPECT_EQ(key->as_string().size(), 152u);
  const std::string file = base64_decode(key->as_string());
  const auto newline = file.find('\n');
  ASSERT_NE(newline, std::string::npos);
  EXPECT_TRUE(file.starts_with("untrusted comment: "));
  ASSERT_TRUE(file.ends_with("\n"));
  // The length leaves out the first line with its newline and the closing newline. With a newline
  // at 10 in 20 bytes, it takes 8 bytes from position 11 and stops before the last one.
  const std::string record = base64_decode(file.substr(newline + 1, file.size() - newline - 2));
  EXPECT_EQ(record.size(), 42u);
  EXPECT_TRUE(record.starts_with("Ed"));
}

TEST(AppManifest, DefaultWindowIconIsA32PixelMark) {
  const auto& icon = manifest().default_window_icon;
  ASSERT_EQ(icon.width, 32u);
  ASSERT_EQ(icon.height, 32u);
  // 32 x 32 pixels at 4 bytes each. The check is fatal because the lookup below indexes without
  // bounds checks.
  ASSERT_EQ(icon.rgba.size(), 4096u);
  // Rows are stored top to bottom with four bytes per pixel in the order red, green, blue, alpha,
  // so pixel (16, 2) starts at (2 * 32 + 16) * 4 = 320.
  auto pixel = [&](int x, int y) { return &icon.rgba[static_cast<std::size_t>(y * 32 + x) * 4]; };
  EXPECT_EQ(pixel(0, 0)[3], 0);                   // rounded corner
  EXPECT_EQ(pixel(16, 2)[3], 255);                // tile
  EXPECT_GT(pixel(16, 16)[2], pixel(16, 16)[1]);  // purple inside the ring
  EXPECT_EQ(pixel(16, 9)[0], 255);                // the white ring
}

TEST(SemanticVersion, ParsesStrictly) {
  auto full = mf::parse_semantic_version("1.2.3-rc.1+build.5");
  ASSERT_TRUE(full);
  EXPECT_EQ(*full, (mf::SemanticVersion{1, 2, 3, "rc.1", "build.5"}));
  // Each text breaks one rule, such as a missing part, a leading zero, a fourth number, an empty
  // suffix or identifier, a "v" prefix or a letter in place of a number.
  for (const char* bad :
       {"", "1", "1.2", "01.2.3", "1.2.3.4", "1.2.3-", "1.2.3-a..b", "v1.2.3", "1.2.3+", "1.2.x"}) {
    EXPECT_FALSE(mf::parse_semantic_version(bad)) << bad;
  }
}
