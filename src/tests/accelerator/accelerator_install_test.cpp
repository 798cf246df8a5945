// accelerator_install over a temporary kiv home: the checks of a request, and the command line
// it answers pasted into a real shell with a harmless stand-in for the installer.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include "accelerator/accelerator_prefs_store.hpp"
#include "kiv-core/accelerator/accelerator_release.hpp"
#include "platform/json/parse.hpp"
#include "support/process.hpp"
#include "support/temp_dir.hpp"
#include "support/tree_hash.hpp"
#include "tests/command_runner.hpp"
#include "tests/fake_app.hpp"

namespace {

namespace fs = std::filesystem;
namespace t = orvane::testing;
namespace accel = kiv::accelerator;
namespace json = orvane::platform::json;

// An installer that only writes down how it was started.
constexpr std::string_view kStandIn = "#!/bin/sh\nprintf '%s\\n' \"$@\" > \"$0.args\"\n";

// The order of the members matters: `home` is built from `dir`, the variable from `home`, and both
// must be there before the app answers a command.
struct InstallWorld {
  t::TempDir dir;
  // A kiv home whose path holds a space and a quote, as the shown command must survive them.
  fs::path home = dir / "it's a home";
  t::ScopedEnv kiv_home{"KIV_HOME", home.c_str()};
  t::FakeApp app;
  // Named from the release record, as the command itself looks for it; a file under another name
  // would be answered as not downloaded.
  fs::path installer =
      home / "cache" / "accelerator" / accel::installer_file_name(accel::accelerator_release().url);

  void accept_terms() {
    auto saved = orvane::accelerator::update_accelerator_prefs([](accel::AcceleratorPrefs& p) {
      p.terms_accepted = accel::build_terms_acceptance("1.5.137");
      return std::expected<void, std::string>{};
    });
    ASSERT_TRUE(saved.has_value()) << saved.error();
  }
  // The shell starts this file directly, so it needs the execute bit as well as its content.
  void place_installer() {
    t::write_file(installer, kStandIn);
    fs::permissions(installer, fs::perms(0755));
  }
  // The request is pasted in as raw JSON, so broken or incomplete requests reach the command's own
  // parser. The wrapper puts 11 characters before it, which count in the columns of parse errors.
  std::pair<bool, std::string> install(const std::string& request) {
    return t::run_command(app, "accelerator_install", "{\"request\":" + request + "}");
  }
};

// User and password are encoded as JSON strings, so tabs and quotes arrive intact. `more` is
// pasted as it is and must start with a comma when not empty. Doubled braces stand for single ones
// in the format string.
std::string unattended(const std::string& user, const std::string& password,
                       const std::string& more = "") {
  return fmt::format(R"({{"mode":"unattended","adminUsername":{},"adminPassword":{}{}}})",
                     json::to_compact(json::Value(user)), json::to_compact(json::Value(password)),
                     more);
}

TEST(AcceleratorInstall, TermsComeFirstThenTheDownloadThenTheChecks) {
  InstallWorld w;
  // Wrong in both fields, a space in the name and five characters in the password, so the answers
  // below show that neither is looked at before the terms and the download.
  const std::string bad = unattended("a b", "short");
  EXPECT_EQ(w.install(bad).second, R"("Accept Unity's terms for the Accelerator first.")");
  w.accept_terms();
  EXPECT_EQ(w.install(bad), std::make_pair(true, std::string(R"({"status":"notDownloaded"})")));
  fs::create_directories(w.installer);  // a folder is not a download
  EXPECT_EQ(w.install(bad).second, R"({"status":"notDownloaded"})");
}

TEST(AcceleratorInstall, RequestBoundaries) {
  InstallWorld w;
  w.accept_terms();
  w.place_installer();
  const std::string user_error = R"("the dashboard user name is letters, digits, `_`, `.`, `-`)"
                                 R"( or `@`, up to 64 characters")";
  const std::string password_error =
      R"("the dashboard password is 8 to 128 characters with no line breaks")";
  struct Case {
    std::string request;
    std::string error;  // empty: answered with a command
  };
  // Names are tried at 64 and 65 characters, passwords at 7, 8, 128 and 129. Spaces around a name
  // are dropped before the check, and a blank folder counts as none given. Columns count from the
  // start of the whole arguments: 11 for the wrapper plus 19 for `{"storageDir":null}` makes 30,
  // and 11 plus 42, up to the end of the null, makes 53.
  const Case cases[] = {
      {unattended("admin", "12345678"), ""},
      {unattended(std::string(64, 'u'), "12345678"), ""},
      {unattended(std::string(65, 'u'), "12345678"), user_error},
      {unattended("ad min", "12345678"), user_error},
      {unattended("  a.d-m_i@n  ", "12345678"), ""},
      {unattended("", "12345678"), user_error},
      {unattended("admin", "1234567"), password_error},
      {unattended("admin", std::string(128, 'p')), ""},
      {unattended("admin", std::string(129, 'p')), password_error},
      {unattended("admin", "1234\t5678"), password_error},
      {unattended("admin", "\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9"), ""},
      {unattended("admin", "12345678", R"(,"storageDir":"cache")"),
       R"("cache is not an absolute folder path")"},
      {unattended("admin", "12345678", R"(,"storageDir":"   ")"), ""},
      {unattended("admin", "12345678", R"(,"installDir":"")"), ""},
      {unattended("admin", "12345678", R"(,"installDir":"opt/x")"),
       R"("opt/x is not an absolute folder path")"},
      {unattended("admin", "12345678", R"(,"storageDir":"/srv/a\u0001b")"),
       "\"/srv/a\\u0001b is not an absolute folder path\""},
      // Only "interactive" itself skips the checks.
      {R"({"mode":"Interactive","adminUsername":"","adminPassword":""})", user_error},
      {R"({"mode":"interactive","adminUsername":"","adminPassword":""})", ""},
      {R"({"storageDir":null})",
       R"("invalid args `request` for command `accelerator_install`: missing field `mode` at line 1 column 30")"},
      {R"({"mode":"interactive","adminUsername":null})",
       R"("invalid args `request` for command `accelerator_install`: invalid type: null, )"
       R"(expected a string at line 1 column 53")"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.request);
    const auto [ok, answer] = w.install(c.request);
    if (c.error.empty()) {
      EXPECT_TRUE(ok) << answer;
      // Being unable to run the installer itself is not an error: the answer succeeds, with this
      // status next to the command to paste.
      EXPECT_NE(answer.find(R"("status":"unsupported")"), std::string::npos) << answer;
    } else {
      EXPECT_FALSE(ok);
      EXPECT_EQ(answer, c.error);
    }
  }
}

