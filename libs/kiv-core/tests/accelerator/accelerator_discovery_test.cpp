// Discovery of an installed Accelerator: the service, the folders, the configuration and the
// version, with the fake systemctl and unity-accelerator programs.
#include <gtest/gtest.h>

#include <chrono>

#include "fakes/accelerator_programs.hpp"
#include "kiv-core/accelerator/accelerator_config.hpp"
#include "kiv-core/accelerator/accelerator_version.hpp"
#include "kiv-core/accelerator/install_discovery.hpp"
#include "platform/json/parse.hpp"
#include "support/temp_dir.hpp"

namespace accel = kiv::accelerator;
namespace json = orvane::platform::json;
using accel::AcceleratorServiceState;
using orvane::testing::ScopedEnv;
using orvane::testing::TempDir;
using orvane::testing::write_file;

// Each row is text in the shape `systemctl show` prints, one property per line. A row counts as
// found only when ExecStart yields an executable and LoadState is not "not-found"; a missing
// LoadState does not stand in the way, as the second row shows.
TEST(AcceleratorService, ShowOutputIsRead) {
  struct Case {
    const char* output;
    bool found;
    const char* executable;
    // Empty when `--persist` is absent or has no value. In `run --persist ; }` the ";" that ends
    // the argument list must not be taken for a folder.
    std::optional<std::string> storage;
    AcceleratorServiceState state;
  };
  // The states map as active to running, activating to pending, failed to stopped, and a missing
  // ActiveState to unknown. Both `--persist /srv/cache` and `--persist=/srv/cache` give
  // /srv/cache, and a quoted program path keeps its space.
  const Case cases[] = {
      {"ActiveState=active\nLoadState=loaded\nExecStart={ path=/opt/Unity/accelerator/"
       "unity-accelerator ; argv[]=/opt/Unity/accelerator/unity-accelerator run --persist "
       "/srv/cache ; ignore_errors=no ; start_time=[n/a] }\n",
       true, "/opt/Unity/accelerator/unity-accelerator", "/srv/cache",
       AcceleratorServiceState::running},
      {"ActiveState=activating\nExecStart={ argv[]=/a/unity-accelerator --persist=/srv/cache ; }\n",
       true, "/a/unity-accelerator", "/srv/cache", AcceleratorServiceState::pending},
      {"ActiveState=failed\nExecStart={ argv[]=/a/unity-accelerator run --persist ; }\n", true,
       "/a/unity-accelerator", std::nullopt, AcceleratorServiceState::stopped},
      {"ExecStart={ argv[]=\"/opt/My Tools/unity-accelerator\" run ; }\n", true,
       "/opt/My Tools/unity-accelerator", std::nullopt, AcceleratorServiceState::unknown},
      {"ActiveState=active\nLoadState=not-found\nExecStart={ argv[]=/a/unity-accelerator ; }\n",
       false, "", std::nullopt, AcceleratorServiceState::unknown},
      {"ActiveState=active\nExecStart=\n", false, "", std::nullopt,
       AcceleratorServiceState::unknown},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.output);
    const auto service = accel::parse_service_show(c.output);
    // This has to be an ASSERT: the checks below dereference the result, which would be undefined
    // on an empty one.
    ASSERT_EQ(service.has_value(), c.found);
    // A row that is not found carries only filler in its remaining fields, so nothing more is
    // compared.
    if (!c.found) continue;
    EXPECT_EQ(service->name, "unity-accelerator");
    EXPECT_EQ(service->executable, c.executable);
    EXPECT_EQ(service->storage, c.storage);
    EXPECT_EQ(service->state, c.state);
  }
}

// The query is run twice, before and after the fake has an answer, so that both the missing unit
// and the parsed one go through the real command line.
TEST(AcceleratorService, SystemctlIsAskedForTheUnit) {
  accel::testing::FakeSystemctl systemctl;
  // With no answer set, the query gives no service rather than an error, but the call is still
  // made and logged.
  EXPECT_FALSE(accel::query_accelerator_service().has_value());
  systemctl.answer_show(
      "ActiveState=inactive\nLoadState=loaded\n"
      "ExecStart={ argv[]=/x/unity-accelerator run ; }\n");
  const auto service = accel::query_accelerator_service();
  ASSERT_TRUE(service.has_value());
  EXPECT_EQ(service->state, AcceleratorServiceState::stopped);
  // Two equal lines for two queries: the answer is not cached between calls, and the exact
  // arguments are pinned, including the three properties the parser depends on.
  EXPECT_EQ(systemctl.calls(),
            "show unity-accelerator --no-pager -p ActiveState,LoadState,ExecStart\n"
            "show unity-accelerator --no-pager -p ActiveState,LoadState,ExecStart\n");
}

