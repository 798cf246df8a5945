/*
 * Checks which commands the interface may call, from which window, and with which limits on their
 * arguments. A call is first vetted by command, window and origin; success yields the scopes that
 * the URL and path checks then match against the actual argument. The tests follow the same route,
 * taking scopes from the real permission table and handing them on, and build scopes by hand where
 * a case needs a special mix. Glob matching, on which the scope patterns rest, is tested on its
 * own at the end.
 */
#include <gtest/gtest.h>

#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "manifest/glob.hpp"
#include "manifest/interface_permissions.hpp"

namespace mf = orvane::manifest;
namespace json = orvane::platform::json;

namespace {

// Built once and shared by the tests, which only read it.
const mf::InterfacePermissions& table() {
  static const mf::InterfacePermissions p = mf::interface_permissions();
  return p;
}

// The exact wording is compared, so a change to the refusal text has to be made here as well.
std::string refusal(std::string_view command) {
  return "Command " + std::string(command) + " not allowed by ACL";
}

// The refusal text, or "allowed".
template <class T>
std::string refusal_of(const std::expected<T, std::string>& r) {
  return r ? "allowed" : r.error();
}

mf::AllowedCall vetted(std::string_view command) {
  auto call = table().vet(command, "main", true);
  // A non-fatal check, since the fatal kind cannot be used in a function that returns a value.
  // After a refusal the caller goes on with an empty call, which has no scopes, so later checks
  // may fail too.
  EXPECT_TRUE(call) << command;
  return call ? *call : mf::AllowedCall{};
}

mf::ScopeEntry entry(std::string field, std::string pattern) {
  mf::ScopeEntry e = json::Value::object();
  e.set(std::move(field), json::Value(std::move(pattern)));
  return e;
}

}  // namespace

TEST(InterfacePermissions, GrantsExactly128CommandsToTheMainWindowForLocalContent) {
  const auto& p = table();
  EXPECT_EQ(p.allowed.size(), 128u);
  // With no deny rules in the table, the refusals below come from grants that do not match the
  // window or the origin.
  EXPECT_TRUE(p.denied.empty());
  for (const auto& [command, grants] : p.allowed) {
    SCOPED_TRACE(command);
    // The prefix and the bar mark a plugin command. Names without them, like "check_self_update",
    // are let through without a lookup, so a grant under such a name would have no effect.
    EXPECT_TRUE(command.starts_with("plugin:") && command.find('|') != std::string::npos);
    ASSERT_FALSE(grants.empty());
    for (const auto& g : grants) {
      EXPECT_EQ(g.window_patterns, std::vector<std::string>{"main"});
      EXPECT_TRUE(g.webview_patterns.empty());
    }
    EXPECT_TRUE(p.vet(command, "main", true));
    // Changes one condition at a time: first a window without a grant, then the right window with
    // content that is not local.
    EXPECT_EQ(refusal_of(p.vet(command, "settings", true)), refusal(command));
    EXPECT_EQ(refusal_of(p.vet(command, "main", false)), refusal(command));
  }
}

// A known plugin does not open its other commands: hide is granted while maximize is not. Window
// names have to match in full, so "mainx" and an empty name are refused.
TEST(InterfacePermissions, Vetting) {
  struct Case {
    std::string command;
    std::string window;
    bool local;
    bool allowed;
  };
  const std::vector<Case> cases = {
      {"plugin:window|hide", "main", true, true},
      {"plugin:window|start_dragging", "main", true, true},
      {"plugin:window|internal_toggle_maximize", "main", true, true},
      {"plugin:event|listen", "main", true, true},
      {"plugin:window|maximize", "main", true, false},
      {"plugin:window|set_size", "main", true, false},
      {"plugin:dialog|save", "main", true, false},
      {"plugin:deep-link|register", "main", true, false},
      {"plugin:app|exit", "main", true, false},
      {"plugin:unknown|anything", "main", true, false},
      {"plugin:window|hide", "mainx", true, false},
      {"plugin:window|hide", "", true, false},
      {"plugin:window|hide", "main", false, false},
      // The program's own commands are never looked up.
      {"check_self_update", "main", true, true},
      {"check_self_update", "other", false, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.command + " from " + c.window);
    auto call = table().vet(c.command, c.window, c.local);
    EXPECT_EQ(refusal_of(call), c.allowed ? "allowed" : refusal(c.command));
  }
}

