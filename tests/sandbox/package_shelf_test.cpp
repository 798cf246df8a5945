// The sandbox's package registry: both listings read cleanly through the package manager's own
// reader, and every archive they name is served with the SHA-256 they state, as sha256sum sees it.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "kiv-core/repo/listing.hpp"
#include "sandbox/package_shelf.hpp"
#include "support/temp_dir.hpp"
#include "support/tree_hash.hpp"

namespace {

TEST(PackageShelf, ServesTwoListingsWhoseArchivesMatchTheirHashes) {
  // Declared before the shelf, so it is destroyed after it and the folder outlives the registry
  // using it.
  orvane::testing::TempDir dir;
  orvane::sandbox::PackageShelf shelf(dir.path());
  struct Case {
    std::string file;
    std::string url_prefix;
    std::vector<std::string> names;
  } cases[] = {
      {"kiv.json",
       shelf.registry_url() + "/archives/",
       {"com.pellix.base", "com.pellix.sdk", "com.pellix.port.exporter",
        "com.pellix.template.avatar", "com.pellix.template.world"}},
      {"friends/index.json", shelf.registry_url() + "/archives/", {"com.friends.toolkit"}},
  };
  EXPECT_EQ(shelf.third_party_url(), shelf.registry_url() + "/friends/index.json");
  for (const auto& c : cases) {
    // Read from disk, not fetched from the registry, so what is tested is the written listing and
    // archives.
    auto listing = kiv::parse_listing(orvane::testing::read_file(dir.path() / c.file));
    ASSERT_TRUE(listing) << c.file << ": " << listing.error().message();
    EXPECT_EQ(listing->warnings, std::vector<std::string>{}) << c.file;
    std::vector<std::string> names;
    for (const auto& [name, versions] : listing->packages) {
      names.push_back(name);
      for (const auto& [version, listed] : versions) {
        const auto details = listed->details();
        // Must hold before the next line, which cuts the prefix off by length alone: what follows
        // "/archives/" is the file name, such as com.pellix.base-1.0.0.zip.
        ASSERT_TRUE(details.url.starts_with(c.url_prefix)) << details.url;
        const auto file = dir.path() / "archives" / details.url.substr(c.url_prefix.size());
        EXPECT_EQ(orvane::testing::sha256sum(file), details.zip_sha256) << name << " " << version;
      }
    }
    // Compares order as well as content, so a package added to or moved in the shelf's tables
    // needs the same change in `cases`. A name counts once however many versions it has, as
    // com.pellix.sdk does with two.
    EXPECT_EQ(names, c.names) << c.file;
  }
}

}  // namespace
