/*
 * Turns the error variant into text and builds its less direct alternatives. message() visits the
 * stored alternative and formats it, handing lists of findings to reason_lines with the display
 * function that fits their type. The io_error overloads convert a system error to text at once, so
 * an Io value carries no error number afterwards.
 */
#include "kiv-core/error/kiv_error.hpp"

#include <fmt/format.h>

#include "platform/error/context_error.hpp"
#include "platform/text/utf8.hpp"

namespace kiv {

namespace {

// Puts the line break before each item but the first, so two reasons give "  - a", a break and "
// - b" with nothing trailing. An empty list gives an empty string.
template <class R, class Display>
std::string reason_lines(const std::vector<R>& reasons, Display display) {
  std::string out;
  for (const auto& r : reasons) {
    if (!out.empty()) out += '\n';
    out += "  - ";
    out += display(r);
  }
  return out;
}

// Merges the call operators of several lambdas into one overload set, so std::visit picks the
// lambda by the alternative's type. An alternative added to the variant without a lambda here
// fails to compile.
template <class... F>
struct Overload : F... {
  using F::operator()...;
};
template <class... F>
Overload(F...) -> Overload<F...>;

}  // namespace

std::string_view trust_tier_text(TrustTier tier) {
  switch (tier) {
    case TrustTier::official:
      return "official";
    case TrustTier::verified:
      return "verified";
    case TrustTier::community:
      return "community";
    case TrustTier::third_party:
      return "third-party";
  }
  // Reached only by a value outside the enumerators, which gets the third-party label.
  return "third-party";
}

// The payload is const and shared, so copies of the error point to the same source.
KivError KivError::not_approved(UnapprovedSource source) {
  return NotApproved{std::make_shared<const UnapprovedSource>(std::move(source))};
}

std::string KivError::message() const {
  return std::visit(
      Overload{
          [](const Io& e) {
            return fmt::format("{}: {}", orvane::platform::text::to_utf8_lossy(e.path.native()),
                               e.error);
          },
          [](const Json& e) { return fmt::format("{}: {}", e.path, e.message); },
          [](const Invalid& e) {
            return fmt::format("invalid {}:\n{}", e.what, reason_lines(e.reasons, display_reason));
          },
          [](const Network& e) { return fmt::format("{}: {}", e.url, e.message); },
          [](const Http& e) {
            if (e.body.empty()) return fmt::format("{}: HTTP {}", e.url, e.status);
            return fmt::format("{}: HTTP {}: {}", e.url, e.status, e.body);
          },
          [](const Sha256Mismatch& e) {
            return fmt::format("SHA-256 mismatch for {}: expected {}, got {}", e.what, e.expected,
                               e.got);
          },
          [](const Signature& e) {
            return fmt::format("signature check failed for {}: {}", e.what, e.message);
          },
          [](const Resolution& e) { return e.message; },
          [](const Auth& e) { return e.message; },
          [](const Missing& e) { return e.message; },
          [](const BadInput& e) { return e.message; },
          [](const NotApproved& e) {
            // The pointer is read unchecked: a NotApproved must carry a payload, as not_approved
            // ensures.
            return fmt::format(
                "{} ({} from {}) is not yet approved. Packages run Editor code when Unity imports "
                "them. Approve its source, or pass --allow-unverified",
                e.source->package, trust_tier_text(e.source->tier), e.source->source);
          },
          [](const Rejected& e) {
            if (e.reasons.empty()) return e.message;
            return fmt::format("{}\n{}", e.message, reason_lines(e.reasons, display_remote_reason));
          },
          [](const Refused& e) { return e.message; },
      },
      v_);
}

// Takes the errno value as an argument, so a caller can save it before cleanup calls overwrite it.
KivError io_error(const std::filesystem::path& path, int errnum) {
  return KivError::Io{path, orvane::platform::os_error_text(errnum)};
}

KivError io_error(const std::filesystem::path& path, const std::error_code& ec) {
  return KivError::Io{path, orvane::platform::os_error_text(ec)};
}

}  // namespace kiv
