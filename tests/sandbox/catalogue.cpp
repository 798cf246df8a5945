/*
 * Makes a few small games on disk, publishes them into one CDN folder through the depot builder,
 * and describes them in the JSON a store would serve. The build runs game by game and version by
 * version: a map of paths to bytes is written out as a folder, the folder is built into a depot,
 * and the version manifest is kept with the game. Versions have to be added oldest first, because
 * each one is built against the folder of the one before it. The first error ends the build and
 * comes back as text, with no partial catalogue.
 */
#include "sandbox/catalogue.hpp"

#include <sys/stat.h>

#include <cstdint>
#include <fstream>
#include <map>

#include <fmt/format.h>

#include "depot_builder.hpp"
#include "platform/json/serialize.hpp"
#include "platform/json/value.hpp"

namespace orvane::sandbox {

namespace fs = std::filesystem;
namespace json = platform::json;

namespace {

constexpr std::size_t KiB = 1024;
constexpr std::size_t MiB = 1024 * KiB;

// What a file holds: bytes and whether it is a program.
struct Content {
  std::string bytes;
  bool executable = false;
};
using Tree = std::map<std::string, Content>;

// Bytes that do not compress, the same for the same seed on every run.
std::string noise(std::size_t n, std::uint64_t seed) {
  std::string s(n, '\0');
  // The shifts below would keep a state of zero at zero for ever, so the added 1 gives seed 0 a
  // usable start too.
  std::uint64_t x = seed * 0x9E3779B97F4A7C15ull + 1;
  for (auto& c : s) {
    x ^= x << 13;
    x ^= x >> 7;
    x ^= x << 17;
    c = static_cast<char>(x);
  }
  return s;
}

// The name goes between single quotes in the script as it is, so it must not hold a single quote
// itself.
Content program(std::string_view name) {
  return {fmt::format("#!/bin/sh\necho '{} is running.'\n", name), true};
}

std::expected<void, std::string> write_tree(const fs::path& dir, const Tree& tree) {
  std::error_code ec;
  // Clears what an earlier run left, or files no longer in the tree would be built into the depot
  // as well.
  fs::remove_all(dir, ec);
  for (const auto& [rel, content] : tree) {
    const fs::path p = dir / rel;
    fs::create_directories(p.parent_path(), ec);
    std::ofstream out(p, std::ios::binary | std::ios::trunc);
    out.write(content.bytes.data(), static_cast<std::streamsize>(content.bytes.size()));
    // A folder that could not be made, a file that did not open and a write that fell short all
    // show up here, since the stream keeps its failed state and the flush pushes out what is still
    // buffered.
    if (!out.flush()) return std::unexpected(fmt::format("cannot write {}", p.string()));
    out.close();
    ::chmod(p.c_str(), content.executable ? 0755 : 0644);
  }
  return {};
}

// Builds one version into the shared CDN folder and returns the text of its version manifest. With
// no previous version the old tree stays unset; otherwise its folder must still be on disk for the
// builder.
std::expected<std::string, std::string> publish(const fs::path& root, const std::string& cdn,
                                                const SandboxGame& game, const fs::path& tree,
                                                const std::string& version,
                                                const PublishedVersion* previous) {
  depot_builder::BuildOptions o;
  o.tree = tree;
  if (previous != nullptr) {
    o.old_tree = previous->tree;
    o.old_version = previous->version;
  }
  o.out = root / "cdn";
  o.depot_id = game.depot_id;
  o.game_id = game.id;
  o.version = version;
  o.chunk_size = kChunkSize;
  o.zstd_level = 1;
  o.base_url = cdn;
  o.platform = quarn::Platform::linux;
  // A key of the game's own; this is a sandbox, not a secret.
  for (std::size_t i = 0; i < o.kek.size(); ++i)
    o.kek[i] = static_cast<std::uint8_t>(i * 7 + game.depot_id.size() + game.id.back());
  // The profile starts "bin/" plus the game's id, so every tree has to hold its program at exactly
  // that path.
  o.launch = {quarn::LaunchProfile{
      "default", "Play", quarn::Platform::linux, "bin/" + game.id, game.launch_args, {}, {}}};
  auto built = depot_builder::build_depot(o);
  if (!built) return std::unexpected(fmt::format("{} {}: {}", game.id, version, built.error()));
  std::ifstream in(built->version_manifest, std::ios::binary);
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // A manifest that cannot be opened also reads as empty, so this covers both cases.
  if (text.empty())
    return std::unexpected(fmt::format("{} {}: no version manifest", game.id, version));
  return text;
}

std::expected<void, std::string> add_version(const fs::path& root, const std::string& cdn,
                                             SandboxGame& game, const std::string& version,
                                             const Tree& files) {
  PublishedVersion v{version, root / "trees" / game.id / version, {}};
  if (auto w = write_tree(v.tree, files); !w) return w;
  // Points into the game's own list, so it may be used only until the push_back below, which can
  // move the elements. A version joins the list only once it is published, so a failed one never
  // becomes the base of the next.
  const PublishedVersion* previous = game.versions.empty() ? nullptr : &game.versions.back();
  auto manifest = publish(root, cdn, game, v.tree, version, previous);
  if (!manifest) return std::unexpected(manifest.error());
  v.manifest_json = std::move(*manifest);
  game.versions.push_back(std::move(v));
  return {};
}

}  // namespace

// The pointer leads into the list and holds only while the list is not changed; an unknown version
// gives null.
const PublishedVersion* SandboxGame::find(std::string_view version) const {
  for (const auto& v : versions) {
    if (v.version == version) return &v;
  }
  return nullptr;
}

const SandboxGame* Catalogue::find(std::string_view game_id) const {
  for (const auto& g : games) {
    if (g.id == game_id) return &g;
  }
  return nullptr;
}

std::string Catalogue::library_json() const {
  json::Value list = json::Value::array();
  for (const auto& g : games) {
    // The reference is to the element inside the list, so the fields set on it land in the output;
    // it is not used after the next push.
    json::Value& game = list.push(json::Value::object());
    game.set("id", g.id);
    game.set("display_name", g.name);
    json::Value& depot = game.set("depots", json::Value::array()).push(json::Value::object());
    depot.set("id", g.depot_id);
    depot.set("display_name", g.name + " for Linux");
    depot.set("category", "game");
    depot.set("default_install", true);
    depot.set("platform", "linux");
  }
  return json::to_compact(list);
}

// The caller picks the version, so the same branch can be shown at 1.0.0 first and at 2.0.0 later.
std::string branches_json(std::string_view version) {
  json::Value list = json::Value::array();
  json::Value& branch = list.push(json::Value::object());
  branch.set("branch", "main");
  branch.set("build_version", version);
  branch.set("description", "The public release line.");
  branch.set("access", "public");
  return json::to_compact(list);
}

std::expected<Catalogue, std::string> build_catalogue(const fs::path& root,
                                                      const std::string& cdn_base_url,
                                                      const std::optional<PlayGame>& play) {
  std::error_code ec;
  fs::create_directories(root / "cdn", ec);
  if (ec) return std::unexpected(fmt::format("cannot create {}: {}", root.string(), ec.message()));
  Catalogue c;

  SandboxGame one{std::string(kGameOne), "Sandbox One", "101", {}};
  const Tree one_v1{
      {"bin/sandbox-one", program(one.name)},
      {"data/levels.pak", {noise(3 * MiB, 11)}},
      {"data/textures.pak", {noise(5 * MiB / 2, 12)}},
      {"data/audio.bank", {noise(3 * MiB / 2 + 5000, 13)}},
      {"readme.txt", {"Sandbox One: a game of the local sandbox store.\n"}},
  };
  if (auto r = add_version(root, cdn_base_url, one, "1.0.0", one_v1); !r)
    return std::unexpected(r.error());
  c.games.push_back(std::move(one));

  SandboxGame two{std::string(kGameTwo), "Sandbox Two", "201", {}};
  // World, intro and textures are kept in variables because 2.0.0 needs the very same bytes again.
  // Seeds differ from file to file, so no two files share content by accident.
  const std::string world = noise(2 * MiB, 21);
  const std::string intro = noise(1 * MiB + 777, 22);
  const std::string textures = noise(1 * MiB, 23);
  const Tree two_v1{
      {"bin/sandbox-two", program(two.name)},
      {"data/world.pak", {world}},
      {"data/intro.video", {intro}},
      {"data/textures.pak", {textures}},
      {"config/settings.ini",
       {"[video]\nwidth=1280\nheight=720\nvsync=on\n\n[audio]\nvolume=80\n"}},
  };
  if (auto r = add_version(root, cdn_base_url, two, "1.0.0", two_v1); !r)
    return std::unexpected(r.error());
  // 2.0.0: a stretch of the world rewritten and a region added, the intro moved to a folder of
  // its own, new settings, and an expansion that only chunks can bring.
  std::string world2 = world;
  // Replaces 8192 bytes at offset 1048576 with as many new ones, so everything after them keeps
  // its offset. The next line adds 49152 bytes at the end, taking the file from 2097152 to
  // 2146304.
  world2.replace(MiB, 8 * KiB, noise(8 * KiB, 24));
  world2 += noise(48 * KiB, 25);
  const Tree two_v2{
      {"bin/sandbox-two", program(two.name)},
      {"data/world.pak", {world2}},
      {"media/intro.video", {intro}},
      {"data/textures.pak", {textures}},
      {"config/settings.ini",
       {"[video]\nwidth=1920\nheight=1080\nvsync=on\n\n[audio]\nvolume=80\nmusic=on\n"}},
      {"data/expansion.pak", {noise(2 * MiB, 26)}},
      {"data/expansion-music.bank", {noise(1 * MiB + 4321, 27)}},
  };
  if (auto r = add_version(root, cdn_base_url, two, "2.0.0", two_v2); !r)
    return std::unexpected(r.error());
  c.games.push_back(std::move(two));

  if (play) {
    std::ifstream in(play->program, std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // A missing program and an empty one are treated alike, and either fails the whole catalogue.
    if (bytes.empty()) return std::unexpected("cannot read " + play->program.string());
    SandboxGame game{std::string(kGamePlay), "Sandbox Play", "301", {}, play->args};
    const Tree tree{{"bin/sandbox-play", {std::move(bytes), true}}};
    if (auto r = add_version(root, cdn_base_url, game, "1.0.0", tree); !r)
      return std::unexpected(r.error());
    c.games.push_back(std::move(game));
  }
  return c;
}

}  // namespace orvane::sandbox
