#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/json/value.hpp"

namespace orvane::chat {

// The JSON type a variable takes, by its GraphQL type.
enum class VariableType : std::uint8_t {
  text,                 // ID, String
  integer,              // Int: signed 64-bit
  boolean,              // Boolean
  conversation_filter,  // ALL, UNREAD, DIRECT, GROUP, or any other text carried as it is
  request_direction,    // INCOMING, OUTGOING, or any other text
  prefs_input,          // ConversationPrefsInput {notify, muted, pinned, hidden}
};

struct VariableField {
  std::string_view key;
  VariableType type;
  bool required;
};

// One operation the interface may ask for. Its variables record is described by `fields`, in
// declaration order (which is also the order they are written in and the order of the array
// form); an operation without variables has none and its record is written as null.
struct ChatOperation {
  enum class Kind : std::uint8_t { query, mutation };
  std::string_view name;
  Kind kind;
  // The GraphQL document, byte for byte as it goes to the Pellix API.
  std::string document;
  std::span<const VariableField> fields;
};

// The decoded variables of one operation: each field's value in declaration order, absent or a
// JSON value of the field's type (a prefs input already in its written form).
struct ChatVariables {
  std::vector<std::optional<platform::json::Value>> values;
};

// Every operation, in catalogue order.
std::span<const ChatOperation> chat_operations();
// The operation of exactly this name (case-sensitive), or null.
const ChatOperation* find_chat_operation(std::string_view name);

// The interface's JSON (null when it passed none) to the operation's record. The error is the
// reason, as "missing field `id`" or "invalid type: integer `5`, expected a string".
std::expected<ChatVariables, std::string> decode_chat_variables(
    const ChatOperation& op, const platform::json::Value& variables);
// The record as it goes under "variables": null without variables, else one object with every
// field in declaration order, absent ones as null.
platform::json::Value write_chat_variables(const ChatOperation& op, const ChatVariables& variables);

// Prints a document from its header line and its selection set written on one line (fields
// separated by blanks, braces marking the nesting; parenthesised arguments stay with their
// field): one field per line, two more blanks per level, "}" and a newline at the end.
std::string print_graphql_document(std::string_view header, std::string_view selection);

}  // namespace orvane::chat
