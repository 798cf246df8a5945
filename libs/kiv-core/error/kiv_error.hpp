#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "kiv-core/error/reason.hpp"

namespace kiv {

// How far the package manager trusts a package's source.
enum class TrustTier : std::uint8_t { official, verified, community, third_party };

std::string_view trust_tier_text(TrustTier tier);

// A package whose source the user has not approved yet.
struct UnapprovedSource {
  std::string package;
  // The repository for a third-party candidate, else the publisher as "handle (id)"; may be empty.
  std::string source;
  std::string repository;
  std::optional<std::string> publisher;
  TrustTier tier = TrustTier::third_party;
};

// The one error of the package manager. Its message() is the text the interface shows, so every
// variant's wording is part of what users see.
class KivError {
 public:
  // An operating-system failure on a path; `error` is the system's text, such as "Permission
  // denied (os error 13)".
  struct Io {
    std::filesystem::path path;
    std::string error;
  };
  struct Json {
    std::string path;
    std::string message;
  };
  struct Invalid {
    std::string what;
    std::vector<Reason> reasons;
  };
  struct Network {
    std::string url;
    std::string message;
  };
  struct Http {
    std::string url;
    std::uint16_t status = 0;
    std::string body;
  };
  struct Sha256Mismatch {
    std::string what;
    std::string expected;
    std::string got;
  };
  struct Signature {
    std::string what;
    std::string message;
  };
  struct Resolution {
    std::string message;
  };
  struct Auth {
    std::string message;
  };
  struct Missing {
    std::string message;
  };
  struct BadInput {
    std::string message;
  };
  // Kept behind a pointer: the rare, large payload should not widen every error value.
  struct NotApproved {
    std::shared_ptr<const UnapprovedSource> source;
  };
  struct Rejected {
    std::string code;
    std::string message;
    std::vector<RemoteReason> reasons;
  };
  struct Refused {
    std::string message;
  };

  using Variant = std::variant<Io, Json, Invalid, Network, Http, Sha256Mismatch, Signature,
                               Resolution, Auth, Missing, BadInput, NotApproved, Rejected, Refused>;

  KivError(Io v) : v_(std::move(v)) {}
  KivError(Json v) : v_(std::move(v)) {}
  KivError(Invalid v) : v_(std::move(v)) {}
  KivError(Network v) : v_(std::move(v)) {}
  KivError(Http v) : v_(std::move(v)) {}
  KivError(Sha256Mismatch v) : v_(std::move(v)) {}
  KivError(Signature v) : v_(std::move(v)) {}
  KivError(Resolution v) : v_(std::move(v)) {}
  KivError(Auth v) : v_(std::move(v)) {}
  KivError(Missing v) : v_(std::move(v)) {}
  KivError(BadInput v) : v_(std::move(v)) {}
  KivError(NotApproved v) : v_(std::move(v)) {}
  KivError(Rejected v) : v_(std::move(v)) {}
  KivError(Refused v) : v_(std::move(v)) {}

  static KivError not_approved(UnapprovedSource source);

  const Variant& value() const { return v_; }
  template <class T>
  bool is() const {
    return std::holds_alternative<T>(v_);
  }
  template <class T>
  const T& as() const {
    return std::get<T>(v_);
  }

  std::string message() const;

 private:
  Variant v_;
};

// An Io error for a path, from an errno value or an error code.
KivError io_error(const std::filesystem::path& path, int errnum);
KivError io_error(const std::filesystem::path& path, const std::error_code& ec);

}  // namespace kiv
