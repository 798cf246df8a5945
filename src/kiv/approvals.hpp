#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "kiv-core/error/kiv_error.hpp"
#include "platform/json/value.hpp"

namespace kiv {
struct KivContext;
struct Approvals;
}  // namespace kiv

namespace orvane::kiv {

// One approval a command asks the user for.
struct ApprovalRow {
  std::string name;
  std::string origin;  // the trust tier's text
  std::string who;
  std::string key;  // what approval_key gives
};
platform::json::Value to_json(const ApprovalRow& row);

// "repo:{url}" for a third-party package, "publisher:{id}" for another with a publisher.
std::expected<std::string, std::string> approval_key(std::string_view package,
                                                     ::kiv::TrustTier tier, std::string_view source,
                                                     const std::optional<std::string>& publisher);

// The row that asks for a source's approval, its key from approval_key.
std::expected<ApprovalRow, std::string> approval_row(const ::kiv::UnapprovedSource& source);

// Adds each key's URL or id to config.json, read again under kiv_config_lock, and puts the
// saved lists into the context. A key of neither form saves nothing.
std::expected<void, std::string> record_approvals(::kiv::KivContext& context,
                                                  const std::vector<std::string>& keys);

// Approves a repository URL, kept without trailing "/" (the form URLs compare in); nothing is
// added when an entry names it already, in any trailing-"/" form.
void add_repository_approval(::kiv::Approvals& approvals, std::string_view url);
// Removes every entry naming the URL, trailing "/" ignored.
void remove_repository_approval(::kiv::Approvals& approvals, std::string_view url);

}  // namespace orvane::kiv
