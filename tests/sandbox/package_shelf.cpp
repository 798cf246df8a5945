/*
 * Turns two fixed tables of packages into zip archives and two JSON listings on disk, which the
 * fake registry serves. The constructor starts the registry first, since each archive URL is built
 * on its base URL. `listing` then sends each package through `pack`, which returns a version entry
 * holding the hash of the archive it has just made. The manifest inside an archive and its listing
 * entry both come from `package_json`, so their shared fields agree. Failures leave the
 * constructor as exceptions.
 */
#include "sandbox/package_shelf.hpp"

#include <algorithm>
#include <fstream>
#include <functional>
#include <optional>
#include <stdexcept>

#include <fmt/format.h>

#include "fakes/fake_kiv_registry.hpp"
#include "kiv-core/archive/packing.hpp"
#include "platform/json/serialize.hpp"
#include "platform/json/value.hpp"

namespace orvane::sandbox {

namespace fs = std::filesystem;
namespace json = platform::json;

namespace {

// The first six characters, "2022.3", become the `unity` field of a manifest, and the whole string
// goes into a template's ProjectVersion.txt. A version whose major and minor part has another
// length needs the cut in `package_json` changed too.
constexpr std::string_view kUnity = "2022.3.22f1";

void write(const fs::path& file, const std::string& bytes) {
  fs::create_directories(file.parent_path());
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  out << bytes;
  // A failed open also leaves the stream in a failed state, so this one check covers both the open
  // and the output.
  if (!out) throw std::runtime_error("cannot write " + file.string());
}

json::Value package_json(const ShelfPackage& p) {
  json::Value m = json::Value::object();
  m.set("name", p.name);
  m.set("version", p.version);
  m.set("displayName", p.display_name);
  m.set("description", p.description);
  m.set("unity", std::string(kUnity.substr(0, 6)));
  json::Value author = json::Value::object();
  author.set("name", std::string("Orvane sandbox"));
  m.set("author", std::move(author));
  m.set("license", std::string("MIT"));
  if (p.is_template) {
    m.set("kivType", std::string("template"));
    m.set("type", std::string("template"));
  }
  if (!p.dependencies.empty()) {
    json::Value deps = json::Value::object();
    for (const auto& [name, range] : p.dependencies) deps.set(name, range);
    m.set("kivDependencies", std::move(deps));
  }
  return m;
}

// Unity keeps a .meta beside every file and folder of a package; the archive check asks for them.
void add_meta_files(const fs::path& top) {
  // The paths are collected before anything is written: each .meta lands in the tree being walked,
  // and a live iterator could visit it and produce a .meta.meta.
  std::vector<fs::path> entries;
  for (const auto& e : fs::recursive_directory_iterator(top)) entries.push_back(e.path());
  for (const auto& entry : entries) {
    // Hashing the path relative to `top` keeps the guid independent of where the sandbox folder
    // lies. The second half is derived from the first, so only the path decides the guid.
    const std::string rel = entry.lexically_relative(top).generic_string();
    const auto h = std::hash<std::string>{}(rel);
    // The suffix is appended to the full path, so the folder Runtime gets Runtime.meta beside it,
    // not a file inside it.
    write(entry.string() + ".meta", fmt::format("fileFormatVersion: 2\nguid: {:016x}{:016x}\n", h,
                                                h ^ 0x5a5a5a5a5a5a5a5aULL));
  }
}

// A package folder (or, for a template, a small project) packed into the archives folder; gives
// the listing's version entry.
json::Value pack(const fs::path& root, const ShelfPackage& p, const std::string& base_url) {
  const fs::path work = root / "sources" / fmt::format("{}-{}", p.name, p.version);
  // Clears what an interrupted run may have left in a reused folder, so that no stale file ends up
  // in the archive.
  fs::remove_all(work);
  write(work / "package.json", json::to_pretty(package_json(p)));
  if (p.is_template) {
    write(work / "ProjectSettings" / "ProjectVersion.txt",
          fmt::format("m_EditorVersion: {}\nm_EditorVersionWithRevision: {} (b0a1c2d3e4f5)\n",
                      kUnity, kUnity));
    write(work / "Assets" / "Scenes" / "Main.unity", "%YAML 1.1\n");
  } else {
    write(work / "Runtime" / "README.md",
          fmt::format("# {}\n\n{}\n", p.display_name, p.description));
  }
  add_meta_files(work);
  const fs::path archives = root / "archives";
  fs::create_directories(archives);
  auto packed = ::kiv::pack_package(work, archives);
  if (!packed)
    throw std::runtime_error(fmt::format("cannot pack {}: {}", p.name, packed.error().message()));
  const std::string file = fmt::format("{}-{}.zip", p.name, p.version);
  // The listing's URL relies on this name, for example com.pellix.sdk-3.1.0.zip, whatever name the
  // packer chose. Renaming leaves the content alone, so the packer's hash still holds.
  fs::rename(packed->path, archives / file);
  json::Value entry = package_json(p);
  entry.set("url", fmt::format("{}/archives/{}", base_url, file));
  entry.set("zipSHA256", packed->zip_sha256);
  return entry;
}

// Packs every archive as it goes, so the text it returns describes files already in place. Name
// and version together must be unique, as they name both the working folder and the archive.
std::string listing(const fs::path& root, std::string_view name, std::string_view id,
                    const std::vector<ShelfPackage>& packages, const std::string& base_url,
                    const std::optional<json::Value>& publisher) {
  // The versions of each name together, names in first-seen order.
  std::vector<std::string> order;
  for (const auto& p : packages)
    if (std::find(order.begin(), order.end(), p.name) == order.end()) order.push_back(p.name);
  json::Value by_name = json::Value::object();
  for (const auto& package_name : order) {
    json::Value versions = json::Value::object();
    // Scans the whole table for each name, so versions need not be adjacent: com.pellix.sdk gets
    // one entry holding both 3.0.0 and 3.1.0.
    for (const auto& p : packages) {
      if (p.name != package_name) continue;
      json::Value entry = pack(root, p, base_url);
      // Added after packing, so the publisher appears in the listing only and not in the archive's
      // own package.json.
      if (publisher) entry.set("publisher", *publisher);
      versions.set(p.version, std::move(entry));
    }
    json::Value holder = json::Value::object();
    holder.set("versions", std::move(versions));
    by_name.set(package_name, std::move(holder));
  }
  json::Value doc = json::Value::object();
  doc.set("name", std::string(name));
  doc.set("id", std::string(id));
  doc.set("packages", std::move(by_name));
  return json::to_pretty(doc);
}

}  // namespace

const std::vector<ShelfPackage>& PackageShelf::built_in() {
  static const std::vector<ShelfPackage> packages = {
      {"com.pellix.base", "1.0.0", "Pellix Base", "What every Pellix package builds on."},
      {"com.pellix.sdk",
       "3.0.0",
       "Pellix SDK",
       "Build avatars and worlds for Pellix.",
       false,
       {{"com.pellix.base", "^1.0.0"}}},
      {"com.pellix.sdk",
       "3.1.0",
       "Pellix SDK",
       "Build avatars and worlds for Pellix.",
       false,
       {{"com.pellix.base", "^1.0.0"}}},
      {"com.pellix.port.exporter", "1.2.0", "Pellix Port Exporter",
       "Exports avatars from any Unity project for Pellix."},
      {"com.pellix.template.avatar", "1.0.0", "Pellix avatar", "A project set up for one avatar.",
       true},
      {"com.pellix.template.world", "1.0.0", "Pellix world", "A project set up for one world.",
       true},
  };
  return packages;
}

// These share the archives folder with the built-in packages, so a name and version used there
// must not be repeated here.
const std::vector<ShelfPackage>& PackageShelf::third_party() {
  static const std::vector<ShelfPackage> packages = {
      {"com.friends.toolkit", "0.3.0", "Friends Toolkit",
       "Handy editor tools from a repository Orvane does not run."},
  };
  return packages;
}

struct PackageShelf::Impl {
  explicit Impl(const fs::path& r, int port) : root(r), fake(r, port) {}
  fs::path root;
  testing::FakeKivRegistry fake;
};

PackageShelf::PackageShelf(const fs::path& root, int port) {
  fs::create_directories(root);
  impl_ = std::make_unique<Impl>(root, port);
  const std::string base = impl_->fake.base_url();
  json::Value publisher = json::Value::object();
  publisher.set("id", std::string("pellix"));
  publisher.set("handle", std::string("Pellix"));
  publisher.set("verified", true);
  // The listing is an argument, so its archives are all packed before kiv.json is opened for
  // writing.
  write(root / "kiv.json",
        listing(root, "Orvane sandbox registry", "orvane.sandbox", built_in(), base, publisher));
  write(root / "friends" / "index.json",
        listing(root, "Friends' packages", "friends.sandbox", third_party(), base, std::nullopt));
  fs::remove_all(root / "sources");
}

// Defined here, where `Impl` is complete, because `unique_ptr` needs the full type to delete it.
PackageShelf::~PackageShelf() = default;

std::string PackageShelf::registry_url() const {
  return impl_->fake.base_url();
}

testing::FakeKivRegistry& PackageShelf::repository() {
  return impl_->fake;
}

std::string PackageShelf::third_party_url() const {
  return impl_->fake.url("/friends/index.json");
}

}  // namespace orvane::sandbox
