#pragma once

// One GET of a redirect chain, shared by the package download and the Accelerator installer's:
// each caller walks the chain with its own rules for the headers and the addresses followed.
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "kiv-core/error/kiv_error.hpp"
#include "platform/http/transfer_loop.hpp"

namespace kiv {

// What the final response of a request chain was, with its body already consumed.
struct HopFinal {
  long status = 0;
  std::string url;
  std::string error_body;  // the first 64 KiB of a body that was not taken
  bool body_taken = false;
};

struct Hop {
  std::optional<std::string> location;  // a redirect to follow
  HopFinal final;
};

// Decides, at the final head, whether the body goes to the sink (true) or is kept as error text.
using HopHeadDecision =
    std::function<std::expected<bool, KivError>(const orvane::platform::http::TransferLoop::Head&)>;
using HopSink = std::function<std::expected<void, KivError>(std::span<const std::uint8_t>)>;

struct HopRequest {
  std::string url;
  std::vector<orvane::platform::http::Header> headers;
  // How a failure of the connection names its address: a body cut short by the one the caller
  // was handed, anything else by this hop's.
  std::string shown_request_url;
  std::string shown_url;
};

// One GET, waited for on the calling thread; the body streams to `sink` on the loop's thread. A
// 3xx head with a usable Location is a redirect and `decide` is not asked. An error of `decide`
// or `sink` ends the transfer and is the result.
std::expected<Hop, KivError> one_hop(orvane::platform::http::TransferLoop& loop, HopRequest request,
                                     const HopHeadDecision& decide, const HopSink& sink);

}  // namespace kiv
