// The interface's fake bridge answers the package-manager commands from answers recorded here:
// the real commands, over a temporary home with a project and a third-party repository, must
// keep giving objects with the same members (nested, order aside) as the recorded ones.
// ORVANE_RECORD_KIV_ANSWERS=1 writes the file anew from what the commands answer now.
#include <cstdlib>
#include <set>

#include "platform/json/parse.hpp"
#include "platform/json/serialize.hpp"
#include "support/secret_service.hpp"
#include "tests/kiv/kiv_fixture.hpp"

namespace fs = std::filesystem;
namespace json = orvane::platform::json;
using namespace orvane::testing;

namespace {

using KivAnswers = KivTest;

// Member names of every object, by path; an array stands for its first element.
void shape(const json::Value& v, const std::string& at, std::set<std::string>& out) {
  // A scalar or null adds nothing beyond the name its parent recorded, so a change of a member's
  // value or type goes unnoticed. For example, {"items":[{"name":"x"}]} gives ".items" and then,
  // through the array, ".items[].name".
  if (v.kind() == json::Value::Kind::object) {
    for (std::size_t i = 0; i < v.size(); ++i) {
      out.insert(at + "." + v.key(i));
      shape(v[i], at + "." + v.key(i), out);
    }
  } else if (v.kind() == json::Value::Kind::array && v.size() > 0) {
    // An empty array adds no paths below its own name, so a list of objects that is filled on one
    // side and empty on the other counts as a different shape.
    shape(v[0], at + "[]", out);
  }
}

std::set<std::string> shape_of(const json::Value& v) {
  std::set<std::string> out;
  shape(v, "", out);
  return out;
}

}  // namespace

TEST_F(KivAnswers, TheRecordedAnswersHaveTheCommandsShapes) {
  SecretService keyring(home.path());
  ASSERT_TRUE(keyring.ready());
  const fs::path project = home / "Documents" / "Orvane Projects" / "AvatarBase";
  // The toolkit is requested, locked and on disk at 0.3.0, while com.me.mine is only a folder that
  // the manifest doesn't mention, so the project holds both kinds of package.
  write_tree(project, {{"ProjectSettings/ProjectVersion.txt",
                        "m_EditorVersion: 2022.3.22f1\nm_EditorVersionWithRevision: 2022.3.22f1 "
                        "(887be4894c44)\n"},
                       {"Packages/kiv-manifest.json",
                        R"({"dependencies": {"com.friends.toolkit": {"version": "^0.3.0"}},
                            "locked": {"com.friends.toolkit": {"version": "0.3.0"}}})"},
                       {"Packages/com.friends.toolkit/package.json",
                        R"({"name": "com.friends.toolkit", "version": "0.3.0"})"},
                       {"Assets/Scenes/Main.unity", "%YAML 1.1\n"},
                       {"Packages/com.me.mine/package.json",
                        R"({"name": "com.me.mine", "version": "0.1.0", "displayName": "Mine"})"}});
  // Offers the locked 0.3.0 and also a newer 0.4.0.
  write_file(repo_root / "friends.json",
             listing_json("Friends", {{"com.friends.toolkit", "0.3.0",
                                       R"("displayName": "Friends Toolkit", "unity": "2022.3")"},
                                      {"com.friends.toolkit", "0.4.0",
                                       R"("displayName": "Friends Toolkit", "unity": "2022.3")"}}));
  // These are already quoted JSON strings, which is why the argument templates below put no quotes
  // around their placeholders.
  const std::string path = json_text(project.string());
  const std::string repo = json_text(registry.url("/friends.json"));

  // The calls run in this order over shared state: the project and the repository are added before
  // the commands that list them, since an empty list would hide its elements' members from the
  // comparison.
  const std::vector<std::pair<std::string, std::string>> calls = {
      {"kiv_prefs", "{}"},
      {"kiv_set_prefs", R"({"update":{}})"},
      {"kiv_project_add", fmt::format(R"({{"path":{}}})", path)},
      {"kiv_projects", "{}"},
      {"kiv_add_repository", fmt::format(R"({{"url":{},"headers":[],"approve":true}})", repo)},
      {"kiv_repositories", R"({"refresh":false})"},
      {"kiv_project", fmt::format(R"({{"path":{}}})", path)},
      {"kiv_open_in_unity", fmt::format(R"({{"path":{}}})", path)},
      {"kiv_browse", R"({"repository":null,"search":"","refresh":false})"},
      {"kiv_cli_key_status", "{}"},
      {"kiv_project_delete_preview", fmt::format(R"({{"path":{}}})", path)},
  };
  json::Value answers = json::Value::object();
  for (const auto& [name, args] : calls) {
    auto answer = call(name, args);
    ASSERT_TRUE(answer.ok) << name << ": " << answer.json;
    answers.set(name, json::parse(answer.json).value());
  }

  const fs::path file = ORVANE_KIV_ANSWERS;
  // Only the first character counts: a variable that is unset, empty or starts with anything but 1
  // leads to the comparison.
  if (const char* record = std::getenv("ORVANE_RECORD_KIV_ANSWERS"); record && *record == '1') {
    write_file(file, json::to_pretty(answers) + "\n");
    // The skip also leaves the test here, so a recording run is not reported as a passed
    // comparison with the file it has just written.
    GTEST_SKIP() << "recorded " << file;
  }
  auto recorded = json::parse(read_file(file));
  ASSERT_TRUE(recorded) << file;
  // Goes by the commands called above, so a recorded entry that none of them matches is not looked
  // at.
  for (std::size_t i = 0; i < answers.size(); ++i) {
    const json::Value* was = recorded->find(answers.key(i));
    ASSERT_NE(was, nullptr) << answers.key(i) << " is not recorded";
    // A mismatch doesn't end the loop, so one run reports each command whose shape differs.
    EXPECT_EQ(shape_of(answers[i]), shape_of(*was))
        << answers.key(i) << " answers " << json::to_compact(answers[i]);
  }
}
