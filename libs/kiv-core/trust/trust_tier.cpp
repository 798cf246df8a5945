/*
 * Sorts a resolved package into a trust tier and decides from the given approvals whether it
 * passes. The tier is found by elimination: source first, then publisher, then signature and name,
 * with each failed step settling the answer. is_approved and check_approval both hand that tier to
 * approved_in_tier, so the plain answer and the error details follow the same rule.
 */
#include "kiv-core/trust/trust_tier.hpp"

#include <algorithm>

#include "kiv-core/repo/kiv_home.hpp"
#include "kiv-core/trust/reserved_names.hpp"
#include "kiv-core/trust/signature.hpp"

namespace kiv {
namespace {

bool contains(const std::vector<std::string>& list, std::string_view text) {
  return std::ranges::find(list, text) != list.end();
}

std::optional<Publisher> publisher_of(const ResolvedPackage& p) {
  return p.listed ? p.listed->details().publisher : std::nullopt;
}

const std::string& source_url(const ResolvedPackage& p) {
  // The function returns a reference, so a package without a source needs an empty string that
  // outlives the call.
  static const std::string none;
  return p.source ? p.source->url : none;
}

bool approved_in_tier(const ResolvedPackage& package, TrustTier tier, const Approvals& approvals) {
  switch (tier) {
    case TrustTier::official:
    case TrustTier::verified:
      return true;
    case TrustTier::community: {
      const auto publisher = publisher_of(package);
      // With no publisher there is no id to approve, so such a package stays unapproved whatever
      // the list holds.
      return publisher && contains(approvals.publishers, publisher->id);
    }
    case TrustTier::third_party:
      // Repository URLs compare as everywhere else, trailing "/" aside: an approval given in
      // another spelling is the same approval.
      return std::ranges::any_of(approvals.repositories, [&](const std::string& approved) {
        return is_same_text(approved, source_url(package));
      });
  }
  return false;
}

}  // namespace

TrustTier trust_tier(const ResolvedPackage& package, std::string_view builtin_key) {
  if (!package.source || !package.source->is_builtin) return TrustTier::third_party;
  const auto publisher = publisher_of(package);
  if (!publisher || !publisher->verified) return TrustTier::community;
  // `listed` can be dereferenced here because a publisher was found, and publisher_of finds one
  // only through a non-null `listed`.
  const auto signature = package.listed->details().signature;
  if (!signature) return TrustTier::verified;
  // The callee takes a span of std::string, so the view is copied into one string and passed as a
  // span of length one.
  const std::string key(builtin_key);
  if (verify_signature_with_keys(*signature, std::span(&key, 1)) &&
      is_reserved_name(package.name)) {
    return TrustTier::official;
  }
  return TrustTier::verified;
}

bool is_approved(const ResolvedPackage& package, const Approvals& approvals,
                 std::string_view builtin_key) {
  return approved_in_tier(package, trust_tier(package, builtin_key), approvals);
}

std::optional<UnapprovedSource> check_approval(const ResolvedPackage& package,
                                               const Approvals& approvals,
                                               std::string_view builtin_key) {
  const auto tier = trust_tier(package, builtin_key);
  if (approved_in_tier(package, tier, approvals)) return std::nullopt;
  UnapprovedSource out;
  out.package = package.name;
  out.repository = source_url(package);
  out.tier = tier;
  const auto& publisher = publisher_of(package);
  if (publisher) out.publisher = publisher->id;
  // Third-party sources are named by their URL, community ones by publisher handle and id. Without
  // a publisher, `source` keeps its default.
  if (tier == TrustTier::third_party) {
    out.source = out.repository;
  } else if (publisher) {
    out.source = publisher->handle + " (" + publisher->id + ")";
  }
  return out;
}

}  // namespace kiv
