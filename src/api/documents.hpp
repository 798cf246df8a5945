/*
 * Holds the query texts that callers pass to api::graphql as its document. Each constant contains
 * one named operation, and that name must also be passed as operation_name, because the two travel
 * as separate members of the request. The selections fix the shape of the data a reader gets:
 * results sit under a group such as identity or apiKeys, then under the field's name. A change to
 * a selection therefore has to go together with the code that reads it.
 */
#pragma once

#include <string_view>

// The store API's GraphQL documents, sent exactly as they stand here: two-space indentation,
// one selection per line, a newline after the last brace.
namespace orvane::api::documents {

// Nothing is selected below the field, so its result is a plain value and not an object.
inline constexpr std::string_view kRegisterLauncherSession =
    "mutation RegisterLauncherSession($device: LauncherDeviceInput!) {\n"
    "  identity {\n"
    "    registerLauncherSession(device: $device)\n"
    "  }\n"
    "}\n";

// All three variables are non-null, so a request lacking one is refused by GraphQL validation.
inline constexpr std::string_view kRedeemLoginCode =
    "mutation RedeemLoginCode($code: String!, $state: String!, $device: LauncherDeviceInput!) {\n"
    "  identity {\n"
    "    redeemLoginCode(code: $code, state: $state, device: $device) {\n"
    "      session_token\n"
    "      expires_at\n"
    "      user {\n"
    "        id\n"
    "        username\n"
    "      }\n"
    "    }\n"
    "  }\n"
    "}\n";

inline constexpr std::string_view kLauncherMe =
    "query LauncherMe {\n"
    "  identity {\n"
    "    me {\n"
    "      id\n"
    "      username\n"
    "      name\n"
    "      picture\n"
    "      badges\n"
    "      tags\n"
    "      staff\n"
    "      has_access\n"
    "    }\n"
    "  }\n"
    "}\n";

// Takes no variables, so it is sent with null ones; the session it concerns can only come from the
// request's bearer token.
inline constexpr std::string_view kLogout =
    "mutation Logout {\n"
    "  identity {\n"
    "    logout\n"
    "  }\n"
    "}\n";

inline constexpr std::string_view kCreateChildSession =
    "mutation CreateChildSession($client: ChildClientInput!) {\n"
    "  identity {\n"
    "    createChildSession(client: $client) {\n"
    "      token\n"
    "      expires_at\n"
    "    }\n"
    "  }\n"
    "}\n";

inline constexpr std::string_view kApiKeysList =
    "query ApiKeysList {\n"
    "  apiKeys {\n"
    "    list {\n"
    "      id\n"
    "      name\n"
    "      prefix\n"
    "      scopes\n"
    "      status\n"
    "      created_at\n"
    "      expires_at\n"
    "      last_used_at\n"
    "      revoked_at\n"
    "    }\n"
    "  }\n"
    "}\n";

// The expiry may be null or left out, unlike the name and scopes. This is the one apiKeys document
// that selects key; the record beside it has the same fields as an entry of the list.
inline constexpr std::string_view kApiKeysCreate =
    "mutation ApiKeysCreate($name: String!, $scopes: [ApiKeyScope!]!, $expires_at: DateTime) {\n"
    "  apiKeys {\n"
    "    create(name: $name, scopes: $scopes, expires_at: $expires_at) {\n"
    "      key\n"
    "      api_key {\n"
    "        id\n"
    "        name\n"
    "        prefix\n"
    "        scopes\n"
    "        status\n"
    "        created_at\n"
    "        expires_at\n"
    "        last_used_at\n"
    "        revoked_at\n"
    "      }\n"
    "    }\n"
    "  }\n"
    "}\n";

// Selects the same fields as the list, so the returned record can replace the listed one without
// another query.
inline constexpr std::string_view kApiKeysRevoke =
    "mutation ApiKeysRevoke($id: ID!) {\n"
    "  apiKeys {\n"
    "    revoke(id: $id) {\n"
    "      id\n"
    "      name\n"
    "      prefix\n"
    "      scopes\n"
    "      status\n"
    "      created_at\n"
    "      expires_at\n"
    "      last_used_at\n"
    "      revoked_at\n"
    "    }\n"
    "  }\n"
    "}\n";

}  // namespace orvane::api::documents
