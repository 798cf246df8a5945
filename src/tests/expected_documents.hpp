/*
 * Spells out GraphQL documents as constants and wraps one of them in the JSON body of a request. A
 * test picks a document, passes it to graphql_body with its variables and operation name, and gets
 * the text to compare with what was sent. The document is quoted into the body unchanged, so
 * indentation, field order and the final newline all count.
 */
#pragma once

// The store API's GraphQL documents as the API expects them, typed out here apart from the
// product's own copy so that a change of either shows.
#include <string>
#include <string_view>

#include "platform/json/serialize.hpp"

namespace orvane::testing::expected {

inline constexpr std::string_view kLauncherMe = R"(query LauncherMe {
  identity {
    me {
      id
      username
      name
      picture
      badges
      tags
      staff
      has_access
    }
  }
}
)";

inline constexpr std::string_view kLogout = R"(mutation Logout {
  identity {
    logout
  }
}
)";

inline constexpr std::string_view kRedeemLoginCode =
    R"(mutation RedeemLoginCode($code: String!, $state: String!, $device: LauncherDeviceInput!) {
  identity {
    redeemLoginCode(code: $code, state: $state, device: $device) {
      session_token
      expires_at
      user {
        id
        username
      }
    }
  }
}
)";

inline constexpr std::string_view kRegisterLauncherSession =
    R"(mutation RegisterLauncherSession($device: LauncherDeviceInput!) {
  identity {
    registerLauncherSession(device: $device)
  }
}
)";

inline constexpr std::string_view kCreateChildSession =
    R"(mutation CreateChildSession($client: ChildClientInput!) {
  identity {
    createChildSession(client: $client) {
      token
      expires_at
    }
  }
}
)";

inline constexpr std::string_view kApiKeysList = R"(query ApiKeysList {
  apiKeys {
    list {
      id
      name
      prefix
      scopes
      status
      created_at
      expires_at
      last_used_at
      revoked_at
    }
  }
}
)";

// The expiry has no "!" and may be left out, while name and scopes are required. Of the key
// documents, this one alone selects the key itself.
inline constexpr std::string_view kApiKeysCreate =
    R"(mutation ApiKeysCreate($name: String!, $scopes: [ApiKeyScope!]!, $expires_at: DateTime) {
  apiKeys {
    create(name: $name, scopes: $scopes, expires_at: $expires_at) {
      key
      api_key {
        id
        name
        prefix
        scopes
        status
        created_at
        expires_at
        last_used_at
        revoked_at
      }
    }
  }
}
)";

inline constexpr std::string_view kApiKeysRevoke = R"(mutation ApiKeysRevoke($id: ID!) {
  apiKeys {
    revoke(id: $id) {
      id
      name
      prefix
      scopes
      status
      created_at
      expires_at
      last_used_at
      revoked_at
    }
  }
}
)";

// The whole request body of a GraphQL call: variables, query and operationName, in that order.
inline std::string graphql_body(std::string_view variables_json, std::string_view document,
                                std::string_view operation) {
  // The variables go in as they are and must already be valid JSON, "{}" when there are none; the
  // document and the name are quoted and escaped here. With "{}", "a" and "B" the result is
  // {"variables":{},"query":"a","operationName":"B"}.
  std::string out = "{\"variables\":" + std::string(variables_json) + ",\"query\":";
  platform::json::append_quoted(out, document);
  out += ",\"operationName\":";
  platform::json::append_quoted(out, operation);
  return out + "}";
}

}  // namespace orvane::testing::expected
