#include <algorithm>

#include "kiv-core/trust/reserved_names.hpp"
#include "kiv-core/trust/signature.hpp"
#include "kiv-core/trust/trust_tier.hpp"

namespace kiv {
namespace {

bool contains(const std::vector<std::string>& list, std::string_view text) {
  return std::ranges::find(list, text) != list.end();
}

bool approved_in_tier(const TrustSubject& package, TrustTier tier, const ApprovalLists& approvals) {
  switch (tier) {
    case TrustTier::official:
    case TrustTier::verified:
      return true;
    case TrustTier::community:
      return package.publisher && contains(approvals.publishers, package.publisher->id);
    case TrustTier::third_party:
      return contains(approvals.repositories, package.source_url);
  }
  return false;
}

}  // namespace

TrustTier trust_tier(const TrustSubject& package, std::string_view builtin_key) {
  if (!package.builtin_source) return TrustTier::third_party;
  if (!package.publisher || !package.publisher->verified) return TrustTier::community;
  if (!package.signature) return TrustTier::verified;
  const std::string key(builtin_key);
  if (verify_signature_with_keys(*package.signature, std::span(&key, 1)) &&
      is_reserved_name(package.name)) {
    return TrustTier::official;
  }
  return TrustTier::verified;
}

bool is_approved(const TrustSubject& package, const ApprovalLists& approvals,
                 std::string_view builtin_key) {
  return approved_in_tier(package, trust_tier(package, builtin_key), approvals);
}

std::optional<UnapprovedSource> check_approval(const TrustSubject& package,
                                               const ApprovalLists& approvals,
                                               std::string_view builtin_key) {
  const auto tier = trust_tier(package, builtin_key);
  if (approved_in_tier(package, tier, approvals)) return std::nullopt;
  UnapprovedSource out;
  out.package = package.name;
  out.repository = package.source_url;
  out.tier = tier;
  if (package.publisher) out.publisher = package.publisher->id;
  if (tier == TrustTier::third_party) {
    out.source = package.source_url;
  } else if (package.publisher) {
    out.source = package.publisher->handle + " (" + package.publisher->id + ")";
  }
  return out;
}

}  // namespace kiv
