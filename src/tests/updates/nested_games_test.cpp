// One game's install inside another's, on the sandbox store: every way of putting Sandbox One
// into Sandbox Two's folder is refused by name, and a nesting that the settings and the registry
// hold anyway (edited by hand, or left by an older launcher) survives Sandbox Two's update whole.
#include <filesystem>
#include <functional>
#include <memory>

#include "platform/time/utc_time.hpp"
#include "sandbox/sandbox_store.hpp"
#include "support/tree_hash.hpp"
#include "tests/updates/updates_fixture.hpp"

namespace fs = std::filesystem;
namespace sandbox = orvane::sandbox;
using orvane::testing::UpdatesRoad;

namespace {

// The updates fixture with the sandbox store as the store API.
class NestedGames : public UpdatesRoad {
 protected:
  void SetUp() override {
    UpdatesRoad::SetUp();
    if (IsSkipped()) return;
    store_root = std::make_unique<orvane::testing::TempDir>();
    sandbox_store = std::make_unique<sandbox::SandboxStore>(
        sandbox::SandboxOptions{.root = store_root->path()});
    auto api = state->api_endpoint.current();
    api.base_url = sandbox_store->store_url();
    state->api_endpoint.replace(api);
  }

  std::pair<bool, std::string> install(std::string_view id, std::string_view name) {
    return call("install_updates", R"({"gameId":)" + quoted(std::string(id)) +
                                       R"(,"displayName":)" + quoted(std::string(name)) + "}");
  }
  fs::path registered_dir(const std::string& id) {
    return state->launcher_state.lock()->installed_apps.at(id).install_dir;
  }

  std::unique_ptr<orvane::testing::TempDir> store_root;
  std::unique_ptr<sandbox::SandboxStore> sandbox_store;
};

}  // namespace

TEST_F(NestedGames, AGameIsNeverPutInsideAnotherOrSweptByItsUpdate) {
  ASSERT_TRUE(install(sandbox::kGameTwo, "Sandbox Two").first);
  ASSERT_TRUE(install(sandbox::kGameOne, "Sandbox One").first);
  const fs::path two = registered_dir("sandbox-two"), one = registered_dir("sandbox-one");
  const std::string one_tree = orvane::testing::tree_hash(one);
  const std::string inside = "it lies inside Sandbox Two, installed in " + two.string();

  struct Row {
    const char* name;
    std::string command, args, error;
    // Changes the settings or registry first, as a hand edit would.
    std::function<void()> edit = {};
  };
  const Row rows[] = {
      {"moved into its folder", "relocate_installed_app",
       R"({"appId":"sandbox-one","parentDir":)" + quoted(two.string()) + "}",
       "Could not move Sandbox One to " + (two / "OrvaneLibrary/sandbox-one").string() + ": " +
           inside + ". Choose a folder outside it."},
      {"moved to its folder itself, as the default install folder", "relocate_installed_app",
       R"({"appId":"sandbox-one","parentDir":)" + quoted(two.string()) + "}",
       "Could not move Sandbox One to " + (two / "sandbox-one").string() + ": " + inside +
           ". Choose a folder outside it.",
       [&] { state->settings.lock()->default_install_dir = two; }},
      {"a folder in it as the default install folder", "set_default_install_dir",
       R"({"path":)" + quoted((two / "mods").string()) + "}",
       "Could not use " + (two / "mods/OrvaneLibrary").string() + " for installs: " + inside +
           ". Choose a folder outside it."},
      {"installed there after the settings were edited", "install_updates",
       R"({"gameId":"sandbox-one","displayName":"Sandbox One"})",
       "Could not install Sandbox One in " + (two / "mods/sandbox-one").string() + ": " + inside +
           ". Choose another folder for it, then try again.",
       [&] {
         state->settings.lock()->default_install_dir = two / "mods";
         state->launcher_state.lock()->installed_apps.erase("sandbox-one");
       }},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    if (row.edit) row.edit();
    EXPECT_EQ(call(row.command, row.args),
              (std::pair<bool, std::string>{false, quoted(row.error)}));
    EXPECT_FALSE(fs::exists(two / "OrvaneLibrary") || fs::exists(two / "mods"))
        << "nothing was made inside it";
    EXPECT_EQ(orvane::testing::tree_hash(one), one_tree);
  }

  // A nesting the registry holds anyway: Sandbox One inside Sandbox Two's folder, where 2.0.0 of
  // Sandbox Two names none of its files.
  const fs::path nested = two / "mods/sandbox-one";
  fs::create_directories(nested.parent_path());
  fs::rename(one, nested);
  {
    const auto now = orvane::platform::time::now_utc();
    state->launcher_state.lock()->installed_apps["sandbox-one"] = {"Sandbox One", nested, "1.0.0",
                                                                   now, now};
  }
  ASSERT_TRUE(sandbox_store->publish(sandbox::kGameTwo, "2.0.0"));
  const auto [ok, answer] = install(sandbox::kGameTwo, "Sandbox Two");
  ASSERT_TRUE(ok) << answer;
  EXPECT_NE(answer.find(R"("installed_version_after":"2.0.0")"), std::string::npos) << answer;
  EXPECT_EQ(orvane::testing::tree_hash(nested), one_tree) << "Sandbox One is whole";
  const auto [listed, apps] = call("list_apps", "{}");
  ASSERT_TRUE(listed);
  EXPECT_NE(apps.find(R"("app_id":"sandbox-one")"), std::string::npos);
  EXPECT_EQ(apps.find(R"("exists":false)"), std::string::npos) << apps;
  // Sandbox Two itself is its 2.0.0: what 1.0.0 had and 2.0.0 does not is gone.
  EXPECT_FALSE(fs::exists(two / "data/intro.video"));
  EXPECT_TRUE(fs::exists(two / "media/intro.video"));
}

