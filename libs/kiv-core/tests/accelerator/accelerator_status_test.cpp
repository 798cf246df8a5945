// The status record against a fake agent on loopback: reachability, /metrics, the version probe
// and the storage report, and the metrics text itself.
#include <gtest/gtest.h>

#include "fakes/accelerator_programs.hpp"
#include "fakes/fake_accelerator_agent.hpp"
#include "kiv-core/accelerator/accelerator_metrics.hpp"
#include "kiv-core/accelerator/accelerator_status.hpp"
#include "platform/json/serialize.hpp"
#include "support/temp_dir.hpp"

namespace accel = kiv::accelerator;
namespace json = orvane::platform::json;
using orvane::testing::FakeAcceleratorAgent;
using orvane::testing::ScopedEnv;
using orvane::testing::TempDir;

// Samples with the same name and different labels are added up into one counter.
TEST(AcceleratorMetrics, PrometheusTextIsSummedByName) {
  struct Case {
    const char* text;
    std::uint64_t hits;
    std::uint64_t misses;
  };
  // 3 and 4.9 give 7, as fractions are dropped. A negative sample counts as 0, a "#" line is
  // skipped, a value that is no number adds nothing, and +Inf becomes the largest 64-bit value. A
  // "}" or a space inside a quoted label does not end the labels, and a name must match in full,
  // so "_hits_total" is not a hit count.
  const Case cases[] = {
      {"uta_agent_protobuf_cache_hits{ns=\"a\"} 3\nuta_agent_protobuf_cache_hits{ns=\"b\"} 4.9\n",
       7, 0},
      {"uta_agent_protobuf_cache_hits -2\n# uta_agent_protobuf_cache_misses 5\n", 0, 0},
      // A sample may end with its time stamp.
      {"uta_agent_protobuf_cache_hits 12 1718000000000\r\nuta_agent_protobuf_cache_misses{a=\"x "
       "y\"} "
       "3 1718000000000\n",
       12, 3},
      {"uta_agent_protobuf_cache_hits{path=\"a } b\"} 5\nuta_agent_protobuf_cache_misses nope\n", 5,
       0},
      {"uta_agent_protobuf_cache_hits_total 9\nuta_agent_protobuf_cache_misses +Inf\n", 0,
       18446744073709551615ull},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const auto m = accel::parse_accelerator_metrics(c.text);
    EXPECT_EQ(m.hits, c.hits);
    EXPECT_EQ(m.misses, c.misses);
  }
  // Each value differs, so two counters swapped between parsing and writing would show. Hits and
  // misses are absent from the text and come out as 0.
  const auto all = accel::parse_accelerator_metrics(
      "uta_agent_protobuf_cache_bytes_in 1\nuta_agent_protobuf_cache_bytes_out 2\n"
      "uta_agent_protobuf_connects 3\nuta_agent_cache_files_evicted_unscheduled 4\n"
      "uta_agent_cache_bytes_evicted_unscheduled 5\n");
  EXPECT_EQ(json::to_compact(accel::metrics_to_json(all)),
            R"({"hits":0,"misses":0,"bytesIn":1,"bytesOut":2,"connects":3,"evictedFiles":4,)"
            R"("evictedBytes":5})");
}

class AcceleratorStatusTest : public ::testing::Test {
 protected:
  // The body runs after the members exist, so the configuration it writes can carry the ports the
  // fake agent is really listening on.
  AcceleratorStatusTest()
      : home_env_("HOME", home_.path().c_str()),
        kiv_env_("KIV_HOME", (home_ / "kiv").c_str()),
        keyring_env_("KIV_NO_KEYRING", "") {
    accel::testing::install_fake_accelerator(install_.path());
    orvane::testing::write_file(install_ / "unity-accelerator.cfg", agent_.config_json());
    prefs_.install_dir = install_.path().string();
  }

  // Detection runs anew on each call, so a test can change `prefs_` and see the effect in the next
  // status.
  json::Value status(const std::optional<accel::AcceleratorMetrics>& metrics, bool light) {
    const auto install = accel::detect_accelerator_install(prefs_);
    return accel::build_accelerator_status(install, {}, metrics, light);
  }

  // No answer is ever set, which is why the status reports a null service.
  accel::testing::FakeSystemctl systemctl_;
  // This must stay above the two environment members: members are initialised in the order they
  // are declared, and both take their paths from it.
  TempDir home_;
  ScopedEnv home_env_;
  ScopedEnv kiv_env_;
  ScopedEnv keyring_env_;
  TempDir install_;
  FakeAcceleratorAgent agent_;
  accel::AcceleratorPrefs prefs_;
};