// A call carries two kinds of scope: those tied to the granted command, and the one shared by the
// whole plugin. Opening a URL gets both, revealing an item gets just the shared one, and hiding a
// window gets neither.
TEST(InterfacePermissions, OpenerCallsReceiveTheirScopes) {
  const auto opener = table().global_scopes.at("opener");
  ASSERT_EQ(opener.allow.size(), 4u);

  auto url = vetted("plugin:opener|open_url");
  ASSERT_EQ(url.command_scopes.size(), 1u);
  EXPECT_EQ(url.command_scopes[0].allow, std::vector{entry("url", "unityhub://*")});
  ASSERT_TRUE(url.global_scope);
  EXPECT_EQ(url.global_scope->allow, opener.allow);

  auto path = vetted("plugin:opener|open_path");
  ASSERT_EQ(path.command_scopes.size(), 1u);
  EXPECT_EQ(path.command_scopes[0].allow, std::vector{entry("path", "**")});

  auto reveal = vetted("plugin:opener|reveal_item_in_dir");
  EXPECT_TRUE(reveal.command_scopes.empty());
  EXPECT_TRUE(reveal.global_scope);

  auto window = vetted("plugin:window|hide");
  EXPECT_TRUE(window.command_scopes.empty());
  EXPECT_FALSE(window.global_scope);
}

// An address passes when an allow pattern from either the command scope or the global scope
// matches it. "unityhub:/missing-slash" fails because the pattern needs both slashes, and the
// empty text matches no pattern.
TEST(CheckOpenUrl, AdmitsWebMailPhoneAndUnityHubOnly) {
  const auto scopes = vetted("plugin:opener|open_url");
  const std::vector<std::pair<std::string, bool>> cases = {
      {"unityhub://", true},
      {"unityhub://2022.3.10f1/ff3792e53c62", true},
      {"https://example.com/a/b?x=1&y=two#top", true},
      {"http://localhost:8080/", true},
      {"mailto:someone@example.com", true},
      {"tel:+15551234", true},
      {"file:///etc/passwd", false},
      {"javascript:alert(1)", false},
      {"ftp://example.com/", false},
      {"unityhub:/missing-slash", false},
      {"", false},
  };
  for (const auto& [url, ok] : cases) {
    SCOPED_TRACE(url);
    EXPECT_EQ(refusal_of(mf::check_open_url(url, scopes, std::nullopt)),
              ok ? "allowed" : "Not allowed to open url " + url);
  }
  // Naming a program to open with does not widen the scope, and the program's name is added to the
  // refusal.
  EXPECT_EQ(refusal_of(mf::check_open_url("file:///tmp/x", scopes, "firefox")),
            "Not allowed to open url file:///tmp/x with firefox");

  // Unity Hub's links come only from the command scope, not the global one.
  mf::AllowedCall global_only{{}, scopes.global_scope};
  EXPECT_FALSE(mf::check_open_url("unityhub://", global_only, std::nullopt));
  EXPECT_TRUE(mf::check_open_url("https://x.test/", global_only, std::nullopt));
}

TEST(CheckOpenPath, AdmitsEveryPathOnlyThroughTheCommandScope) {
  const auto scopes = vetted("plugin:opener|open_path");
  for (const std::string path : {"/home/user/Unity Projects/Demo", "relative/dir", "/"}) {
    EXPECT_TRUE(mf::check_open_path(path, scopes, std::nullopt)) << path;
  }
  // This call still has the opener's global scope but no command scope, and the path is refused,
  // so the global entries admit no such path.
  const auto reveal = vetted("plugin:opener|reveal_item_in_dir");
  EXPECT_EQ(refusal_of(mf::check_open_path("/home/user", reveal, std::nullopt)),
            "Not allowed to open path /home/user");
  EXPECT_EQ(refusal_of(mf::check_open_path("/home/user", reveal, "nautilus")),
            "Not allowed to open path /home/user with nautilus");
}

TEST(CheckOpenUrl, DenyEntriesWin) {
  mf::AllowedCall call{
      {mf::ScopeSet{{entry("url", "https://*")}, {entry("url", "https://bad.test/*")}}},
      std::nullopt};
  EXPECT_TRUE(mf::check_open_url("https://good.test/", call, std::nullopt));
  EXPECT_FALSE(mf::check_open_url("https://bad.test/x", call, std::nullopt));
}

// The pattern has to cover the whole text, so "a*b" does not match "a/b/c". A star may stand for
// nothing, but each literal needs a character of its own: "a*a*a" matches "aaa" and not "aa". A
// question mark is an ordinary character.
TEST(GlobMatch, StarMatchesAnyRunIncludingSlashesAndNothing) {
  struct Case {
    std::string pattern;
    std::string text;
    bool match;
  };
  const std::vector<Case> cases = {
      {"main", "main", true},
      {"main", "main2", false},
      {"main", "Main", false},
      {"*", "", true},
      {"*", "a/b/c", true},
      {"**", "/any/path", true},
      {"", "", true},
      {"", "x", false},
      {"a*", "b", false},
      {"*a", "bbba", true},
      {"a*b*c", "a/x/b/y/c", true},
      {"a*b", "a/b/c", false},
      {"a*a*a", "aaa", true},
      {"a*a*a", "aa", false},
      {"https://*", "https://", true},
      {"x?y", "x?y", true},
      {"x?y", "xay", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(mf::glob_match(c.pattern, c.text), c.match) << c.pattern << " ~ " << c.text;
  }
}
