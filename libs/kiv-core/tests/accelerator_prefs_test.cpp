// The Accelerator preferences record: its JSON form, the endpoint and folder checks, updates.
#include <gtest/gtest.h>

#include <regex>

#include "kiv-core/accelerator/accelerator_prefs.hpp"
#include "kiv-core/json/compact_writer.hpp"
#include "platform/json/parse.hpp"
#include "platform/json/value.hpp"

using namespace kiv::accelerator;
namespace json = orvane::platform::json;

namespace {

// Text that is not JSON is recorded as a failure and read as null. Null gives the default
// preferences, so without that check a typing error in a test could pass for a default record.
json::Value parse(std::string_view text) {
  auto v = json::parse(text);
  EXPECT_TRUE(v.has_value()) << text;
  return v ? *v : json::Value();
}

// Compact text makes the comparisons cover the order of the keys and which of them are left out,
// which comparing records would not show.
std::string write(const AcceleratorPrefs& p) {
  kiv::CompactWriter w;
  w.value(accelerator_prefs_to_json(p));
  return w.take();
}

}  // namespace

TEST(AcceleratorPrefs, DefaultsAndRoundTrip) {
  // Null and an empty object both mean that nothing has been saved yet, and are not errors.
  EXPECT_EQ(accelerator_prefs_from_json(json::Value()).value(), AcceleratorPrefs{});
  EXPECT_EQ(accelerator_prefs_from_json(parse("{}")).value(), AcceleratorPrefs{});
  // Optional fields without a value are left out and not written as null. The three switches are
  // written even at their defaults.
  EXPECT_EQ(write(AcceleratorPrefs{}),
            R"({"enabled":false,"perProjectNamespaces":false,"importResultCaching":true})");

  const std::string full =
      R"({"enabled":true,"perProjectNamespaces":true,"importResultCaching":false,)"
      R"("installDir":"/opt/a","storageDir":"/srv/s","endpoint":"h:1",)"
      R"("termsAccepted":{"at":"2025-03-10T14:05:09Z","version":"1.5.137","terms":["a","b"]},)"
      R"("adminUsername":"admin","linked":{"/p/z":{"endpoint":"h:1","namespacePrefix":"z"},)"
      R"("/p/a":{"endpoint":"h:1","namespacePrefix":"a","previous":{"mode":0,"endpoint":"",)"
      R"("namespacePrefix":"default","importResultCaching":false}}}})";
  const auto p = accelerator_prefs_from_json(parse(full)).value();
  ASSERT_EQ(p.linked.size(), 2u);
  EXPECT_EQ(p.linked[0].first, "/p/z");  // insertion order, not sorted
  // The record has no download, upload or TLS keys, so these three are nullopt and not false. The
  // comparison below shows that they are not written back either.
  EXPECT_EQ(p.linked[1].second.previous, (PreviousSettings{0, "", "default", false, {}, {}, {}}));
  EXPECT_EQ(write(p), full);

  // A project's own switches travel with its record, in the object and the array form.
  const std::string own =
      R"({"enabled":false,"perProjectNamespaces":false,"importResultCaching":true,"linked":)"
      R"({"/p/t":{"endpoint":"h:1","namespacePrefix":"t","previous":{"mode":2,"endpoint":)"
      R"("tls.cache:443","namespacePrefix":"t","enableDownload":false,"enableUpload":false,)"
      R"("enableTls":true}}}})";
  // The fourth field, result caching, is unset here: the object form leaves the key out, and the
  // array form holds its place with a null.
  const PreviousSettings switches{2, "tls.cache:443", "t", std::nullopt, false, false, true};
  const auto with_switches = accelerator_prefs_from_json(parse(own)).value();
  ASSERT_EQ(with_switches.linked.size(), 1u);
  EXPECT_EQ(with_switches.linked[0].second.previous, switches);
  EXPECT_EQ(write(with_switches), own);
  const auto as_array = accelerator_prefs_from_json(
      parse(R"({"linked":{"/p/t":["h:1","t",[2,"tls.cache:443","t",null,false,false,true]]}})"));
  EXPECT_EQ(as_array.value().linked[0].second.previous, switches);

  // Unknown keys vanish on the next write; the array form reads the same record.
  EXPECT_EQ(write(accelerator_prefs_from_json(parse(R"({"enabled":true,"x":1})")).value()),
            R"({"enabled":true,"perProjectNamespaces":false,"importResultCaching":true})");
  // An array gives the fields by position and may stop early, the remaining ones keeping their
  // defaults.
  EXPECT_TRUE(accelerator_prefs_from_json(parse("[true, false]")).value().enabled);
}

