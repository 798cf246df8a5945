/*
 * Reads the Accelerator's configuration file into a JSON value and picks single settings out of
 * it. The getters at the end all go through lookup(), which finds a member by name and has
 * number_of() turn its value into an unsigned number. A setting that is absent or unusable gives
 * the default of its getter, so only reading the file can report an error.
 */
#include "kiv-core/accelerator/accelerator_config.hpp"

#include <algorithm>
#include <limits>
#include <vector>

#include "kiv-core/fs/read_text.hpp"
#include "kiv-core/json/document.hpp"
#include "platform/json/parse.hpp"
#include "platform/text/ascii.hpp"
#include "platform/text/utf8.hpp"

namespace kiv::accelerator {

namespace json = orvane::platform::json;
namespace text = orvane::platform::text;

std::expected<std::optional<json::Value>, KivError> read_accelerator_config(
    const std::filesystem::path& storage_dir) {
  const auto path = storage_dir / "unity-accelerator.cfg";
  std::error_code ec;
  // When the check itself fails, `ec` is set and the code goes on to the read, which then reports
  // the error instead of passing the file off as absent.
  if (!std::filesystem::exists(path, ec) && !ec) return std::nullopt;
  auto content = read_text_file(path, kMaxDefinitionFileBytes);
  if (!content) return std::unexpected(content.error());
  auto parsed = json::parse(skip_bom(*content), {.max_values = kMaxDefinitionValues});
  if (!parsed)
    return std::unexpected(KivError::Json{"unity-accelerator.cfg", parsed.error().text()});
  if (!parsed->is_object())
    return std::unexpected(KivError::Json{"unity-accelerator.cfg", "not a JSON object"});
  return std::optional<json::Value>(std::move(*parsed));
}

namespace {

constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();

// Numbers are clamped and truncated (-5 gives 0, 3.9 gives 3), but text is strict: after one
// optional plus sign only digits count, so "-5", "1.5" and " 80" give none.
std::optional<std::uint64_t> number_of(const json::Value& v) {
  switch (v.kind()) {
    case json::Value::Kind::unsigned_integer:
      return v.as_uint();
    case json::Value::Kind::integer:
      return v.as_int() < 0 ? 0 : static_cast<std::uint64_t>(v.as_int());
    case json::Value::Kind::floating: {
      const double d = v.as_double();
      // Written as a negation so that NaN also ends here.
      if (!(d > 0)) return 0;
      // The literal is 2^64; casting a double of that size or more to 64 bits is undefined.
      if (d >= 1.8446744073709552e19) return kMax;
      return static_cast<std::uint64_t>(d);
    }
    case json::Value::Kind::string: {
      std::string_view s = v.as_string();
      if (s.starts_with('+')) s.remove_prefix(1);
      if (s.empty()) return std::nullopt;
      std::uint64_t n = 0;
      for (char c : s) {
        if (!text::is_ascii_digit(c)) return std::nullopt;
        const auto digit = static_cast<std::uint64_t>(c - '0');
        // Tests for overflow before multiplying. With n = 1844674407370955161 a next digit 5 still
        // fits, and a 6 is refused. Text that is too large gives none, not kMax.
        if (n > (kMax - digit) / 10) return std::nullopt;
        n = n * 10 + digit;
      }
      return n;
    }
    default:
      return std::nullopt;
  }
}

// Member indices in ascending order of their names.
std::vector<std::size_t> sorted_members(const json::Value& config) {
  std::vector<std::size_t> order(config.size());
  for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
  // Names compare by bytes, so "HTTPPort" comes before "HttpPort"; equal names keep their order in
  // the file.
  std::stable_sort(order.begin(), order.end(),
                   [&](std::size_t a, std::size_t b) { return config.key(a) < config.key(b); });
  return order;
}

// Earlier keys win, and a value outside low..high counts as unusable: ProtobufPort 0 with
// LastUsedProtobufPort 10081 gives 10081.
std::optional<std::uint64_t> lookup(const json::Value& config,
                                    std::initializer_list<std::string_view> keys, std::uint64_t low,
                                    std::uint64_t high) {
  if (!config.is_object()) return std::nullopt;
  const auto order = sorted_members(config);
  for (auto key : keys) {
    for (auto i : order) {
      if (!text::iequals_ascii(config.key(i), key)) continue;
      if (auto n = number_of(config[i]); n && *n >= low && *n <= high) return n;
      // Only the first member that matches a key is tried. With "HTTPPort": 0 and "httpport": 8080
      // the 0 is refused and 8080 is not looked at.
      break;
    }
  }
  return std::nullopt;
}

}  // namespace

std::optional<std::uint64_t> config_lookup_u64(const json::Value& config,
                                               std::initializer_list<std::string_view> keys) {
  return lookup(config, keys, 0, kMax);
}

std::uint16_t config_protobuf_port(const json::Value& config) {
  // The range makes the cast below lossless and sends port 0 to the default.
  const auto n = lookup(config, {"ProtobufPort", "LastUsedProtobufPort"}, 1, 65535);
  return n ? static_cast<std::uint16_t>(*n) : kDefaultProtobufPort;
}

std::uint16_t config_http_port(const json::Value& config) {
  const auto n =
      lookup(config, {"HTTPPort", "HttpPort", "LastUsedHTTPPort", "LastUsedHttpPort"}, 1, 65535);
  return n ? static_cast<std::uint16_t>(*n) : kDefaultHttpPort;
}

std::uint64_t config_min_free_bytes(const json::Value& config) {
  // A 0 in the file is a valid setting and is kept; the default only stands in for none.
  return config_lookup_u64(config, {"CacheMinFreeBytes"}).value_or(kDefaultMinFreeBytes);
}

std::uint64_t config_min_free_percent(const json::Value& config) {
  return config_lookup_u64(config, {"CacheMinFreePercent"}).value_or(kDefaultMinFreePercent);
}

}  // namespace kiv::accelerator
