// The launcher's URL scheme with the desktop (xdg-mime, a handler entry that GLib really
// launches) in a temporary XDG data and config home, and the routing of links that reach a
// running launcher.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <thread>

#include "deep_links/deep_link_routing.hpp"
#include "support/eventually.hpp"
#include "support/log_capture.hpp"
#include "support/process.hpp"
#include "support/secret_service.hpp"
#include "support/temp_dir.hpp"
#include "tests/fake_app.hpp"

namespace dl = orvane::deep_links;
using orvane::testing::inherited_environment;
using orvane::testing::read_file;
using orvane::testing::run_process;

namespace {

// Registration runs against real desktop tools, with the XDG data and config folders moved under a
// temporary home so the entry and the default handler land there. A test registers a program made
// by odd_program, checks the entry's text, and may then open a link and read from args_file what
// the program was given.
class SchemeRegistration : public ::testing::Test {
 protected:
  SchemeRegistration()
      : data_home(home.path() / "data"),
        config_home(home.path() / "config"),
        data_env("XDG_DATA_HOME", data_home.c_str()),
        config_env("XDG_CONFIG_HOME", config_home.c_str()),
        args_file(home.path() / "args.txt") {
    std::filesystem::create_directories(data_home);
    std::filesystem::create_directories(config_home);
    // The file exists and is empty before any program runs, so the waiting loops can read it at
    // once and take "empty" to mean "not started yet".
    orvane::testing::write_file(args_file, "");
  }

  // A stand-in for the launcher at a path that needs every kind of quoting; it writes the
  // arguments it gets, one per line, to `args_file`.
  std::filesystem::path odd_program(
      std::string_view folder = "Orvane's \"odd\" $HOME `dir` \\ here") {
    // The default folder name holds a single quote, double quotes, a dollar sign, backticks,
    // spaces and a backslash; a plain name such as "moved" gives a path that needs none of that
    // quoting.
    const std::filesystem::path dir = home.path() / folder;
    std::filesystem::create_directories(dir);
    const std::filesystem::path program = dir / "orvane-launcher";
    // The script's output path stands in single quotes and lies directly in the home, outside the
    // odd folder, so the folder's own quote can't break the script. Each start overwrites what the
    // one before it wrote.
    orvane::testing::write_file(
        program, "#!/bin/sh\nprintf '%s\\n' \"$@\" > '" + args_file.string() + "'\n");
    ::chmod(program.c_str(), 0755);
    return program;
  }

  // Gives xdg-mime's raw output: the entry's file name with a newline, or an empty string when the
  // scheme has no default.
  std::string query_default() {
    return run_process({"/usr/bin/xdg-mime", "query", "default", "x-scheme-handler/ov-launcher"},
                       inherited_environment())
        .out;
  }

  // Members are initialized in the order they are declared here: the home first, then the paths
  // built from it, then the variables that take their text from those paths. Reordering them would
  // read members not yet constructed.
  orvane::testing::ScopedHome home;
  std::filesystem::path data_home, config_home;
  orvane::testing::ScopedEnv data_env, config_env;
  std::filesystem::path args_file;
};

}  // namespace

TEST_F(SchemeRegistration, TheHandlerEntryIsRegisteredAndRunsTheProgramWithTheLink) {
  orvane::testing::LogCapture logs;
  const auto program = odd_program();
  dl::register_deep_link_scheme(program.string(), false);
  // The count covers the whole test, so this message must appear once here and twice after the
  // program has moved.
  ASSERT_EQ(logs.find("registered deep-link scheme").size(), 1u) << logs.dump();

  const auto entry = data_home / "applications" / "orvane-launcher-handler.desktop";
  ASSERT_TRUE(std::filesystem::exists(entry));
  const std::string text = read_file(entry);
  EXPECT_NE(text.find("MimeType=x-scheme-handler/ov-launcher;\n"), std::string::npos) << text;
  // Two layers of escaping meet here. Quoting for Exec puts a backslash before a double quote,
  // dollar sign, backtick or backslash, and the entry's string format then doubles every
  // backslash. So $HOME is written with two backslashes in front, and the single backslash of the
  // path becomes four. The single quote needs no escape. The raw strings show the text just as it
  // stands in the file.
  EXPECT_NE(text.find(R"(Exec=")" + home.path().string() +
                      R"(/Orvane's \\"odd\\" \\$HOME \\`dir\\` \\\\ here/orvane-launcher" %u)"),
            std::string::npos)
      << text;
  const auto valid =
      run_process({"/usr/bin/desktop-file-validate", entry.string()}, inherited_environment());
  EXPECT_EQ(valid.exit_code, 0) << valid.out << valid.err;
  EXPECT_EQ(query_default(), "orvane-launcher-handler.desktop\n");

  // GLib reads the entry as the desktop does and starts the program with the link, intact.
  const std::string link = "ov-launcher://auth?code=a%20b&state=c$d";
  // The link holds "&", "$d" and "%20", so a shell or a second round of percent handling on the
  // way would change it.
  const auto opened = run_process({"/usr/bin/gio", "open", link}, inherited_environment());
  ASSERT_EQ(opened.exit_code, 0) << opened.out << opened.err;
  // The program runs on its own and may write after gio has returned, so this polls for up to 200
  // times 25 ms, or five seconds, and stops at the first text it sees.
  for (int i = 0; i < 200 && read_file(args_file).empty(); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(25));
  // The script writes one line for each argument, so this also shows that the program got the link
  // as its sole argument.
  EXPECT_EQ(read_file(args_file), link + "\n");

  // A second start finds the scheme registered and leaves the entry alone.
  const auto written = std::filesystem::last_write_time(entry);
  // Same program, same path: the modification time shows that the file wasn't written again, which
  // comparing its text could not.
  dl::register_deep_link_scheme(program.string(), false);
  EXPECT_EQ(logs.find("deep-link scheme already registered").size(), 1u) << logs.dump();
  EXPECT_EQ(std::filesystem::last_write_time(entry), written);

  // The program moved: the desktop still names the entry, but the entry is stale and rewritten.
  const auto moved = odd_program("moved");
  dl::register_deep_link_scheme(moved.string(), false);
  EXPECT_EQ(logs.find("registered deep-link scheme").size(), 2u) << logs.dump();
  // This path needs no quoting, so no closing quote stands between the program and %u.
  EXPECT_NE(read_file(entry).find("/moved/orvane-launcher %u"), std::string::npos)
      << read_file(entry);
}