// Each row leaves out or spoils some keys to show the fallback order: the configured port, then
// the last used one, then the default of 10080 or 80.
TEST(AcceleratorConfig, PortsAndThresholds) {
  struct Case {
    const char* config;
    std::uint16_t protobuf;
    std::uint16_t http;
    std::uint64_t min_free_bytes;
  };
  // Key names match in any case and numbers may be strings, so "protobufport":"10081" gives 10081.
  // Port 0, 70000 and -1 are out of range: 0 falls back to the last used 8080, 70000 to "+123"
  // read as 123, and -1, with no last used port, to 80. "12x" is refused whole, not read as 12.
  // For the free bytes, 2.9e3 gives 2900, while -5 and 1e30 are clamped to 0 and the largest
  // 64-bit value; a string too long for 64 bits gives the default 1073741824 instead.
  const Case cases[] = {
      {R"({"protobufport":"10081","HTTPPort":0,"LastUsedHttpPort":8080})", 10081, 8080, 1073741824},
      {R"({"ProtobufPort":70000,"LastUsedProtobufPort":"+123","HttpPort":-1})", 123, 80,
       1073741824},
      {R"({"ProtobufPort":"12x","CacheMinFreeBytes":2.9e3})", 10080, 80, 2900},
      {R"({"CacheMinFreeBytes":-5})", 10080, 80, 0},
      {R"({"CacheMinFreeBytes":"99999999999999999999"})", 10080, 80, 1073741824},
      {R"({"CacheMinFreeBytes":1e30})", 10080, 80, 18446744073709551615ull},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.config);
    const auto config = json::parse(c.config).value();
    EXPECT_EQ(accel::config_protobuf_port(config), c.protobuf);
    EXPECT_EQ(accel::config_http_port(config), c.http);
    EXPECT_EQ(accel::config_min_free_bytes(config), c.min_free_bytes);
  }
}

// Reading has three outcomes: success without a value when there is no file, success with an
// object, and an error for content of the wrong kind.
TEST(AcceleratorConfig, TheFileIsReadWithItsByteOrderMark) {
  TempDir dir;
  EXPECT_FALSE(accel::read_accelerator_config(dir.path()).value().has_value());
  // The hex escape ends at "{" because that is no hex digit. Text starting with a digit or a
  // letter from a to f would be swallowed into the last escape.
  write_file(dir / "unity-accelerator.cfg", "\xEF\xBB\xBF{\"ProtobufPort\": 10090}");
  auto config = accel::read_accelerator_config(dir.path());
  // The first test is for a read that succeeded, the second for a file that was there; `**config`
  // below needs both.
  ASSERT_TRUE(config && *config);
  EXPECT_EQ(accel::config_protobuf_port(**config), 10090);
  // An array is valid JSON, yet it must be an error and not count as an empty configuration that
  // would quietly give the default ports.
  write_file(dir / "unity-accelerator.cfg", "[10090]");
  auto array = accel::read_accelerator_config(dir.path());
  ASSERT_FALSE(array.has_value());
  EXPECT_EQ(array.error().message(), "unity-accelerator.cfg: not a JSON object");
}

// The test climbs the order of precedence from the bottom: the standard folder, then the service,
// then the preference, with the lower ones still in place each time.
TEST(AcceleratorDiscovery, FoldersAreFoundInTheirOrder) {
  accel::testing::FakeSystemctl systemctl;
  TempDir home;
  // HOME points at the temporary folder, so the standard folder under it is the one the test
  // fills.
  ScopedEnv env_home("HOME", home.path().c_str());
  TempDir root;
  const auto home_exe = accel::testing::install_fake_accelerator(home / "Unity" / "accelerator");
  const auto service_exe = accel::testing::install_fake_accelerator(root / "service");
  const auto pref_exe = accel::testing::install_fake_accelerator(root / "pref");
  std::filesystem::create_directories(root / "store");
  std::filesystem::create_directories(root / "empty");

  // Nothing preferred, no service: the standard folder under HOME.
  auto found = accel::find_accelerator_folders(std::nullopt, std::nullopt);
  EXPECT_EQ(found.executable, home_exe);
  EXPECT_EQ(found.install_dir, home / "Unity" / "accelerator");
  EXPECT_FALSE(found.storage_dir.has_value());

  // The service names both an executable and, through `--persist`, a storage folder. The latter is
  // what the next lookup reports, as no storage preference is given.
  systemctl.answer_show("ActiveState=active\nExecStart={ argv[]=" + service_exe.string() +
                        " run --persist " + (root / "store").string() + " ; }\n");
  // An install preference without the executable falls through to the service.
  found = accel::find_accelerator_folders((root / "empty").string(), std::nullopt);
  EXPECT_EQ(found.executable, service_exe);
  EXPECT_EQ(found.storage_dir, root / "store");
  ASSERT_TRUE(found.service.has_value());
  // An executable in the preferred folder wins over the service's.
  found = accel::find_accelerator_folders((root / "pref").string(), (root / "empty").string());
  // The storage preference is weighed separately from the install one: it replaces the service's
  // root/store, and an empty folder is good enough for it.
  EXPECT_EQ(found.executable, pref_exe);
  EXPECT_EQ(found.storage_dir, root / "empty");

  // Without HOME only /opt/Unity/accelerator is a standard folder.
  ScopedEnv no_home("HOME", nullptr);
  EXPECT_EQ(accel::accelerator_candidate_dirs(),
            std::vector<std::filesystem::path>{"/opt/Unity/accelerator"});
}

