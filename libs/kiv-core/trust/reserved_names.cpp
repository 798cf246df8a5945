/*
 * Tests a package name against a fixed list of namespaces, after first letting the users' own
 * namespace through.
 */
#include "kiv-core/trust/reserved_names.hpp"

#include "kiv-core/trust/trust_settings.hpp"

namespace kiv {

bool is_reserved_name(std::string_view name) {
  // Has to come before the loop, since these names also lie under `com.orvane`.
  if (name.starts_with("com.orvane.user.")) return false;
  constexpr std::string_view kNamespaces[] = {"com.pellix",       "com.orvane", "com.basis",
                                              "org.basisvr",      "com.unity",  "com.vrchat",
                                              kCommunityNamespace};
  for (const auto ns : kNamespaces) {
    if (name == ns) return true;
    // Requiring the dot keeps `com.unityx` free, while `com.unity.a` matches with its dot at index
    // 9.
    if (name.size() > ns.size() && name.starts_with(ns) && name[ns.size()] == '.') return true;
  }
  return false;
}

}  // namespace kiv