// The command as shown, pasted into sh: the quoted path runs the installer with its options.
TEST(AcceleratorInstall, TheShownCommandRunsTheInstallerWhenPasted) {
  InstallWorld w;
  w.accept_terms();
  w.place_installer();
  // sudo stands in for itself: it runs what follows.
  const fs::path bin = w.dir / "bin";
  // `exec "$@"` passes each argument on whole, so a path with a space stays one argument just as
  // with the real program.
  t::write_file(bin / "sudo", "#!/bin/sh\nexec \"$@\"\n");
  fs::permissions(bin / "sudo", fs::perms(0755));
  // The options file belongs beside the installer, in the same cache folder.
  const std::string options =
      (w.installer.parent_path() / "unity-accelerator-options.txt").string();
  struct Case {
    std::string request;
    std::string args;
  };
  const Case cases[] = {
      {R"({"mode":"interactive"})", "--mode\ntext\n"},
      {unattended("admin", "12345678"), "--mode\nunattended\n--optionfile\n" + options + "\n"},
  };
  const std::string digest = t::sha256sum(w.installer);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.request);
    const auto [ok, answer] = w.install(c.request);
    ASSERT_TRUE(ok) << answer;
    const auto v = json::parse(answer).value();
    EXPECT_EQ(v.find("sha256")->as_string(), digest);
    const std::string command = v.find("command")->as_string();
    // The path must be in single quotes, and the quote in the folder name has to be escaped within
    // them for the shell to read it back.
    EXPECT_TRUE(command.starts_with("sudo '")) << command;
    const auto ran =
        t::run_process({"/bin/sh", "-c", command}, {{"PATH", bin.string() + ":/usr/bin:/bin"}});
    ASSERT_EQ(ran.exit_code, 0) << ran.err;
    // Each run truncates this file, so the second case does not see the arguments of the first.
    EXPECT_EQ(t::read_file(w.installer.string() + ".args"), c.args);
    // An unattended install names the options file and says the user writes it.
    if (const auto* note = v.find("note")) {
      EXPECT_EQ(v.find("optionsFile")->as_string(), options);
      EXPECT_NE(note->as_string().find(options), std::string::npos);
      EXPECT_FALSE(fs::exists(options));
    }
  }
}

}  // namespace