TEST_F(AcceleratorStatusTest, ALocalAgentIsRunningWithItsMetrics) {
  const auto metrics = accel::fetch_accelerator_metrics(agent_.http_port());
  ASSERT_TRUE(metrics.has_value());
  EXPECT_EQ(metrics->hits, 42u);
  // One fetch makes exactly one request; the count is asserted before the first request is read.
  ASSERT_EQ(agent_.requests().size(), 1u);
  EXPECT_EQ(agent_.requests()[0].user_agent, "kiv/1.0.2");

  const auto full = status(metrics, false);
  EXPECT_TRUE(full.find("running")->as_bool());
  EXPECT_TRUE(full.find("installed")->as_bool());
  EXPECT_TRUE(full.find("local")->as_bool());
  EXPECT_EQ(full.find("version")->as_string(), "1.5.137");
  // The endpoint uses the protobuf port and the dashboard the HTTP one, so a mix-up of the two
  // would fail here.
  EXPECT_EQ(full.find("endpoint")->as_string(),
            "127.0.0.1:" + std::to_string(agent_.protobuf_port()));
  EXPECT_EQ(full.find("dashboardUrl")->as_string(),
            "http://127.0.0.1:" + std::to_string(agent_.http_port()) + "/dashboard");
  EXPECT_EQ(full.find("metrics")->find("hits")->as_uint(), 42u);
  EXPECT_TRUE(full.find("storage")->is_object());
  EXPECT_TRUE(full.find("service")->is_null());
  EXPECT_FALSE(full.find("adminPasswordStored")->as_bool());
  EXPECT_GE(agent_.connections(), 1);

  // A light status still checks whether the agent is running but leaves out the version and the
  // storage report. The metrics are null because none were passed in, not because of the light
  // mode.
  const auto light = status(std::nullopt, true);
  EXPECT_TRUE(light.find("running")->as_bool());
  EXPECT_TRUE(light.find("version")->is_null());
  EXPECT_TRUE(light.find("storage")->is_null());
  EXPECT_TRUE(light.find("metrics")->is_null());
}

// The first reply has a good body under an error status, the second a good status with no counter
// of the agent's. Both must give no metrics rather than a record of zeros.
TEST_F(AcceleratorStatusTest, MetricsThatAreNotTheAgentsAreNone) {
  agent_.set_metrics(500, "uta_agent_protobuf_cache_hits 1\n");
  EXPECT_FALSE(accel::fetch_accelerator_metrics(agent_.http_port()).has_value());
  agent_.set_metrics(200, "some_other_exporter 1\n");
  EXPECT_FALSE(accel::fetch_accelerator_metrics(agent_.http_port()).has_value());
}

TEST_F(AcceleratorStatusTest, ARemoteEndpointIsProbedInstead) {
  // The address is loopback, yet the status is not local: what decides is that an endpoint was
  // set, not where it points.
  prefs_.endpoint = "127.0.0.1:" + std::to_string(agent_.protobuf_port());
  auto remote = status(std::nullopt, true);
  EXPECT_FALSE(remote.find("local")->as_bool());
  EXPECT_TRUE(remote.find("running")->as_bool());
  // The dashboard is still the local Accelerator's.
  EXPECT_EQ(remote.find("dashboardUrl")->as_string(),
            "http://127.0.0.1:" + std::to_string(agent_.http_port()) + "/dashboard");
  // A port nobody listens on.
  prefs_.endpoint = "127.0.0.1:1";
  // The local agent is still up, so a false here shows that the set endpoint is the one probed.
  EXPECT_FALSE(status(std::nullopt, true).find("running")->as_bool());
}

TEST_F(AcceleratorStatusTest, NothingInstalled) {
  // The fake executable stays in `install_`, but nothing points to it any more: there is no
  // preference, no service, and HOME is an empty folder.
  prefs_.install_dir.reset();
  const auto none = status(std::nullopt, false);
  const auto text = json::to_compact(none);
  for (const char* key : {"executable", "endpoint", "dashboardUrl", "version", "installerPath"})
    EXPECT_TRUE(none.find(key)->is_null()) << key;
  EXPECT_FALSE(none.find("installed")->as_bool());
  EXPECT_FALSE(none.find("running")->as_bool());
  // The ports are never null; without a configuration they are the defaults.
  EXPECT_EQ(none.find("protobufPort")->as_uint(), 10080u);
  EXPECT_EQ(none.find("httpPort")->as_uint(), 80u);
  // The 45 characters reach just into the third key, which pins the first two values and the order
  // of the keys.
  EXPECT_EQ(text.substr(0, 45), R"({"platform":"linux","canInstallHere":false,"r)");
}
