/*
 * Recognises launch links and takes them apart. is_launch_link relies on parse_launch_link, so
 * both agree on what counts as a link.
 */
#include "game/launch_link.hpp"

#include "platform/text/utf8.hpp"

namespace orvane::game {

std::optional<LaunchLink> parse_launch_link(const platform::url::Url& url) {
  if (url.scheme != "ov-launcher" || url.host != "launch") return std::nullopt;
  std::string_view id = url.path;
  while (!id.empty() && id.front() == '/') id.remove_prefix(1);
  while (!id.empty() && id.back() == '/') id.remove_suffix(1);
  LaunchLink link{std::string(id), std::nullopt};
  if (url.query) {
    for (const auto& [key, value] : platform::url::form_pairs(*url.query)) {
      if (key != "mode") continue;
      // Any value but "vr" means desktop: "mode=VR" gives vr, "mode=x" gives desktop. The first
      // mode pair decides and later ones are ignored.
      link.mode = platform::text::iequals_ascii(value, "vr") ? LaunchMode::vr : LaunchMode::desktop;
      break;
    }
  }
  return link;
}

bool is_launch_link(std::string_view argument) {
  auto url = platform::url::parse(argument);
  return url && parse_launch_link(*url).has_value();
}

}  // namespace orvane::game
