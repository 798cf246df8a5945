// The private session the window tests and the benchmarks run on (scripts/gui-session): a
// virtual display and a session bus that starts the desktop's services on demand.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "support/process.hpp"
#include "support/secret_service.hpp"
#include "support/temp_dir.hpp"

namespace fs = std::filesystem;
using orvane::testing::TempDir;

// The caller's home (and its XDG folders) stays as it was: the keyring daemon the bus starts
// writes under the session's own home.
TEST(GuiSession, ServicesTheBusStartsWriteUnderTheSessionsOwnHome) {
  TempDir caller;
  const std::vector<fs::path> folders{caller / ".local/share", caller / ".config", caller / "run"};
  for (const auto& f : folders) fs::create_directories(f);
  fs::permissions(caller / "run", fs::perms::owner_all);
  const auto env = orvane::testing::inherited_environment({
      {"HOME", caller.path().string()},
      {"XDG_DATA_HOME", (caller / ".local/share").string()},
      {"XDG_CONFIG_HOME", (caller / ".config").string()},
      {"XDG_RUNTIME_DIR", (caller / "run").string()},
  });
  // The first call to the Secret Service has the bus start gnome-keyring-daemon, which makes its
  // keyrings folder before it answers.
  const auto r = orvane::testing::run_process(
      {ORVANE_GUI_SESSION, "/bin/sh", "-c",
       "/usr/bin/gdbus call --session --dest org.freedesktop.secrets"
       " --object-path /org/freedesktop/secrets"
       " --method org.freedesktop.Secret.Service.OpenSession plain '<\"\">' >/dev/null &&"
       " test -d \"$HOME/.local/share/keyrings\" && printf %s \"$HOME\""},
      env, std::nullopt, std::chrono::seconds(120));
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_NE(fs::path(r.out), caller.path());

  std::vector<std::string> written;
  for (const auto& e : fs::recursive_directory_iterator(caller.path())) {
    if (std::find(folders.begin(), folders.end(), e.path()) == folders.end() &&
        e.path() != caller / ".local")
      written.push_back(e.path().lexically_relative(caller.path()).string());
  }
  EXPECT_EQ(written, std::vector<std::string>{});
}

// The display keeps what a client set on it after that client, its last one, has gone, so that
// it is not started afresh under a client that is connecting just then.
TEST(GuiSession, TheDisplayOutlivesItsLastClient) {
  const auto r = orvane::testing::run_process(
      {ORVANE_GUI_SESSION, "/bin/sh", "-c",
       "/usr/bin/xprop -root -f ORVANE_MARK 8s -set ORVANE_MARK kept &&"
       " /usr/bin/xprop -root ORVANE_MARK"},
      orvane::testing::inherited_environment(), std::nullopt, std::chrono::seconds(120));
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.out, "ORVANE_MARK(STRING) = \"kept\"\n") << r.err;
}
