// Project keys of the linked map and the namespace prefixes the launcher writes.
#include <gtest/gtest.h>

#include "kiv-core/accelerator/link_keys.hpp"

using namespace kiv::accelerator;

// A run of characters outside the kept set becomes one underscore, and underscores at the ends are
// dropped: in "Tiny Planet (final)!" the " (" gives one and the ")!" none. If nothing remains, the
// name is "project". Length is capped at 64.
TEST(AcceleratorLinkKeys, NamespacePrefixes) {
  const struct {
    std::string_view in;
    std::string_view slug;
  } slugs[] = {
      {"Tiny Planet (final)!", "Tiny_Planet_final"},
      {"  --Game.v2_  ", "--Game.v2"},
      {"(((", "project"},
      {"", "project"},
      {"Café Noir", "Caf_Noir"},
      {"a  !!  b", "a_b"},
  };
  for (const auto& s : slugs) EXPECT_EQ(namespace_slug(s.in), s.slug) << s.in;
  EXPECT_EQ(namespace_slug(std::string(80, 'x')), std::string(64, 'x'));

  const auto v = kiv::parse_unity_version("2022.3.10f1");
  // Only major and minor of the version are appended, 2022.3 from 2022.3.10f1. Without per-project
  // namespaces, the project name gives way to a shared one.
  EXPECT_EQ(namespace_prefix_for(true, "Tiny Planet (final)!", v), "Tiny_Planet_final_2022.3");
  EXPECT_EQ(namespace_prefix_for(false, "Tiny Planet", v), "orvane_2022.3");
  EXPECT_EQ(namespace_prefix_for(true, "Tiny Planet", std::nullopt), "Tiny_Planet");
}

TEST(AcceleratorLinkKeys, EntriesFoundBySameProject) {
  // Keys use forward slashes, lose a trailing slash and stay case-sensitive. A byte that is not
  // UTF-8 becomes U+FFFD.
  EXPECT_EQ(project_path_key("C:\\Games\\Demo\\"), "C:/Games/Demo");
  EXPECT_TRUE(is_same_path("/p/demo/", "/p/demo"));
  EXPECT_FALSE(is_same_path("/p/demo", "/p/Demo"));
  EXPECT_EQ(project_path_key(std::string("/p/\xff")), "/p/\xEF\xBF\xBD");

  LinkedMap linked{{"/p/a", {"h:1", "a", std::nullopt}},
                   {"/p/b/", {"h:1", "b", std::nullopt}},
                   {"/p/c", {"h:1", "c", std::nullopt}}};
  ASSERT_NE(find_linked_entry(linked, "/p/b"), nullptr);
  EXPECT_EQ(find_linked_entry(linked, "/p/b")->first, "/p/b/");  // stored under its own text
  EXPECT_EQ(find_linked_entry(linked, "/p/x"), nullptr);
  // Taking removes the entry and keeps the order of the others, so a second take finds nothing.
  const auto taken = take_linked_entry(linked, "/p/b");
  ASSERT_TRUE(taken.has_value());
  EXPECT_EQ(taken->second.namespace_prefix, "b");
  ASSERT_EQ(linked.size(), 2u);
  EXPECT_EQ(linked[0].first, "/p/a");
  EXPECT_EQ(linked[1].first, "/p/c");
  EXPECT_FALSE(take_linked_entry(linked, "/p/b").has_value());
}