TEST(AcceleratorPrefs, ReadFailures) {
  // A wrong type is refused and not replaced by a default, and the same goes for a missing
  // required key, such as the prefix of a link or the list of terms. The mode must fit 32 unsigned
  // bits, so -1 and 4294967296, which is 2^32, both fail.
  const char* bad[] = {
      R"({"enabled":"yes"})",
      R"({"endpoint":5})",
      R"({"linked":[]})",
      R"({"linked":{"/p":{"endpoint":"h:1"}}})",
      R"({"linked":{"/p":{"endpoint":"h:1","namespacePrefix":"a","previous":{"mode":-1,"endpoint":"","namespacePrefix":""}}}})",
      R"({"linked":{"/p":{"endpoint":"h:1","namespacePrefix":"a","previous":{"mode":4294967296,"endpoint":"","namespacePrefix":""}}}})",
      R"({"termsAccepted":{"at":"x","version":"1"}})",
      R"("text")",
  };
  for (const char* text : bad) EXPECT_FALSE(accelerator_prefs_from_json(parse(text))) << text;
}

TEST(AcceleratorPrefs, EndpointNormalisation) {
  // The port is read as a number and written back plainly, so "+010080" becomes 10080. It must lie
  // between 1 and 65535. The host may not be empty or contain a blank, and a scheme or a path
  // makes the whole text invalid. An IPv6 address keeps its brackets, which set its colons apart
  // from the one before the port.
  const struct {
    std::string_view in;
    std::optional<std::string> out;
  } cases[] = {
      {"  192.168.1.20:10080 ", "192.168.1.20:10080"},
      {"cache.local:+010080", "cache.local:10080"},
      {"[::1]:10080", "[::1]:10080"},
      {"cache.local:65535", "cache.local:65535"},
      {"cache.local", std::nullopt},
      {"cache.local:", std::nullopt},
      {":10080", std::nullopt},
      {"cache.local:0", std::nullopt},
      {"cache.local:65536", std::nullopt},
      {"cache.local:+", std::nullopt},
      {"cache.local:-1", std::nullopt},
      {"cache local:10080", std::nullopt},
      {"http://cache.local:10080", std::nullopt},
      {"cache.local:10080/x", std::nullopt},
      {"cache.local:99999999999", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(normalize_endpoint(c.in), c.out) << c.in;
}

TEST(AcceleratorPrefs, UpdatesAndFolders) {
  AcceleratorPrefs p;
  p.endpoint = "old:1";
  p.storage_dir = "/old";
  // Parsing checks and trims the values before the preferences are touched, so a refused update
  // leaves nothing to apply. Unknown keys are ignored.
  auto u = parse_prefs_update(
      parse(R"({"enabled":true,"endpoint":" new:2 ","storageDir":"  /srv/accel ","other":1})"));
  ASSERT_TRUE(u.has_value()) << u.error();
  apply_prefs_update(*u, p);
  EXPECT_TRUE(p.enabled);
  EXPECT_EQ(p.endpoint, "new:2");
  EXPECT_EQ(p.storage_dir, "/srv/accel");

  // Null means the same as an absent key: the old value stays.
  apply_prefs_update(parse_prefs_update(parse(R"({"endpoint":null,"storageDir":null})")).value(),
                     p);
  EXPECT_EQ(p.endpoint, "new:2");
  EXPECT_EQ(p.storage_dir, "/srv/accel");
  // An empty or blank text is the way to clear a value, and it is not checked as an endpoint or a
  // folder.
  apply_prefs_update(parse_prefs_update(parse(R"({"endpoint":"  ","storageDir":""})")).value(), p);
  EXPECT_EQ(p.endpoint, std::nullopt);
  EXPECT_EQ(p.storage_dir, std::nullopt);

  EXPECT_EQ(parse_prefs_update(parse(R"({"endpoint":"cache.local"})")).error(),
            "the endpoint is host:port, such as 192.168.1.20:10080");
  EXPECT_EQ(parse_prefs_update(parse(R"({"storageDir":"data/cache"})")).error(),
            "data/cache is not an absolute folder path");
  EXPECT_FALSE(parse_prefs_update(parse(R"({"enabled":1})")));
}

TEST(AcceleratorPrefs, TermsAcceptanceStamp) {
  const auto t = build_terms_acceptance("1.5.137");
  // The time comes from the clock, so only its form can be checked: UTC to the second, with a
  // final Z.
  EXPECT_TRUE(std::regex_match(t.at, std::regex(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ)"))) << t.at;
  EXPECT_EQ(t.version, "1.5.137");
  ASSERT_EQ(t.terms.size(), 2u);
  // The general terms come before the team terms.
  EXPECT_TRUE(t.terms[0].ends_with("/legal/terms-of-service"));
  EXPECT_TRUE(t.terms[1].ends_with("/legal/terms-of-service/teams"));
}