TEST_F(SchemeRegistration, AProgramWithAPercentInItsPathIsStartedWithTheLink) {
  // The entry writes the "%" doubled, as its format has it, and starts the program through env:
  // GLib looks for the program before it undoes the "%%" and would drop the entry otherwise.
  const auto program = odd_program("100% sure");
  dl::register_deep_link_scheme(program.string(), false);
  const auto entry = data_home / "applications" / "orvane-launcher-handler.desktop";
  // The folder "100% sure" appears as "100%% sure", and its space still calls for the double
  // quotes around the path.
  EXPECT_NE(read_file(entry).find("Exec=/usr/bin/env \"" + home.path().string() +
                                  "/100%% sure/orvane-launcher\" %u\n"),
            std::string::npos)
      << read_file(entry);
  const auto valid =
      run_process({"/usr/bin/desktop-file-validate", entry.string()}, inherited_environment());
  EXPECT_EQ(valid.exit_code, 0) << valid.out << valid.err;

  // The "%5E" must arrive as it is, neither decoded to "^" nor taken for a field code of the Exec
  // line.
  const std::string link = "ov-launcher://kiv/install?name=com.example.tools&version=%5E1.2";
  const auto opened = run_process({"/usr/bin/gio", "open", link}, inherited_environment());
  ASSERT_EQ(opened.exit_code, 0) << opened.out << opened.err;
  for (int i = 0; i < 200 && read_file(args_file).empty(); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(25));
  EXPECT_EQ(read_file(args_file), link + "\n");
}

TEST_F(SchemeRegistration, WithoutXdgMimeNothingIsRegistered) {
  orvane::testing::LogCapture logs;
  // PATH names a folder that is never created, so no tool can be found by name. Making the program
  // doesn't depend on it, since odd_program writes its files directly.
  orvane::testing::ScopedEnv path("PATH", (home.path() / "empty").c_str());
  dl::register_deep_link_scheme(odd_program().string(), false);
  const auto skipped = logs.find("skipping deep-link registration");
  ASSERT_EQ(skipped.size(), 1u) << logs.dump();
  EXPECT_EQ(skipped[0].field("scheme"), "ov-launcher");
  // Registration must stop before it writes, or an entry would stay behind that was never made the
  // default.
  EXPECT_FALSE(
      std::filesystem::exists(data_home / "applications" / "orvane-launcher-handler.desktop"));
}

TEST_F(SchemeRegistration, WithoutAHomeNoEntryIsWritten) {
  orvane::testing::LogCapture logs;
  const auto program = odd_program();
  // This hides the fixture's own value for the rest of the test. Without a data home the entry's
  // folder is derived from HOME, which is empty here.
  orvane::testing::ScopedEnv data("XDG_DATA_HOME", nullptr);
  orvane::testing::ScopedEnv no_home("HOME", "");
  dl::register_deep_link_scheme(program.string(), false);
  const auto failed = logs.find("failed to register deep-link scheme");
  ASSERT_EQ(failed.size(), 1u) << logs.dump();
  EXPECT_EQ(failed[0].field("error"), "HOME names no folder to hold the handler entry");
  EXPECT_TRUE(logs.find("registered deep-link scheme").empty());
  // An empty HOME joined with the usual subfolders would give this path at the root of the file
  // system.
  EXPECT_FALSE(
      std::filesystem::exists("/.local/share/applications/orvane-launcher-handler.desktop"));
}