TEST_F(NestedGames, AFirstInstallIntoAFolderThatHoldsAnotherGameIsRefusedByName) {
  ASSERT_TRUE(install(sandbox::kGameOne, "Sandbox One").first);
  const fs::path one = registered_dir("sandbox-one");
  const std::string one_tree = orvane::testing::tree_hash(one);
  // Sandbox Two would go where Sandbox One's folder lies inside its own.
  const fs::path library = one.parent_path() / "games";
  const fs::path two = library / "sandbox-two";
  fs::create_directories(two);
  fs::rename(one, two / "sandbox-one");
  const fs::path nested = two / "sandbox-one";
  state->launcher_state.lock()->installed_apps.at("sandbox-one").install_dir = nested;
  state->settings.lock()->default_install_dir = library;

  EXPECT_EQ(install(sandbox::kGameTwo, "Sandbox Two"),
            (std::pair<bool, std::string>{
                false, quoted("Could not install Sandbox Two in " + two.string() +
                              ": it already holds Sandbox One, installed in " + nested.string() +
                              ". Choose another folder for it, then try again.")}));
  EXPECT_EQ(orvane::testing::tree_hash(nested), one_tree) << "Sandbox One is whole";
  EXPECT_FALSE(fs::exists(two / ".ovsync"));
  EXPECT_EQ(state->launcher_state.lock()->installed_apps.count("sandbox-two"), 0u);
}

// A folder whose state file names another game holds that game's install, whether the registry
// still knows it or not: a first install there is refused, and the other game's files and state
// file stay as they are.
TEST_F(NestedGames, AFirstInstallIntoAFolderWhoseStateNamesAnotherGameIsRefused) {
  ASSERT_TRUE(install(sandbox::kGameOne, "Sandbox One").first);
  const fs::path one = registered_dir("sandbox-one");
  // Where Sandbox Two's first install goes, from the default install folder.
  const fs::path two = one.parent_path() / "sandbox-two";
  fs::rename(one, two);
  const std::string one_tree = orvane::testing::tree_hash(two);
  struct Row {
    const char* name;
    std::function<void()> edit;
    std::string label;
  };
  const Row rows[] = {
      {"registered elsewhere",
       [&] { state->launcher_state.lock()->installed_apps.at("sandbox-one").install_dir = one; },
       "Sandbox One"},
      {"not registered", [&] { state->launcher_state.lock()->installed_apps.erase("sandbox-one"); },
       "sandbox-one"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    row.edit();
    EXPECT_EQ(install(sandbox::kGameTwo, "Sandbox Two"),
              (std::pair<bool, std::string>{
                  false, quoted("Could not install Sandbox Two in " + two.string() +
                                ": it already holds the install of " + row.label +
                                ". Choose another folder for it, then try again.")}));
    EXPECT_EQ(orvane::testing::tree_hash(two), one_tree) << "Sandbox One is whole";
    EXPECT_EQ(state->launcher_state.lock()->installed_apps.count("sandbox-two"), 0u);
  }
}