// One set of preferences is changed step by step: an empty install folder, then an endpoint given
// by hand, then a real executable with its configuration.
TEST(AcceleratorDiscovery, EndpointPortsAndLocality) {
  accel::testing::FakeSystemctl systemctl;
  TempDir home;
  ScopedEnv env_home("HOME", home.path().c_str());
  TempDir install;

  accel::AcceleratorPrefs prefs;
  prefs.install_dir = install.path().string();
  auto found = accel::detect_accelerator_install(prefs);
  // Without an executable there is no endpoint to offer, but the ports still carry their defaults
  // and the result still counts as local.
  EXPECT_FALSE(found.executable.has_value());
  EXPECT_FALSE(found.endpoint.has_value());
  EXPECT_TRUE(found.local);
  EXPECT_EQ(found.protobuf_port, 10080);
  EXPECT_EQ(found.http_port, 80);

  // An endpoint preference is used as written and makes the result remote, even though nothing is
  // installed.
  prefs.endpoint = "cache.lan:10080";
  found = accel::detect_accelerator_install(prefs);
  EXPECT_EQ(found.endpoint, "cache.lan:10080");
  EXPECT_FALSE(found.local);

  // The preference would otherwise go on hiding the endpoint built from the local configuration.
  prefs.endpoint.reset();
  accel::testing::install_fake_accelerator(install.path());
  // The configuration beside the executable names the ports.
  write_file(install / "unity-accelerator.cfg", R"({"ProtobufPort":10123,"HTTPPort":8123})");
  found = accel::detect_accelerator_install(prefs);
  // With no storage preference and no service, the install folder itself is the storage folder.
  // The endpoint is loopback with the protobuf port 10123; the HTTP port 8123 is reported apart.
  EXPECT_EQ(found.storage_dir, install.path());
  EXPECT_EQ(found.endpoint, "127.0.0.1:10123");
  EXPECT_EQ(found.http_port, 8123);
  EXPECT_TRUE(found.local);
}

TEST(AcceleratorVersion, TheBannerLineGivesTheVersion) {
  struct Case {
    const char* output;
    std::optional<std::string> version;
  };
  // The banner may be indented and followed by more words, which are cut off. A banner with
  // nothing after the "v" does not end the search, so the second row goes on to 2.0.1, and a
  // number without the "v" is not a version.
  const Case cases[] = {
      {"Usage\n   Unity Accelerator v1.5.137 linux amd64\n", "1.5.137"},
      {"Unity Accelerator v\nUnity Accelerator v2.0.1\n", "2.0.1"},
      {"Unity Accelerator v \n", std::nullopt},
      {"Unity Accelerator 1.5\n", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.output);
    EXPECT_EQ(accel::parse_accelerator_version(c.output), c.version);
  }
}

TEST(AcceleratorVersion, TheProbeIsCachedUntilTheExecutableChanges) {
  TempDir dir;
  const auto exe = accel::testing::install_fake_accelerator(dir / "bin");
  // The fake adds to this file on each run, which lets the test count runs instead of trusting the
  // returned version alone.
  ScopedEnv log("FAKE_ACCELERATOR_LOG", (dir / "calls.txt").c_str());
  ScopedEnv version("FAKE_ACCELERATOR_VERSION", "1.5.137");
  EXPECT_EQ(accel::cached_accelerator_version(exe), "1.5.137");
  EXPECT_EQ(accel::cached_accelerator_version(exe), "1.5.137");
  // One line after two lookups: the second was answered from the cache.
  EXPECT_EQ(orvane::testing::read_file(dir / "calls.txt"), "\n");
  // The fake would now report 1.6.0, but the executable is unchanged, so this alone gives the
  // cache nothing to notice.
  ScopedEnv newer("FAKE_ACCELERATOR_VERSION", "1.6.0");
  // The time is moved by hand, as the file is not rewritten. Five whole seconds stay visible even
  // where file times are coarse.
  std::filesystem::last_write_time(exe,
                                   std::filesystem::last_write_time(exe) + std::chrono::seconds(5));
  EXPECT_EQ(accel::cached_accelerator_version(exe), "1.6.0");
  EXPECT_EQ(orvane::testing::read_file(dir / "calls.txt"), "\n\n");
}
