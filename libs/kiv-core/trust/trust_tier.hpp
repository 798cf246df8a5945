#pragma once

#include <optional>
#include <string_view>

#include "kiv-core/error/kiv_error.hpp"
#include "kiv-core/repo/config.hpp"
#include "kiv-core/resolver/resolver.hpp"
#include "kiv-core/trust/trust_settings.hpp"

namespace kiv {

// Official only for the registry's own listing, a verified publisher, a reserved name and a
// signature naming `builtin_key`; third-party for any other listing.
TrustTier trust_tier(const ResolvedPackage& package,
                     std::string_view builtin_key = kBuiltinPublicKey);

// Official and verified packages pass; a community one when its publisher id is approved; a
// third-party one when its listing URL is approved, trailing "/" ignored on both sides.
bool is_approved(const ResolvedPackage& package, const Approvals& approvals,
                 std::string_view builtin_key = kBuiltinPublicKey);

// Nothing when approved, else what the "not yet approved" error names.
std::optional<UnapprovedSource> check_approval(const ResolvedPackage& package,
                                               const Approvals& approvals,
                                               std::string_view builtin_key = kBuiltinPublicKey);

}  // namespace kiv
