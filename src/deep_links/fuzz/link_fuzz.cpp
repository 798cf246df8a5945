// libFuzzer entry for the URL readers and the deep-link classifier: whatever the text, reading
// it ends without a sanitizer report. The input is read whole, by both URL readers and, when it
// parses, as a deep link; split at its first line break it is a base and a reference to
// resolve, whose result must parse again.

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "deep_links/deep_link.hpp"
#include "kiv/kiv_link.hpp"
#include "platform/url/url.hpp"
#include "platform/url/whatwg_url.hpp"

namespace url = orvane::platform::url;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  if (auto parsed = url::parse_or_error(input)) {
    for (char c : parsed->scheme) {
      if (c >= 'A' && c <= 'Z') __builtin_trap();
    }
    static_cast<void>(url::effective_port(*parsed));
    static_cast<void>(url::is_loopback(*parsed));
    static_cast<void>(orvane::deep_links::classify_deep_link(*parsed));
    static_cast<void>(orvane::deep_links::query_keys(*parsed));
  }
  static_cast<void>(orvane::kiv::is_http_url(input));
  static_cast<void>(url::read_whatwg_url(input));
  if (const auto line = input.find('\n'); line != std::string_view::npos) {
    auto resolved = url::resolve(input.substr(0, line), input.substr(line + 1));
    if (resolved && !url::parse(*resolved)) __builtin_trap();
  }
  return 0;
}
