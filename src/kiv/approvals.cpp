/*
 * Turns a source that lacks approval into a row carrying a text key, and turns such keys back into
 * entries of the saved config. approval_row takes its key from approval_key, and record_approvals
 * parses the same two prefixes, so a prefix must change in both places at once. Repository URLs
 * are compared through is_same_text, publisher ids as exact strings.
 */
#include "kiv/approvals.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "kiv-core/repo/config.hpp"
#include "kiv-core/repo/context.hpp"
#include "kiv-core/repo/kiv_home.hpp"
#include "kiv-core/trust/trust_tier.hpp"
#include "kiv/launcher_prefs.hpp"

namespace orvane::kiv {

namespace json = platform::json;

json::Value to_json(const ApprovalRow& row) {
  json::Value out = json::Value::object();
  out.set("name", row.name);
  out.set("origin", row.origin);
  out.set("who", row.who);
  out.set("key", row.key);
  return out;
}

std::expected<std::string, std::string> approval_key(std::string_view package,
                                                     ::kiv::TrustTier tier, std::string_view source,
                                                     const std::optional<std::string>& publisher) {
  // The tier is tested first, so a third-party package gets a repo: key even when it names a
  // publisher.
  if (tier == ::kiv::TrustTier::third_party) return fmt::format("repo:{}", source);
  if (publisher) return fmt::format("publisher:{}", *publisher);
  return std::unexpected(fmt::format(
      "{} comes from {} with no publisher, so it cannot be approved; the registry must name its "
      "publisher",
      package, source));
}

void add_repository_approval(::kiv::Approvals& approvals, std::string_view url) {
  auto& list = approvals.repositories;
  const auto same = [&](const std::string& entry) { return ::kiv::is_same_text(entry, url); };
  if (std::none_of(list.begin(), list.end(), same))
    list.emplace_back(::kiv::without_trailing_slashes(url));
}

void remove_repository_approval(::kiv::Approvals& approvals, std::string_view url) {
  std::erase_if(approvals.repositories,
                [&](const std::string& entry) { return ::kiv::is_same_text(entry, url); });
}

std::expected<ApprovalRow, std::string> approval_row(const ::kiv::UnapprovedSource& source) {
  // The key is built from source.repository, while the row shows source.source.
  auto key = approval_key(source.package, source.tier, source.repository, source.publisher);
  if (!key) return std::unexpected(std::move(key.error()));
  return ApprovalRow{source.package, std::string(::kiv::trust_tier_text(source.tier)),
                     source.source, std::move(*key)};
}

std::expected<void, std::string> record_approvals(::kiv::KivContext& context,
                                                  const std::vector<std::string>& keys) {
  if (keys.empty()) return {};
  // Held from the load to the save, so another holder of this lock cannot save in between and have
  // its change overwritten.
  std::lock_guard lock(kiv_config_lock());
  auto config = ::kiv::load_config(context.home);
  if (!config) return std::unexpected(config.error().message());
  for (const auto& key : keys) {
    if (key.starts_with("repo:")) {
      add_repository_approval(config->approvals, std::string_view(key).substr(5));
    } else if (key.starts_with("publisher:")) {
      // 10 is the length of "publisher:", so "publisher:acme" gives "acme".
      const std::string id = key.substr(10);
      auto& list = config->approvals.publishers;
      if (std::find(list.begin(), list.end(), id) == list.end()) list.push_back(id);
    } else {
      return std::unexpected(fmt::format("`{}` is not an approval", key));
    }
  }
  if (auto saved = ::kiv::save_config(context.home, *config); !saved)
    return std::unexpected(saved.error().message());
  // Reached only once the save succeeded, so a failure leaves the context's approvals as they
  // were. Other settings reread from the file are not copied.
  context.config.approvals = config->approvals;
  return {};
}

}  // namespace orvane::kiv
