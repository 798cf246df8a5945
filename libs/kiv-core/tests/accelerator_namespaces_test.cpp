// Which namespaces a clearing deletes, which prefixes it takes by default, and the service verbs.
#include <gtest/gtest.h>

#include "kiv-core/accelerator/cache_namespaces.hpp"
#include "kiv-core/accelerator/service_action.hpp"
#include "platform/json/json_error.hpp"
#include "platform/json/parse.hpp"
#include "support/temp_dir.hpp"

namespace {

using namespace kiv::accelerator;
namespace json = orvane::platform::json;
namespace t = orvane::testing;
using List = std::vector<std::string>;

TEST(AcceleratorNamespaces, ScopesAndPrefixes) {
  struct Case {
    ClearScope scope;
    List prefixes;
    List namespaces;
  };
  // Each prefix is joined to the kinds its scope covers, prefix by prefix in the order given. The
  // bare "shadercache" is added when shaders are cleared, and "everything" also adds
  // "defaultshadercache". Repeated names appear once, as with "p" given twice, but "P" and "p"
  // remain two namespaces.
  const Case cases[] = {
      {ClearScope::shaders, {"default"}, {"defaultshadercache", "shadercache"}},
      {ClearScope::everything,
       {"a", "b"},
       {"aartifacts", "ametadata", "ashadercache", "bartifacts", "bmetadata", "bshadercache",
        "shadercache", "defaultshadercache"}},
      {ClearScope::artifacts, {"p", "p"}, {"partifacts"}},
      {ClearScope::metadata, {"P", "p"}, {"Pmetadata", "pmetadata"}},
  };
  for (const Case& c : cases) EXPECT_EQ(accelerator_namespaces(c.scope, c.prefixes), c.namespaces);
}

TEST(AcceleratorNamespaces, ClearRequestForms) {
  struct Case {
    const char* text;
    std::optional<ClearScope> scope;  // none: refused
    std::optional<List> prefixes;
  };
  // The scope may be a plain string or an object with one key holding null, and the request itself
  // may be an object or an array by position. Unknown keys are ignored. A scope in other case, a
  // missing scope or a prefix that is not a string refuses the request.
  const Case cases[] = {
      {R"({"scope":"shaders"})", ClearScope::shaders, std::nullopt},
      {R"({"scope":{"metadata":null},"prefixes":["a"],"x":1})", ClearScope::metadata, List{"a"}},
      {R"(["everything"])", ClearScope::everything, std::nullopt},
      {R"(["artifacts", null])", ClearScope::artifacts, std::nullopt},
      {R"({"scope":"Shaders"})", std::nullopt, std::nullopt},
      {R"({"prefixes":[]})", std::nullopt, std::nullopt},
      {R"({"scope":"shaders","prefixes":[1]})", std::nullopt, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const auto r = read_clear_request(json::parse(c.text).value());
    ASSERT_EQ(r.has_value(), c.scope.has_value());
    // A refused request has neither scope nor prefixes to compare, and the check above has already
    // confirmed that refusal was expected.
    if (!r) continue;
    EXPECT_EQ(r->scope, *c.scope);
    EXPECT_EQ(r->prefixes, c.prefixes);
  }
  EXPECT_EQ(read_clear_request(json::parse(R"({"scope":"Shaders"})").value()).error().message,
            "unknown variant `Shaders`, expected one of `shaders`, `artifacts`, `metadata`, "
            "`everything`");
}

TEST(AcceleratorNamespaces, PrefixesThatCouldBeReadAsOptionsAreRefused) {
  // The last one is U+0085, a control character that takes two bytes in UTF-8, so checking for low
  // byte values alone would miss it.
  for (const char* bad : {"", "-rf", "--help", "a\nb", "a\tb", "a\x7f", "a\xc2\x85"}) {
    SCOPED_TRACE(bad);
    EXPECT_FALSE(check_namespace_prefix(bad).has_value());
  }
  // A hyphen is refused only at the front, and letters outside ASCII are allowed.
  for (const char* good : {"a", "studio-", "a-b", "x.y_z", "\xc3\xa9t\xc3\xa9"})
    EXPECT_TRUE(check_namespace_prefix(good).has_value()) << good;
  EXPECT_EQ(check_namespace_prefix("-rf").error(),
            "\"-rf\" cannot be a namespace prefix: a prefix is not empty, does not begin with `-` "
            "and holds no control characters");
}

TEST(AcceleratorNamespaces, DefaultPrefixesFromLinkedAndKnownProjects) {
  t::TempDir dir;
  // Makes a project folder with the given settings text. A null text leaves just the folder, with
  // no settings file.
  auto project = [&](const char* name, const char* settings) {
    const auto root = dir / name;
    if (settings) t::write_file(root / "ProjectSettings" / "EditorSettings.asset", settings);
    std::filesystem::create_directories(root);
    return root.string();
  };
  const char* head = "%YAML 1.1\nEditorSettings:\n  m_CacheServerMode: 1\n";
  const auto studio =
      project("studio", (std::string(head) + "  m_CacheServerNamespacePrefix: studio\n").c_str());
  const auto other =
      project("other", (std::string(head) + "  m_CacheServerNamespacePrefix: other\n").c_str());
  const auto bad =
      project("bad", (std::string(head) + "  m_CacheServerNamespacePrefix: -rf\n").c_str());
  const auto no_mode = project("no-mode", "EditorSettings:\n  m_CacheServerNamespacePrefix: nm\n");
  const auto missing = project("missing", nullptr);
  LinkedProject linked;
  linked.namespace_prefix = "studio";
  LinkedProject unnamed;
  // The linked prefix comes first, then those read from the known projects, and "default" last.
  // The second "studio" is a repeat and is dropped. The empty prefix of the unnamed link, the
  // refused "-rf", the file without a mode line, the folder without settings and the path that
  // does not exist add nothing and cause no error.
  EXPECT_EQ(default_namespace_prefixes({{studio, linked}, {"/elsewhere", unnamed}},
                                       {studio, no_mode, missing, bad, other, "/no/such/project"}),
            (List{"studio", "other", "default"}));
  // Even with no projects, the list is not empty.
  EXPECT_EQ(default_namespace_prefixes({}, {}), List{"default"});
}

TEST(AcceleratorService, Steps) {
  EXPECT_EQ(service_steps("start").value(), List{"start"});
  EXPECT_EQ(service_steps("stop").value(), List{"stop"});
  // The steps are listed in the order they are to be run, so the stop must come before the start.
  EXPECT_EQ(service_steps("restart").value(), (List{"stop", "start"}));
  EXPECT_EQ(service_steps("Start").error(), "unknown service action `Start`");
  // The verb has to match as a whole, case included. Text after a known verb makes it unknown and
  // does not add a step.
  EXPECT_EQ(service_steps("start; reboot").error(), "unknown service action `start; reboot`");
}

}  // namespace
