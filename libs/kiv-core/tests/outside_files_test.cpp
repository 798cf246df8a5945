#include <gtest/gtest.h>

#include <fmt/format.h>

#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "kiv-core/accelerator/accelerator_config.hpp"
#include "kiv-core/accelerator/editor_settings.hpp"
#include "kiv-core/fs/read_text.hpp"
#include "kiv-core/install/legacy_removal.hpp"
#include "kiv-core/project/editor_version.hpp"
#include "kiv-core/project/embedded_packages.hpp"
#include "kiv-core/project/project_manifest.hpp"
#include "kiv-core/project/upm_manifest.hpp"
#include "kiv-core/project/vpm_manifest.hpp"
#include "kiv-core/repo/config.hpp"
#include "kiv-core/repo/listing_cache.hpp"
#include "kiv-core/unity/unity_editors.hpp"
#include "support/process_memory.hpp"
#include "support/temp_dir.hpp"

namespace kiv {
namespace {

namespace fs = std::filesystem;
using orvane::testing::TempDir;
using orvane::testing::write_file;

constexpr std::uint64_t kSparseSize = std::uint64_t{64} << 30;

// What a reader made of the file: "read", "skipped" for one that passes over files it cannot
// use, or the error's message.
using Reader = std::function<std::string(const fs::path& root)>;

template <class T>
std::string outcome(const std::expected<T, KivError>& got) {
  return got ? "read" : got.error().message();
}

// Every file of outside origin that the package manager reads whole, with a small valid content.
// `padded` rows are also read padded with white space to one byte over the cap, `sparse` ones
// as a sparse file of 64 GiB.
struct Case {
  std::string file;
  std::string content;
  std::uint64_t cap;
  std::string cap_text;
  Reader read;
  bool padded = true;
  bool sparse = true;
  // A JSON file read whole: also read as 4 MB of small values.
  bool values = false;
};

std::vector<Case> cases() {
  const std::uint64_t definition = std::uint64_t{4} << 20;
  return {
      {"Packages/kiv-manifest.json", "{}", definition, "4.00 MiB",
       [](const fs::path& root) { return outcome(load_project_manifest({root})); }, true, true,
       true},
      {"Packages/manifest.json", "{}", definition, "4.00 MiB",
       [](const fs::path& root) { return outcome(load_upm_manifest({root})); }, true, true, true},
      {"Packages/vpm-manifest.json", "{}", definition, "4.00 MiB",
       [](const fs::path& root) { return outcome(migrate_vpm_manifest({root})); }, true, true,
       true},
      {"ProjectSettings/ProjectVersion.txt", "m_EditorVersion: 6000.5.9f1\n", definition,
       "4.00 MiB", [](const fs::path& root) { return outcome(read_editor_version({root})); }},
      {"Packages/com.acme.a/package.json", R"({"name":"com.acme.a","version":"1.0.0"})", definition,
       "4.00 MiB",
       [](const fs::path& root) {
         return scan_embedded_packages({root}).find("com.acme.a") ? "read" : "skipped";
       },
       true, true, true},
      {"ProjectSettings/EditorSettings.asset", "EditorSettings:\n  m_CacheServerMode: 0\n",
       definition, "4.00 MiB",
       [](const fs::path& root) { return outcome(accelerator::read_editor_settings_text(root)); }},
      {"unity-accelerator.cfg", "{}", definition, "4.00 MiB",
       [](const fs::path& root) { return outcome(accelerator::read_accelerator_config(root)); },
       true, true, true},
      {"editors-v2.json", "{}", definition, "4.00 MiB",
       [](const fs::path& root) {
         return read_json_file(root, "editors-v2.json") ? "read" : "skipped";
       },
       true, false, true},
      {"Assets/thing.meta", "guid: 0123abcd\n", definition, "4.00 MiB",
       [](const fs::path& root) {
         return find_by_meta_guid(root / "Assets", "0123abcd") ? "read" : "skipped";
       },
       true, false},
      {"config.json", "{}", std::uint64_t{16} << 20, "16.0 MiB",
       [](const fs::path& root) { return outcome(load_config(root)); }, true, false, true},
      {"cache/listings/entry.json",
       R"({"url":"https://example.invalid/l.json","etag":null,"fetchedAt":"2026-01-01T00:00:00Z","body":"{}"})",
       std::uint64_t{513} << 20, "513.0 MiB",
       [](const fs::path& root) {
         return read_cache_file(root / "cache/listings/entry.json") ? "read" : "skipped";
       },
       false, true},
  };
}

TEST(kivOutsideFiles, FilesOverTheirCapAreRefusedByTheirSize) {
  for (const auto& c : cases()) {
    TempDir dir;
    const fs::path file = dir / c.file;
    write_file(file, c.content);
    ASSERT_EQ(c.read(dir.path()), "read") << c.file;
    const auto refused = [&](std::uint64_t size, std::string_view how) {
      const std::string got = c.read(dir.path());
      EXPECT_NE(got, "read") << c.file << how;
      if (got == "skipped") return;
      EXPECT_EQ(got, fmt::format("{}: the file is {} bytes, more than the {} allowed",
                                 file.string(), size, c.cap_text))
          << c.file << how;
    };
    if (c.padded) {
      write_file(file, c.content + std::string(c.cap + 1 - c.content.size(), ' '));
      refused(c.cap + 1, " one byte over its cap");
    }
    if (c.sparse) {
      write_file(file, "");
      fs::resize_file(file, kSparseSize);
      refused(kSparseSize, " of 64 GiB");
    }
  }
}

// Each JSON file read whole, as 4 MB of small values (far within its cap) in a member its reader
// does not know: refused, by the message of the parse's budget where the reader tells its error,
// and read within a few MiB, where a tree of the values would take some 220.
TEST(kivOutsideFiles, FilesOfManySmallValuesAreRefusedWithinBoundedMemory) {
  constexpr std::size_t kPeakBound = std::size_t{64} << 20;
  for (const auto& c : cases()) {
    if (!c.values) continue;
    TempDir dir;
    const fs::path file = dir / c.file;
    {
      std::string text = c.content.substr(0, c.content.size() - 1);
      text += text.size() > 1 ? R"(,"pad":[0)" : R"("pad":[0)";
      while (text.size() < 4'000'000) text += ",0";
      write_file(file, text + "]}");
    }
    ASSERT_TRUE(orvane::testing::reset_peak());
    const std::size_t before = orvane::testing::status_kib("VmRSS:") * std::size_t{1024};
    const std::string got = c.read(dir.path());
    const std::size_t peak = orvane::testing::status_kib("VmHWM:") * std::size_t{1024};
    EXPECT_NE(got, "read") << c.file;
    if (got != "skipped") {
      EXPECT_NE(got.find("the document holds more than the 65536 values allowed"),
                std::string::npos)
          << c.file << ": " << got;
    }
    EXPECT_LT(peak, before + kPeakBound)
        << c.file << ": peak " << (peak >> 20) << " MiB, before " << (before >> 20) << " MiB";
  }
}

TEST(kivOutsideFiles, ReadTextFileTakesExactlyItsCap) {
  TempDir dir;
  write_file(dir / "f", std::string(kMaxDefinitionFileBytes, 'x'));
  const auto got = read_text_file(dir / "f", kMaxDefinitionFileBytes);
  ASSERT_TRUE(got) << got.error().message();
  EXPECT_EQ(got->size(), kMaxDefinitionFileBytes);
  const auto over = read_text_file(dir / "f", kMaxDefinitionFileBytes - 1);
  ASSERT_FALSE(over);
  EXPECT_TRUE(over.error().is<KivError::Io>());
}

}  // namespace
}  // namespace kiv
