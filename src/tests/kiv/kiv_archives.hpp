#pragma once

// Package archives on the fake repository for the project-operation tests: each package is
// packed by our zip writer from its package.json and files and listed with its real digest and
// size (or a wrong digest, for a corrupt download), and projects are judged by tree hashes.
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "fakes/fake_kiv_registry.hpp"
#include "kiv-core/archive/packing.hpp"
#include "platform/hash/sha256.hpp"
#include "support/process.hpp"
#include "support/temp_dir.hpp"
#include "support/tree_hash.hpp"

namespace orvane::testing {

struct ArchivedPackage {
  ArchivedPackage(std::string n, std::string v, std::string m = "",
                  std::map<std::string, std::string> f = {}, bool wrong = false,
                  std::string p = R"({"id": "p1", "handle": "acme", "verified": true})")
      : name(std::move(n)),
        version(std::move(v)),
        members(std::move(m)),
        files(std::move(f)),
        wrong_digest(wrong),
        publisher(std::move(p)) {}
  std::string name;
  std::string version;
  // More package.json members (raw JSON, each followed by ","), also listed.
  std::string members;
  std::map<std::string, std::string> files;
  bool wrong_digest;
  std::string publisher;
};

// Packs the packages into the fake's root and writes the listing document `listing` there
// (a path such as "kiv.json" or "third/index.json").
inline void publish_archives(const FakeKivRegistry& fake, const std::string& listing,
                             const std::vector<ArchivedPackage>& packages) {
  namespace fs = std::filesystem;
  std::map<std::string, std::string> by_name;
  std::vector<std::string> order;
  for (const auto& p : packages) {
    const fs::path src = fake.root() / "src" / (p.name + "-" + p.version);
    fs::remove_all(src);
    write_file(src / "package.json", fmt::format(R"({{{} "name": "{}", "version": "{}"}})",
                                                 p.members, p.name, p.version));
    write_file(src / "package.json.meta", "guid: 0\n");
    // Every file and folder gets the .meta Unity gives it.
    for (const auto& [rel, bytes] : p.files) {
      write_file(src / rel, bytes);
      for (fs::path part = rel; !part.empty(); part = part.parent_path())
        write_file(src / (part.string() + ".meta"), "guid: 1\n");
    }
    const std::string zip_name = fmt::format("zips/{}_{}.zip", p.name, p.version);
    fs::create_directories(fake.root() / "zips");
    EXPECT_TRUE(::kiv::write_package_zip(
        src, fake.root() / zip_name, [](auto) { return true; }, std::nullopt));
    const std::string bytes = read_file(fake.root() / zip_name);
    const std::string digest = p.wrong_digest
                                   ? std::string(64, '0')
                                   : platform::hash::to_hex(platform::hash::Sha256::hash(bytes));
    if (!by_name.contains(p.name)) order.push_back(p.name);
    auto& entries = by_name[p.name];
    if (!entries.empty()) entries += ",";
    entries += fmt::format(
        R"("{1}": {{{2} "name": "{0}", "version": "{1}", "url": "{3}", "zipSHA256": "{4}", "size": {5}, "publisher": {6}}})",
        p.name, p.version, p.members, fake.url("/" + zip_name), digest, bytes.size(), p.publisher);
  }
  std::string body;
  for (const auto& name : order) {
    if (!body.empty()) body += ",";
    body += fmt::format(R"("{}": {{"versions": {{{}}}}})", name, by_name[name]);
  }
  write_file(fake.root() / listing,
             fmt::format(R"({{"name": "{}", "packages": {{{}}}}})", listing, body));
}

// Bytes that do not compress, so that an archive is as large as the test asks.
inline std::string noise(std::size_t n, unsigned seed = 1) {
  std::string out(n, '\0');
  std::uint64_t x = seed * 2654435761u + 1;
  for (auto& c : out) {
    x = x * 6364136223846793005ULL + 1442695040888963407ULL;
    c = static_cast<char>(x >> 56);
  }
  return out;
}

}  // namespace orvane::testing