// A build installed by a package, whose own desktop entry declares the scheme, writes no handler
// of its own, and one that an earlier start wrote goes with its default when nothing else needs
// it.
TEST_F(SchemeRegistration, APackagedLauncherLeavesTheSchemeToItsPackagesEntry) {
  const auto apps = data_home / "applications";
  const auto entry = apps / "orvane-launcher-handler.desktop";
  const auto list = config_home / "mimeapps.list";
  // What an earlier start, or someone else, left behind before the packaged launcher starts.
  enum class Before { nothing, this_program, gone_program, other_program, not_ours };
  struct Case {
    const char* name;
    Before before;
    // True when both the entry and its place as the default must survive the packaged start.
    bool kept;
  };
  // An entry goes only if the launcher wrote it and its program is either this one or no longer
  // there. Another launcher that still exists keeps its entry, and so does a foreign file of the
  // same name.
  const std::vector<Case> cases = {
      {"no handler was written", Before::nothing, false},
      {"an earlier start wrote one for this program", Before::this_program, false},
      {"the program it starts is gone", Before::gone_program, false},
      {"it starts another launcher, still there", Before::other_program, true},
      {"an entry of that name that the launcher did not write", Before::not_ours, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case starts from the same state: no entry, no cache, no second program, and a list that
    // holds just one unrelated default.
    std::filesystem::remove_all(apps);
    std::filesystem::remove_all(home.path() / "moved");
    orvane::testing::write_file(list, "[Default Applications]\ntext/html=browser.desktop\n");
    const auto program = odd_program();
    if (c.before == Before::this_program) {
      dl::register_deep_link_scheme(program.string(), false);
    } else if (c.before == Before::gone_program || c.before == Before::other_program) {
      const auto other = odd_program("moved");
      dl::register_deep_link_scheme(other.string(), false);
      // Only the program is deleted. Its entry and default stay, so the entry now points at
      // nothing.
      if (c.before == Before::gone_program) std::filesystem::remove(other);
    } else if (c.before == Before::not_ours) {
      std::filesystem::create_directories(apps);
      orvane::testing::write_file(entry,
                                  "[Desktop Entry]\nType=Application\nName=Mine\nExec=mine %u\n"
                                  "MimeType=x-scheme-handler/ov-launcher;\n");
      // A foreign entry must also be the default, or the check on kept cases would find no handler
      // to compare.
      ASSERT_EQ(run_process({"/usr/bin/xdg-mime", "default", "orvane-launcher-handler.desktop",
                             "x-scheme-handler/ov-launcher"},
                            inherited_environment())
                    .exit_code,
                0);
    }
    const std::string entry_before = std::filesystem::exists(entry) ? read_file(entry) : "";
    // Guards the setup: if an earlier step had silently written no entry, the cases that expect
    // its removal would pass without testing anything.
    ASSERT_EQ(!entry_before.empty(), c.before != Before::nothing);

    // The second argument marks the packaged build; the setup above passed false to have an entry
    // written.
    dl::register_deep_link_scheme(program.string(), true);
    if (c.kept) {
      EXPECT_EQ(read_file(entry), entry_before);
      EXPECT_EQ(query_default(), "orvane-launcher-handler.desktop\n");
    } else {
      EXPECT_FALSE(std::filesystem::exists(entry));
      EXPECT_EQ(query_default(), "");
      // Nor does the desktop's cache of the folder still name it.
      if (std::filesystem::exists(apps / "mimeinfo.cache")) {
        EXPECT_EQ(read_file(apps / "mimeinfo.cache").find("orvane-launcher-handler"),
                  std::string::npos);
      }
    }
    // Kept or removed, the handler's own default must not disturb the others: the browser's line
    // still stands right under its heading.
    EXPECT_NE(read_file(list).find("[Default Applications]\ntext/html=browser.desktop\n"),
              std::string::npos)
        << read_file(list);
  }
}

TEST(DeepLinkRouting, LinksOfARunningLauncherAreLoggedWithoutTheirValues) {
  orvane::testing::LogCapture logs;
  orvane::testing::FakeApp app;
  auto state = orvane::testing::manage_state(app);
  dl::handle_deep_links(
      *state, {"https://example.invalid/?token=zz91", "ov-launcher://launch/g-1?mode=vr",
               "ov-launcher:nothing", "not a url", "ov-launcher://launch:x/orvane-sample"});
  const auto received = logs.find("received deep link");
  // Three of the five links parse: the https one, the launch link and "ov-launcher:nothing". "not
  // a url" has no scheme, and "launch:x" has a port that isn't a number.
  ASSERT_EQ(received.size(), 3u) << logs.dump();
  EXPECT_EQ(received[0].field("scheme"), "https");
  // Query keys are logged by name alone; the value "zz91" must not appear anywhere in the log, as
  // the last checks confirm.
  EXPECT_EQ(received[0].field("keys"), R"(["token"])");
  EXPECT_EQ(received[2].field("host"), std::nullopt);
  // The https link and the one without a host match no route; the launch link does.
  EXPECT_EQ(logs.find("deep link did not match a known route").size(), 2u);
  // The launch link reaches its handler, which finds no such game.
  EXPECT_TRUE(orvane::testing::eventually([&] {
    return logs.find("launch link names a game that is not installed; ignored").size() == 1;
  }));
  EXPECT_EQ(logs.dump().find("zz91"), std::string::npos);
  EXPECT_TRUE(app.emitted().empty());
}
