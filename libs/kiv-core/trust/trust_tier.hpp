#pragma once

#include <optional>
#include <string>
#include <vector>

#include "kiv-core/error/kiv_error.hpp"
#include "kiv-core/trust/trust_settings.hpp"

namespace kiv {

// A listed version's publisher as trust decisions read it.
struct PublisherFacts {
  std::string id;
  std::string handle;
  bool verified = false;
};

// What the trust rules read of a package about to be laid down: its name, the listing it came
// from and what that listing says about the version.
struct TrustSubject {
  std::string name;
  std::string source_url;
  bool builtin_source = false;
  std::optional<PublisherFacts> publisher;
  std::optional<std::string> signature;
};

// The ids and repository URLs the user approved.
struct ApprovalLists {
  std::vector<std::string> publishers;
  std::vector<std::string> repositories;
};

// Official only for the registry's own listing, a verified publisher, a reserved name and a
// signature naming `builtin_key`; third-party for any other listing.
TrustTier trust_tier(const TrustSubject& package, std::string_view builtin_key = kBuiltinPublicKey);

// Official and verified packages pass; a community one when its publisher id is approved; a
// third-party one when its listing URL is approved exactly as written.
bool is_approved(const TrustSubject& package, const ApprovalLists& approvals,
                 std::string_view builtin_key = kBuiltinPublicKey);

// Nothing when approved, else what the "not yet approved" error names.
std::optional<UnapprovedSource> check_approval(const TrustSubject& package,
                                               const ApprovalLists& approvals,
                                               std::string_view builtin_key = kBuiltinPublicKey);

}  // namespace kiv
