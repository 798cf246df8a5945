#pragma once

// What the package-manager command tests share: a launcher state over a temporary home (its
// own KIV_HOME, Documents and TMPDIR) whose registry is a fake repository on loopback, calls
// through the real dispatcher, and small builders of listings and Unity projects.
#include <gtest/gtest.h>

#include <filesystem>
#include <initializer_list>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "fakes/fake_kiv_registry.hpp"
#include "kiv-core/repo/config.hpp"
#include "support/temp_dir.hpp"
#include "tests/library_fixture.hpp"

namespace orvane::testing {

// One listed version: name, version and optional extra members (raw JSON, without braces).
struct Listed {
  Listed(std::string n, std::string v, std::string e = "")
      : name(std::move(n)), version(std::move(v)), extra(std::move(e)) {}
  std::string name;
  std::string version;
  std::string extra;
};

// A listing document with these versions, grouped by package in first-seen order.
inline std::string listing_json(std::string_view repo_name, const std::vector<Listed>& versions) {
  std::vector<std::string> order;
  std::map<std::string, std::vector<const Listed*>> by_name;
  for (const auto& v : versions) {
    if (!by_name.contains(v.name)) order.push_back(v.name);
    by_name[v.name].push_back(&v);
  }
  std::string packages;
  for (const auto& name : order) {
    std::string entries;
    for (const auto* v : by_name[name]) {
      if (!entries.empty()) entries += ",";
      entries += fmt::format(
          R"("{1}": {{"name": "{0}", "version": "{1}", "url": "https://cdn.test/{0}-{1}.zip", "zipSHA256": "{2}"{3}{4}}})",
          name, v->version, std::string(64, 'a'), v->extra.empty() ? "" : ", ", v->extra);
    }
    if (!packages.empty()) packages += ",";
    packages += fmt::format(R"("{}": {{"versions": {{{}}}}})", name, entries);
  }
  return fmt::format(R"({{"name": "{}", "id": "{}.id", "packages": {{{}}}}})", repo_name, repo_name,
                     packages);
}

inline void write_tree(const std::filesystem::path& root,
                       std::initializer_list<std::pair<std::string, std::string>> files) {
  for (const auto& [rel, bytes] : files) {
    std::filesystem::create_directories((root / rel).parent_path());
    write_file(root / rel, bytes);
  }
}

inline std::string made_dir(const std::filesystem::path& p) {
  std::filesystem::create_directories(p);
  return p.string();
}

class KivTest : public ::testing::Test {
 protected:
  KivTest() {
    std::filesystem::create_directories(home / "Documents");
    write_file(home / ".config" / "user-dirs.dirs", "XDG_DOCUMENTS_DIR=\"$HOME/Documents\"\n");
    write_file(repo_root / "kiv.json", listing_json("Orvane", {}));
    *state->settings.lock() = core::default_settings();
  }

  std::filesystem::path kiv_home() const { return home / "kiv"; }
  std::filesystem::path config_file() const { return kiv_home() / "config.json"; }
  ::kiv::Config config() const { return ::kiv::load_config(kiv_home()).value(); }

  CommandAnswer call(std::string name, std::string_view args = "{}") {
    return call_command(app, std::move(name), args);
  }
  // The answer of a call that must succeed.
  std::string ok(std::string name, std::string_view args = "{}") {
    auto got = call(name, args);
    EXPECT_TRUE(got.ok) << name << " " << args << ": " << got.json;
    return got.json;
  }

  // The requests the fake saw for one path.
  std::size_t requests_for(std::string_view path) const {
    std::size_t n = 0;
    for (const auto& r : registry.requests()) n += r.path == path ? 1 : 0;
    return n;
  }

  ScopedHome home;
  ScopedEnv kiv_home_env{"KIV_HOME", (home / "kiv").c_str()};
  ScopedEnv tmp_env{"TMPDIR", made_dir(home / "tmp").c_str()};
  ScopedEnv no_repo_headers{"KIV_REPO_HEADERS", nullptr};
  ScopedEnv no_api_key{"KIV_API_KEY", nullptr};
  TempDir repo_dir;
  std::filesystem::path repo_root = repo_dir.path();
  FakeKivRegistry registry{repo_root};
  FakeApp app;
  std::shared_ptr<AppState> state =
      manage_state(app, {{"PELLIX__KIV__REGISTRY_URL", registry.base_url()}});
};

}  // namespace orvane::testing
