/*
 * Fetches a store listing with the current session's token and sorts the outcome into read, signed
 * out or failed. The token is copied out under a short lock and stays with the request to its end,
 * so that a lost session is matched against the one that was really used.
 */
#include "apps/store_listing.hpp"

#include "app/app_state.hpp"
#include "auth/account.hpp"

namespace orvane::apps {

std::expected<bool, std::string> get_store_listing(AppState& state, const std::string& route,
                                                   std::string_view label,
                                                   const api::DataReader& read) {
  // The lock ends with this statement: it is not held during the request, and
  // sign_out_session_gone below takes it again.
  const auto token = auth::session_token(*state.session.lock());
  if (!token) return false;
  auto client = api::api_client_from_state(state, token);
  if (!client) return std::unexpected(std::move(client.error()));
  auto got = api::get_json(*client, route, label, std::nullopt, read);
  if (got) return true;
  if (auto reason = auth::session_loss_reason(got.error())) {
    auth::sign_out_session_gone(state, *reason, token);
    return false;
  }
  return std::unexpected(api::describe_api_error(got.error()));
}

// Works byte by byte, so a UTF-8 character gives one escape for each of its bytes: "a b/é" becomes
// "a+b%2F%C3%A9".
std::string form_urlencode(std::string_view value) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(value.size());
  for (const char ch : value) {
    // Where char is signed, a byte such as 0xC3 is negative, and the shift below would index
    // before kHex.
    const auto c = static_cast<unsigned char>(ch);
    const bool keep = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                      c == '*' || c == '-' || c == '.' || c == '_';
    if (keep) {
      out.push_back(ch);
    } else if (c == ' ') {
      out.push_back('+');
    } else {
      out.push_back('%');
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 0xF]);
    }
  }
  return out;
}

}  // namespace orvane::apps
