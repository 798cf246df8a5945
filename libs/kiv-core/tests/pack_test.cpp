// Packing judged by zip's own tools: unzip -t, zipinfo, unzip -p with jq, sha256sum, diff -r.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "kiv-core/archive/extraction.hpp"
#include "kiv-core/archive/inspection.hpp"
#include "kiv-core/archive/packing.hpp"
#include "platform/fs/file_io.hpp"
#include "platform/zip/zip_reader.hpp"
#include "platform/zip/zip_writer.hpp"
#include "support/process.hpp"
#include "support/temp_dir.hpp"
#include "support/tree_hash.hpp"

namespace kiv {
namespace {

namespace t = orvane::testing;
namespace fs = std::filesystem;

// Uses EXPECT because gtest's ASSERT macros cannot return from a function with a result; after a
// failure the caller still gets whatever was printed. For a pipeline the exit code is that of its
// last command.
std::string sh(const std::string& script) {
  const auto r = t::run_process({"/bin/sh", "-c", script}, {{"PATH", "/usr/bin:/bin"}});
  EXPECT_EQ(r.exit_code, 0) << script << "\n" << r.err;
  return r.out;
}

// Single quotes keep the shell from splitting or expanding the path. The path itself must hold no
// single quote.
std::string q(const fs::path& p) {
  // Appended rather than `"'" + …`, which GCC 12's -Wrestrict misreads in optimized builds.
  std::string quoted = p.string();
  quoted.insert(quoted.begin(), '\'');
  quoted.push_back('\'');
  return quoted;
}

// A package with .meta files everywhere, things that are never archived, an empty folder and an
// earlier zip in its own dist folder.
void make_package(const fs::path& root, std::string_view manifest) {
  const std::vector<std::pair<std::string, std::string>> files = {
      {"package.json", std::string(manifest)},
      {"package.json.meta", "guid: 1\n"},
      {"Runtime.meta", "guid: 2\n"},
      {"Runtime/a.cs", "class A {}\n"},
      {"Runtime/a.cs.meta", "guid: 3\n"},
      {"B.txt", std::string(100'000, 'b')},
      {"B.txt.meta", "guid: 4\n"},
      {".gitkeep", ""},
      {".git/config", "[core]\n"},
      {".DS_Store", "x"},
      {"Runtime/Thumbs.db", "x"},
      {"dist/com.test.pack_1.0.0.zip", "an earlier zip"},
  };
  for (const auto& [name, bytes] : files) {
    // Parents are made first, as the list names files in folders that do not exist yet.
    fs::create_directories((root / name).parent_path());
    t::write_file(root / name, bytes);
  }
  // Folders without files get no entry in the zip, which is why the round trip below leaves Empty
  // out of its diff.
  fs::create_directories(root / "Empty" / "Deeper");
}

// A macro, because only adjacent literals can be joined into one constant. It ends in a comma, so
// whatever follows must add at least one more member.
#define KIV_PACK_FIELDS                                                                         \
  R"("name": "com.test.pack", "version": "1.0.0", "displayName": "Pack", "description": "d", )" \
  R"("unity": "2022.3", "author": {"name": "A"}, "license": "MIT", )"
// The two members added here are the ones packing changes: vpmDependencies is renamed and
// zipSHA256 dropped, each with a warning.
constexpr std::string_view kLegacyManifest =
    "{" KIV_PACK_FIELDS R"("vpmDependencies": {"com.dep": "^1.0.0"}, "zipSHA256": "0000"})";
constexpr std::string_view kCleanManifest =
    "{" KIV_PACK_FIELDS R"("kivDependencies": {"com.dep": "^1.0.0"}})";

TEST(Packing, ReproducibleZipThatZipsOwnToolsAccept) {
  t::TempDir dir;
  const auto pkg = dir / "pkg";
  make_package(pkg, kLegacyManifest);
  const auto dist = pkg / "dist";
  const auto first = pack_package(pkg, dist);
  ASSERT_TRUE(first) << first.error().message();
  // Read before the second run, which packs the same package into the same folder and may replace
  // the file.
  const auto first_bytes = t::read_file(first->path);
  // The output folder lies inside the package and now holds the first zip. Equal bytes show that
  // neither that zip nor the time of packing finds its way into the result.
  const auto second = pack_package(pkg, dist);
  ASSERT_TRUE(second) << second.error().message();
  EXPECT_EQ(t::read_file(second->path), first_bytes);
  EXPECT_EQ(second->zip_sha256, first->zip_sha256);
  EXPECT_EQ(first->path, dist / "com.test.pack_1.0.0.zip");
  EXPECT_EQ(first->size, first_bytes.size());

  sh("unzip -tqq " + q(first->path));
  // Entries come in byte order of their full paths: upper case before lower case, and Runtime.meta
  // before Runtime/a.cs because '.' (0x2E) sorts before '/' (0x2F).
  EXPECT_EQ(sh("zipinfo -1 " + q(first->path)),
            ".gitkeep\nB.txt\nB.txt.meta\nRuntime.meta\nRuntime/a.cs\nRuntime/a.cs.meta\n"
            "package.json\npackage.json.meta\n");
  const auto listing = sh("zipinfo -l " + q(first->path) + " | sed -n '3,10p'");
  for (std::size_t at = 0; at < listing.size();) {
    const auto line = listing.substr(at, listing.find('\n', at) - at);
    at += line.size() + 1;
    EXPECT_TRUE(line.starts_with("-rw-r--r--")) << line;
    // The earliest date a zip's DOS time field can hold. With a fixed date and mode, the bytes do
    // not depend on when or how the files were created.
    EXPECT_NE(line.find("80-Jan-01 00:00"), std::string::npos) << line;
  }
  EXPECT_EQ(t::sha256sum(first->path), first->zip_sha256);
  EXPECT_EQ(sh("unzip -p " + q(first->path) +
               " package.json | jq -c '[.kivDependencies, has(\"vpmDependencies\"), "
               "has(\"zipSHA256\"), .name]'"),
            R"([{"com.dep":"^1.0.0"},false,false,"com.test.pack"])"
            "\n");
  // The reported text must be the manifest as archived, after the rename, not the one on disk.
  EXPECT_EQ(first->manifest_text, sh("unzip -p " + q(first->path) + " package.json"));
  std::vector<ReasonCode> codes;
  for (const auto& w : first->warnings) codes.push_back(w.code);
  EXPECT_EQ(codes, (std::vector{ReasonCode::vpm_dependencies, ReasonCode::registry_field}));
  // No working file may stay beside the finished zip.
  for (const auto& e : fs::directory_iterator(dist)) {
    EXPECT_FALSE(e.path().filename().string().starts_with(".kiv-pack-")) << e.path();
  }
}

TEST(Packing, RoundTripsThroughInspectionAndExtraction) {
  t::TempDir dir;
  const auto pkg = dir / "pkg";
  make_package(pkg, kCleanManifest);
  // The earlier zip is never archived, so leaving dist in place would make the diff at the end
  // report it.
  fs::remove_all(pkg / "dist");
  const auto packed = pack_package(pkg, dir / "out");
  ASSERT_TRUE(packed) << packed.error().message();
  // With nothing to rename or drop, the manifest is kept byte for byte, spacing included.
  EXPECT_EQ(packed->manifest_text, kCleanManifest);
  EXPECT_TRUE(packed->warnings.empty());
  const auto inspection =
      inspect_package_zip(packed->path, std::pair("com.test.pack", "1.0.0"), true);
  ASSERT_TRUE(inspection);
  EXPECT_TRUE(inspection->reasons.empty());
  EXPECT_TRUE(inspection->warnings.empty());
  ASSERT_TRUE(extract_package_zip(packed->path, dir / "extracted"));
  // diff exits with 1 on any difference, which sh turns into a failure. The exclusions are the
  // things packing leaves out.
  sh("diff -r -x .git -x .DS_Store -x Thumbs.db -x Empty " + q(pkg) + " " + q(dir / "extracted"));
}

TEST(Packing, RefusesLinksAndSpecialFilesLeavingNothing) {
  struct Case {
    const char* what;
    std::function<void(const fs::path&)> make;
    std::string message;  // with {} for the entry's path
  };
  const std::vector<Case> cases = {
      {"symlink", [](const fs::path& p) { fs::create_symlink("/etc/passwd", p); },
       " is a symlink; archives may not contain links"},
      {"fifo", [](const fs::path& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0644), 0); },
       " is not a regular file; archives may hold only files and folders"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    t::TempDir dir;
    const auto pkg = dir / "pkg";
    make_package(pkg, kCleanManifest);
    const auto odd = pkg / "Runtime" / "odd";
    // A failed ASSERT inside make leaves only that lambda, not the test.
    c.make(odd);
    const auto got = pack_package(pkg, dir / "out");
    ASSERT_FALSE(got);
    // The message is the full path of the offending entry followed by the case's text.
    EXPECT_EQ(got.error().message(), odd.string() + c.message);
    // is_empty throws for a missing path, so this also shows that the output folder had been
    // created before the entry was refused.
    EXPECT_TRUE(fs::is_empty(dir / "out"));
  }
}

TEST(Packing, InvalidManifestWritesNothing) {
  t::TempDir dir;
  make_package(dir / "pkg", R"({"name": "Not Valid", "version": "1"})");
  const auto got = pack_package(dir / "pkg", dir / "out");
  ASSERT_FALSE(got);
  EXPECT_TRUE(got.error().is<KivError::Invalid>());
  EXPECT_EQ(got.error().as<KivError::Invalid>().what, (dir / "pkg" / "package.json").string());
  // Unlike a refused entry, a bad manifest is found before the output folder is created.
  EXPECT_FALSE(fs::exists(dir / "out"));
}

}  // namespace
}  // namespace kiv

namespace kiv {
namespace {

// More entries than the classic end record can count: the writer adds the ZIP64 end records,
// which Python's zipfile, unzip and our own reader all follow.
TEST(ZipWriting, Zip64EntryCountReadsEverywhere) {
  namespace pz = orvane::platform::zip;
  t::TempDir dir;
  const auto path = dir / "many.zip";
  // The classic end record counts entries in 16 bits, up to 65535.
  constexpr int kEntries = 70'000;
  {
    auto writer = pz::ZipWriter::over(
        orvane::platform::fs::open_file(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
    for (int i = 0; i < kEntries; ++i) {
      const auto name = "e/" + std::to_string(i);
      // The size is declared before the data is written. Each entry holds its own name, so reading
      // e/69999 back must print e/69999.
      ASSERT_TRUE(writer.start_entry(name, name.size()));
      ASSERT_TRUE(writer.write(std::span<const char>(name.data(), name.size())));
    }
    ASSERT_TRUE(writer.finish());
  }
  // testzip returns None only when every entry's checksum holds; the last entry is then read by
  // name.
  EXPECT_EQ(
      sh("/usr/bin/python3 -c 'import sys, zipfile; z = zipfile.ZipFile(sys.argv[1]); "
         "assert z.testzip() is None; print(len(z.namelist()), z.read(\"e/69999\").decode())' " +
         q(path)),
      "70000 e/69999\n");
  // The trailing echo makes the script itself succeed, so unzip's own status is judged from the
  // printed rc.
  EXPECT_NE(sh("unzip -tqq " + q(path) + "; echo rc=$?").find("rc=0"), std::string::npos);
  auto reader = pz::ZipReader::open(orvane::platform::fs::open_file(path, O_RDONLY | O_CLOEXEC));
  ASSERT_TRUE(reader);
  EXPECT_EQ(reader->entries().size(), static_cast<std::size_t>(kEntries));
}

}  // namespace
}  // namespace kiv
