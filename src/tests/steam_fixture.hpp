#pragma once

// A Steam installation made of real folders in a temporary home: SteamVR's path registry naming
// the Steam root, user folders, and on request the fake Steam client and a SteamVR runtime.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <vector>

#include "platform/json/parse.hpp"
#include "platform/json/serialize.hpp"
#include "platform/process/run.hpp"
#include "steamvr/steam_client.hpp"
#include "support/temp_dir.hpp"

namespace orvane::testing {

namespace steam_fs = std::filesystem;

class SteamFixture {
 public:
  SteamFixture() {
    steam_fs::create_directories(root / "userdata");
    write_openvr_paths({}, {root / "config"});
  }

  // Writes openvrpaths.vrpath with these runtime and config folders.
  void write_openvr_paths(const std::vector<steam_fs::path>& runtime,
                          const std::vector<steam_fs::path>& config) {
    auto list = [](const std::vector<steam_fs::path>& paths) {
      auto a = platform::json::Value::array();
      for (const auto& p : paths) a.push(platform::json::Value(p.string()));
      return a;
    };
    auto doc = platform::json::Value::object();
    doc.set("config", list(config));
    doc.set("runtime", list(runtime));
    steam_fs::create_directories(openvr_file.parent_path());
    write_file(openvr_file, platform::json::to_pretty(doc));
  }

  // A user folder under userdata, with its config folder unless told otherwise.
  steam_fs::path add_user(const std::string& id, bool with_config = true) {
    const auto dir = root / "userdata" / id;
    steam_fs::create_directories(with_config ? dir / "config" : dir);
    return dir / "config";
  }

  // The fake client as the Linux client's program, and the root's start script.
  void install_fake_steam() {
    const auto program = root / steamvr::kSteamLinuxClient;
    steam_fs::create_directories(program.parent_path());
    steam_fs::copy_file(ORVANE_FAKE_STEAM_PATH, program,
                        steam_fs::copy_options::overwrite_existing);
    const auto script = root / steamvr::kSteamStartScript;
    write_file(script, "#!/bin/sh\nexec \"$(dirname \"$0\")/" +
                           std::string(steamvr::kSteamLinuxClient) + "\" \"$@\"\n");
    ::chmod(script.c_str(), 0755);
  }

  // A SteamVR runtime folder, with the API library file under its literal name when asked.
  steam_fs::path add_steamvr(bool with_api_library = true) {
    const auto runtime = home / "SteamVR";
    steam_fs::create_directories(runtime / "bin");
    if (with_api_library) write_file(runtime / "bin\\win64\\openvr_api.dll", "");
    steam_fs::create_directories(steamvr_config);
    write_openvr_paths({runtime}, {steamvr_config});
    return runtime;
  }

  ScopedHome home;
  const steam_fs::path root = home / ".local/share/Steam";
  const steam_fs::path steamvr_config = root / "config";
  const steam_fs::path openvr_file = home / ".local/share/openvr/openvrpaths.vrpath";
};

// Our own reader of shortcuts.vdf (tests/tools/vdf), as JSON; null when it refuses the file.
inline platform::json::Value read_shortcuts_with_oracle(const steam_fs::path& file) {
  auto out =
      platform::process::run({"/usr/bin/python3", ORVANE_VDF_ORACLE, "--shortcuts", file.string()});
  if (!out || out->exit_code != 0) return {};
  auto doc = platform::json::parse(out->out);
  EXPECT_TRUE(doc) << out->out;
  return doc ? *doc : platform::json::Value();
}

// "WxH MODE" of each picture, by Debian's Python imaging library.
inline std::vector<std::string> picture_sizes(const std::vector<steam_fs::path>& files) {
  std::vector<std::string> argv = {
      "/usr/bin/python3", "-c",
      "import sys\nfrom PIL import Image\nfor p in sys.argv[1:]:\n"
      "    i = Image.open(p)\n    print('%dx%d %s %s' % (i.size[0], i.size[1], i.mode, i.format))"};
  for (const auto& f : files) argv.push_back(f.string());
  auto out = platform::process::run(argv);
  std::vector<std::string> lines;
  if (!out) return lines;
  std::string line;
  for (char c : out->out) {
    if (c == '\n') {
      lines.push_back(line);
      line.clear();
    } else {
      line += c;
    }
  }
  return lines;
}

}  // namespace orvane::testing
