/*
 * Gates on the status first, then judges a body that parses as JSON only by a recursive search of
 * its values, and leaves the plain-text scan to a 403 that does not parse.
 */
#include "kiv-core/error/account_check.hpp"

#include "platform/json/parse.hpp"
#include "platform/text/utf8.hpp"

namespace kiv {

namespace {

namespace json = orvane::platform::json;

// Must stay lower case: the text scan looks for it in a lowercased body.
constexpr std::string_view kNotRegistered = "account_not_registered";

bool search(const json::Value& v) {
  if (v.is_object()) {
    for (std::size_t i = 0; i < v.size(); ++i) {
      const std::string& k = v.key(i);
      if ((k == "reason" || k == "error" || k == "code") && v[i].is_string() &&
          orvane::platform::text::iequals_ascii(v[i].as_string(), kNotRegistered)) {
        return true;
      }
    }
    for (const auto& item : v.items()) {
      if (search(item)) return true;
    }
    return false;
  }
  if (v.is_array()) {
    for (const auto& item : v.items()) {
      if (search(item)) return true;
    }
  }
  return false;
}

}  // namespace

bool is_account_not_registered(std::uint16_t status, std::string_view body) {
  const bool ok = status >= 200 && status <= 299;
  if (status != 403 && !ok) return false;
  // Repeated keys are allowed here: a response is read as any JSON reader would, not refused.
  if (auto v = json::parse(body, {.keep_duplicate_keys = true})) return search(*v);
  // A 2xx body that is not JSON never matches, even if it mentions the words.
  if (status != 403) return false;
  return orvane::platform::text::ascii_lower(body).find(kNotRegistered) != std::string::npos;
}

}  // namespace kiv
