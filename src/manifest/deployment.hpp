#pragma once

#include <string_view>

// Where the launcher is deployed. The security policy's outside sources and the update feed are
// built from these; changing a domain is a change here only.
namespace orvane::manifest::deployment {

// The store's web site; pictures of the store may come from it and its subdomains.
inline constexpr std::string_view kStoreWebDomain = "orvane.com";
// The content delivery network; pictures may come from it and its subdomains.
inline constexpr std::string_view kContentDeliveryDomain = "cdn.orvane.com";
// The object storage service behind the content delivery.
inline constexpr std::string_view kR2Domain = "r2.cloudflarestorage.com";
// The store's own account host at that service; pictures may come from it and its subdomains
// (the store's buckets), never from the service's other accounts.
inline constexpr std::string_view kStoreBucketHost = "orvane.r2.cloudflarestorage.com";
static_assert(kStoreBucketHost.ends_with(kR2Domain) &&
              kStoreBucketHost.size() > kR2Domain.size() + 1 &&
              kStoreBucketHost[kStoreBucketHost.size() - kR2Domain.size() - 1] == '.');
// Serves the launcher's own builds and their feed.
inline constexpr std::string_view kUpdateHost = "launcher.cdn.orvane.com";
static_assert(kUpdateHost.ends_with(kContentDeliveryDomain));
// The feed is fetched over HTTPS from the update host at this path, unchanged.
inline constexpr std::string_view kUpdateFeedPath = "/client/latest.json";

// The minisign public-key file (comment line and key line) in base64. Every launcher build the
// updater installs must carry a signature by the matching secret key, which is kept offline by
// whoever publishes builds and never enters this repository.
inline constexpr std::string_view kUpdaterPublicKey =
    "dW50cnVzdGVkIGNvbW1lbnQ6IG1pbmlzaWduIHB1YmxpYyBrZXkgRUZDNENCRUZBNUE3OTAyQQpSV1Fxa0tlbDc4dkU3"
    "M1dCZTUyYytDeWdaK0pYSDNSTkdZb2JtZHkyejE1WjU3UU10dzlISml3TAo=";

// The interface's development server (Vite).
inline constexpr std::string_view kDevUrl = "http://localhost:1420/";

}  // namespace orvane::manifest::deployment
