#pragma once

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace orvane::testing {
class FakeKivRegistry;
}

// The sandbox's package registry: the fake package repository serving a built-in listing with a
// few packages and the two Pellix templates, and a second, third-party repository for a user to
// add. Every archive is packed for real, so installs check their SHA-256 as they would anywhere.
//
//   root/kiv.json                  the built-in listing (the registry URL's "/kiv.json")
//   root/friends/index.json        the third-party listing
//   root/archives/{name}-{version}.zip
namespace orvane::sandbox {

struct ShelfPackage {
  std::string name;
  std::string version;
  std::string display_name;
  std::string description;
  bool is_template = false;
  // Name and range of each dependency.
  std::vector<std::pair<std::string, std::string>> dependencies = {};
};

class PackageShelf {
 public:
  // Packs the archives under `root`, writes both listings and starts serving; throws
  // std::runtime_error when it cannot.
  explicit PackageShelf(const std::filesystem::path& root, int port = 0);
  PackageShelf(const PackageShelf&) = delete;
  PackageShelf& operator=(const PackageShelf&) = delete;
  ~PackageShelf();

  // What the launcher's registry setting points at.
  std::string registry_url() const;
  // The listing URL of the third-party repository.
  std::string third_party_url() const;

  // The repository itself, for a test that scripts its answers (a slow archive, say).
  testing::FakeKivRegistry& repository();

  static const std::vector<ShelfPackage>& built_in();
  static const std::vector<ShelfPackage>& third_party();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace orvane::sandbox
