/*
 * Keeps the fixed table of chat, social and call GraphQL operations, and checks the variables
 * passed to them. Each table row is written as a one-line selection, which is split into tokens
 * and printed as an indented document; the finished table is built once and then shared by every
 * lookup. Decoding takes an operation found in that table and fills one slot per declared field,
 * from a JSON object by key or from an array by position. Writing turns those slots back into a
 * JSON object. The order of an operation's field list ties it all together, since slot i, array
 * element i and field i are the same variable.
 */
#include "chat/operations.hpp"

#include <algorithm>
#include <cstdint>
#include <limits>
#include <numeric>

#include <fmt/format.h>

#include "platform/json/record_reader.hpp"

namespace orvane::chat {

namespace json = platform::json;

namespace {

using T = VariableType;
using Kind = ChatOperation::Kind;

// The keys here must match the `$` names in the header of every operation that uses the array. One
// array can serve several operations: kId belongs to ChatConversation, ChatDeleteMessage,
// ChatNotification and CallsCall, so an edit reaches all four. The arrays have static storage
// because the finished operations keep spans over them.
constexpr VariableField kId[] = {{"id", T::text, true}};
constexpr VariableField kUserId[] = {{"user_id", T::text, true}};
constexpr VariableField kCallId[] = {{"call_id", T::text, true}};
constexpr VariableField kRequestId[] = {{"request_id", T::text, true}};
// The two seq bounds are text, so a JSON number such as 12 is refused for them, while `first` must
// be an integer. The order also fixes the array form: conversation_id, before_seq, after_seq,
// first.
constexpr VariableField kMessages[] = {{"conversation_id", T::text, true},
                                       {"before_seq", T::text, false},
                                       {"after_seq", T::text, false},
                                       {"first", T::integer, false}};
// No field is required, so null or an empty object decodes to three empty slots.
constexpr VariableField kConversations[] = {{"filter", T::conversation_filter, false},
                                            {"first", T::integer, false},
                                            {"after", T::text, false}};
constexpr VariableField kSendMessage[] = {{"conversation_id", T::text, true},
                                          {"body", T::text, true},
                                          {"idempotency_key", T::text, true}};
constexpr VariableField kMarkRead[] = {{"conversation_id", T::text, true}, {"seq", T::text, true}};
// `input` itself must be given, yet its own members are all optional: an empty object passes and
// is written with four nulls.
constexpr VariableField kSetPrefs[] = {{"conversation_id", T::text, true},
                                       {"input", T::prefs_input, true}};
constexpr VariableField kSetTyping[] = {{"conversation_id", T::text, true},
                                        {"typing", T::boolean, true}};
constexpr VariableField kFriendRequests[] = {{"direction", T::request_direction, true},
                                             {"first", T::integer, false},
                                             {"after", T::text, false}};
constexpr VariableField kSendFriendRequest[] = {{"username", T::text, true},
                                                {"message", T::text, false}};

// Used both as the fragment body of ChatConversations and inline in ChatConversation, so the two
// return the same conversation shape. Braces must stand apart with spaces around them: the
// tokenizer splits only at spaces, and `prefs{` would come out as one field.
constexpr std::string_view kConversationFields =
    "id kind group { id name icon_url member_count } other_user { user_id username display_name "
    "picture_url } "
    "last_seq last_read_seq unread_count last_message { id seq author_user_id body deleted "
    "created_at } "
    "last_message_at prefs { notify muted pinned hidden } viewer_can_send viewer_can_moderate";
// Shared by ChatMessages and ChatSendMessage, so a sent message comes back with the same fields as
// a listed one. The list inside `emotes` repeats kEmoteFields by hand; a change to one does not
// reach the other.
constexpr std::string_view kMessageFields =
    "id conversation_id seq author_user_id author { user_id username display_name picture_url } "
    "body "
    "mention_user_ids created_at deleted deleted_as emotes { id name shortcode download_url frames "
    "fps columns rows }";
constexpr std::string_view kEmoteFields = "id name shortcode download_url frames fps columns rows";
constexpr std::string_view kUserFields = "user_id username display_name picture_url";
constexpr std::string_view kCallFields =
    "id created_by status participants { user_id status invited_by }";

// One row of the table before printing. `selection` owns its text because some rows are joined at
// run time, whereas the views point at string literals and so outlive the row. An empty `fields`
// means the operation takes no variables.
struct Entry {
  std::string_view name;
  Kind kind;
  std::string_view header;
  std::string selection;
  std::span<const VariableField> fields;
  // A fragment block after the operation: its header and its fields.
  std::string_view fragment_header = {};
  // Printed only when `fragment_header` is not empty.
  std::string_view fragment_fields = {};
};

std::string join(std::initializer_list<std::string_view> parts) {
  std::string out;
  for (auto p : parts) out += p;
  return out;
}

// Each `$` name in a header needs an entry in the row's field array, and an entry is required
// exactly where the header's type ends in `!`. Selections leave out the outermost closing brace,
// which the printer adds to match the one that ends the header.
std::vector<Entry> catalogue() {
  const std::string emote = join({"{ ", kEmoteFields, " }"});
  return {
      {"ChatViewer",
       Kind::query,
       "query ChatViewer {",
       "identity { account { id username display_name picture_url } }",
       {}},
      {"ChatUnreadTotal", Kind::query, "query ChatUnreadTotal {", "chat { unreadTotal }", {}},
      {"ChatConversations", Kind::query,
       "query ChatConversations($filter: ConversationFilter, $first: Int, $after: String) {",
       "chat { conversations(filter: $filter, first: $first, after: $after) { items { "
       "...ChatConversationFields } "
       "page_info { end_cursor has_next_page } } unreadTotal }",
       kConversations, "fragment ChatConversationFields on Conversation {", kConversationFields},
      {"ChatConversation", Kind::query, "query ChatConversation($id: ID!) {",
       join({"chat { conversation(id: $id) { ", kConversationFields, " } }"}), kId},
      {"ChatMessages", Kind::query,
       "query ChatMessages($conversation_id: ID!, $before_seq: String, $after_seq: String, $first: "
       "Int) {",
       join({"chat { messages(conversation_id: $conversation_id, before_seq: $before_seq, "
             "after_seq: $after_seq, "
             "first: $first) { items { ",
             kMessageFields, " } page_info { end_cursor has_next_page } } }"}),
       kMessages},
      {"ChatSendMessage", Kind::mutation,
       "mutation ChatSendMessage($conversation_id: ID!, $body: String!, $idempotency_key: String!) "
       "{",
       join({"chat { sendMessage(conversation_id: $conversation_id, body: $body, idempotency_key: "
             "$idempotency_key) "
             "{ ",
             kMessageFields, " } }"}),
       kSendMessage},
      {"ChatMarkRead", Kind::mutation,
       "mutation ChatMarkRead($conversation_id: ID!, $seq: String!) {",
       "chat { markRead(conversation_id: $conversation_id, seq: $seq) { id last_read_seq "
       "unread_count } }",
       kMarkRead},
      {"ChatDeleteMessage", Kind::mutation, "mutation ChatDeleteMessage($id: ID!) {",
       "chat { deleteMessage(id: $id) { id seq deleted deleted_as } }", kId},
      {"ChatSetPrefs", Kind::mutation,
       "mutation ChatSetPrefs($conversation_id: ID!, $input: ConversationPrefsInput!) {",
       "chat { setConversationPrefs(conversation_id: $conversation_id, input: $input) { id prefs { "
       "notify muted "
       "pinned hidden } } }",
       kSetPrefs},
      {"ChatSetTyping", Kind::mutation,
       "mutation ChatSetTyping($conversation_id: ID!, $typing: Boolean!) {",
       "chat { setTyping(conversation_id: $conversation_id, typing: $typing) }", kSetTyping},
      {"ChatStartDirect", Kind::mutation, "mutation ChatStartDirect($user_id: ID!) {",
       "chat { startDirect(user_id: $user_id) { id } }", kUserId},
      {"ChatEmotes",
       Kind::query,
       "query ChatEmotes {",
       join({"chat { emotes { personal ", emote, " published ", emote,
             " groups { group_id group_name group_icon_url emotes { shortcode emote ", emote,
             " } } } }"}),
       {}},
      {"ChatNotification", Kind::query, "query ChatNotification($id: ID!) {",
       "notifications { notification(id: $id) { id kind title body data read_at created_at } }",
       kId},
      {"SocialFriendsPresence",
       Kind::query,
       "query SocialFriendsPresence {",
       join({"social { friendsPresence { user { ", kUserFields,
             " status_text } since presence { state instance_id place_id place_name joinable since "
             "} } }"}),
       {}},
      {"SocialFriendPresence", Kind::query, "query SocialFriendPresence($user_id: ID!) {",
       "social { friendPresence(user_id: $user_id) { state instance_id place_id place_name "
       "joinable since } }",
       kUserId},
      {"SocialFriendRequests", Kind::query,
       "query SocialFriendRequests($direction: RequestDirection!, $first: Int, $after: String) {",
       join({"social { requests(direction: $direction, first: $first, after: $after) { items { id "
             "from { ",
             kUserFields, " } to { ", kUserFields,
             " } message created_at } page_info { end_cursor has_next_page } } }"}),
       kFriendRequests},
      {"SocialSendFriendRequest", Kind::mutation,
       "mutation SocialSendFriendRequest($username: String!, $message: String) {",
       "social { sendFriendRequest(username: $username, message: $message) { id } }",
       kSendFriendRequest},
      {"SocialAcceptFriendRequest", Kind::mutation,
       "mutation SocialAcceptFriendRequest($request_id: ID!) {",
       "social { acceptFriendRequest(request_id: $request_id) { since } }", kRequestId},
      {"SocialDeclineFriendRequest", Kind::mutation,
       "mutation SocialDeclineFriendRequest($request_id: ID!) {",
       "social { declineFriendRequest(request_id: $request_id) }", kRequestId},
      {"SocialCancelFriendRequest", Kind::mutation,
       "mutation SocialCancelFriendRequest($request_id: ID!) {",
       "social { cancelFriendRequest(request_id: $request_id) }", kRequestId},
      {"SocialRemoveFriend", Kind::mutation, "mutation SocialRemoveFriend($user_id: ID!) {",
       "social { removeFriend(user_id: $user_id) }", kUserId},
      {"CallsCall", Kind::query, "query CallsCall($id: ID!) {",
       join({"calls { call(id: $id) { ", kCallFields, " } }"}), kId},
      {"CallsRinging",
       Kind::query,
       "query CallsRinging {",
       join({"calls { mine(status: RINGING) { ", kCallFields, " } }"}),
       {}},
      {"CallsDecline", Kind::mutation, "mutation CallsDecline($call_id: ID!) {",
       "calls { decline(call_id: $call_id) { id status } }", kCallId},
  };
}

// The rows are temporary, but what outlives them is safe to keep: names and field spans refer to
// static data, and the document is moved out as an owned string.
std::vector<ChatOperation> build_operations() {
  std::vector<ChatOperation> out;
  for (const Entry& e : catalogue()) {
    std::string document = print_graphql_document(e.header, e.selection);
    // A printed document already ends in a newline, so the extra one leaves a blank line between
    // the operation and its fragment.
    if (!e.fragment_header.empty())
      document += "\n" + print_graphql_document(e.fragment_header, e.fragment_fields);
    out.push_back({e.name, e.kind, std::move(document), e.fields});
  }
  return out;
}

// Splits a one-line selection into fields and braces; a parenthesised argument list stays with
// the field it follows.
std::vector<std::string_view> selection_tokens(std::string_view s) {
  // The tokens are views into `s`, so the text behind it must outlive the result.
  std::vector<std::string_view> out;
  std::size_t i = 0;
  while (i < s.size()) {
    if (s[i] == ' ') {
      ++i;
      continue;
    }
    const std::size_t start = i;
    int depth = 0;
    // A space ends a token only outside parentheses. `messages(first: $first) {` therefore gives
    // two tokens, `messages(first: $first)` and `{`, although the argument list contains a space.
    while (i < s.size() && (depth > 0 || s[i] != ' ')) {
      if (s[i] == '(') ++depth;
      if (s[i] == ')') --depth;
      ++i;
    }
    out.push_back(s.substr(start, i - start));
  }
  // An inline fragment ("... on Type") and an alias ("name: field") stay on one line.
  std::vector<std::string_view> joined;
  // Joining takes one view from the start of the first token to the end of the last, which works
  // because all tokens lie in the same text; the spaces between them come along. For `... on Type`
  // three tokens become one, and for `name: field` two do. A named spread such as
  // `...ChatConversationFields` has no space and is already a single token.
  for (std::size_t k = 0; k < out.size(); ++k) {
    std::size_t take = 1;
    if (out[k] == "..." && k + 2 < out.size() && out[k + 1] == "on") take = 3;
    if (out[k].size() > 1 && out[k].back() == ':' && k + 1 < out.size()) take = 2;
    const char* begin = out[k].data();
    const char* end = out[k + take - 1].data() + out[k + take - 1].size();
    joined.emplace_back(begin, static_cast<std::size_t>(end - begin));
    k += take - 1;
  }
  return joined;
}

// --- decoding ---

using Decoded = std::expected<json::Value, std::string>;

std::string type_error(const json::Value& v, std::string_view expected) {
  return json::invalid_type(v, expected).message;
}

Decoded decode_text(const json::Value& v) {
  if (!v.is_string()) return std::unexpected(type_error(v, "a string"));
  return v;
}

// Both integer kinds are accepted, but the value must fit a signed 64-bit integer:
// 9223372036854775807 passes and 9223372036854775808 is refused. The value is handed on as it
// came, so an accepted unsigned one keeps its kind.
Decoded decode_integer(const json::Value& v) {
  if (v.kind() == json::Value::Kind::integer) return v;
  if (v.kind() == json::Value::Kind::unsigned_integer) {
    if (v.as_uint() > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
      return std::unexpected(json::invalid_value(v, "i64").message);
    }
    return v;
  }
  return std::unexpected(type_error(v, "i64"));
}

Decoded decode_boolean(const json::Value& v) {
  if (!v.is_bool()) return std::unexpected(type_error(v, "a boolean"));
  return v;
}

// The position is the slot number, used for lookup by key, for the array form and for writing.
// Slot 0 is the one decoded as text, so `notify` must stay first.
constexpr std::string_view kPrefsKeys[] = {"notify", "muted", "pinned", "hidden"};

// A nested record of four optional fields (notify: an enum, the others booleans), written with
// every field.
Decoded decode_prefs(const json::Value& v) {
  // An empty slot stands for a member that was absent or null; the two can't be told apart
  // afterwards.
  std::optional<json::Value> slots[4];
  auto decode_slot = [&](std::size_t i,
                         const json::Value& item) -> std::expected<void, std::string> {
    if (item.is_null()) return {};
    auto d = i == 0 ? decode_text(item) : decode_boolean(item);
    if (!d) return std::unexpected(d.error());
    slots[i] = std::move(*d);
    return {};
  };
  if (v.is_object()) {
    std::vector<std::size_t> order(v.size());
    std::iota(order.begin(), order.end(), std::size_t{0});
    // Sorting indices by key makes the reported error independent of the order in which members
    // were written. If both `notify` and `hidden` have the wrong type, the error is about
    // `hidden`, which sorts first.
    std::ranges::sort(order, [&](std::size_t a, std::size_t b) { return v.key(a) < v.key(b); });
    for (const std::size_t m : order) {
      const auto slot = std::ranges::find(kPrefsKeys, v.key(m));
      if (slot == std::end(kPrefsKeys)) continue;
      if (auto done = decode_slot(static_cast<std::size_t>(slot - std::begin(kPrefsKeys)), v[m]);
          !done) {
        return std::unexpected(done.error());
      }
    }
  } else if (v.is_array()) {
    // In the array form each position must be present, though it may be null. Elements are decoded
    // before the length is found short, so a bad first element is reported ahead of a missing
    // fourth. Two good elements give "invalid length 2, expected struct ConversationPrefsInput
    // with 4 elements".
    for (std::size_t i = 0; i < 4; ++i) {
      if (i >= v.size()) {
        return std::unexpected(fmt::format(
            "invalid length {}, expected struct ConversationPrefsInput with 4 elements", v.size()));
      }
      if (auto done = decode_slot(i, v[i]); !done) return std::unexpected(done.error());
    }
    if (v.size() > 4)
      return std::unexpected(
          fmt::format("invalid length {}, expected fewer elements in array", v.size()));
  } else {
    return std::unexpected(type_error(v, "struct ConversationPrefsInput"));
  }
  // With only `muted` set to true, the result has `muted` true and the other three keys null.
  json::Value out = json::Value::object();
  for (std::size_t i = 0; i < 4; ++i)
    out.set(std::string(kPrefsKeys[i]), slots[i] ? *slots[i] : json::Value(nullptr));
  return out;
}

Decoded decode_field(const VariableField& f, const json::Value& v) {
  switch (f.type) {
    case T::text:
    case T::conversation_filter:
    case T::request_direction:
      // The enums carry any other text unchanged: the Pellix API decides about it.
      return decode_text(v);
    case T::integer:
      return decode_integer(v);
    case T::boolean:
      return decode_boolean(v);
    case T::prefs_input:
      return decode_prefs(v);
  }
  // Reached only when `type` holds a value outside the cases above; the switch has no default, so
  // a compiler can warn about a new enumerator left unhandled.
  return std::unexpected(std::string("unknown field type"));
}

// Null for an optional field leaves its slot empty, just as if it had been left out. Null for a
// required field goes on to the decoder, which refuses it as a wrong type. `out.values` must
// already be sized to the operation's fields.
std::expected<void, std::string> decode_into(ChatVariables& out, const VariableField& f,
                                             std::size_t i, const json::Value& v) {
  if (!f.required && v.is_null()) return {};
  auto d = decode_field(f, v);
  if (!d) return std::unexpected(d.error());
  out.values[i] = std::move(*d);
  return {};
}

std::string expected_array(std::size_t n) {
  return n == 1 ? std::string("struct Variables with 1 element")
                : fmt::format("struct Variables with {} elements", n);
}

}  // namespace

// The header must end with its opening brace, which is why depth starts at 1 and a closing brace
// is added at the end. With the header `query ChatUnreadTotal {` and the selection `chat {
// unreadTotal }`, `chat {` is indented by two spaces, `unreadTotal` by four, the inner `}` by two,
// and the last `}` not at all.
std::string print_graphql_document(std::string_view header, std::string_view selection) {
  std::string out(header);
  out += '\n';
  std::size_t depth = 1;
  const auto tokens = selection_tokens(selection);
  for (std::size_t i = 0; i < tokens.size(); ++i) {
    const std::string_view t = tokens[i];
    if (t == "}") {
      // The depth drops before indenting, so the brace lines up with the field that opened it.
      // Depth is unsigned, so the braces in a selection must balance.
      --depth;
      out.append(2 * depth, ' ');
      out += "}\n";
      continue;
    }
    out.append(2 * depth, ' ');
    out += t;
    // An opening brace is consumed together with the field before it and stays on that field's
    // line; the extra increment keeps it from being printed again.
    if (i + 1 < tokens.size() && tokens[i + 1] == "{") {
      out += " {";
      ++depth;
      ++i;
    }
    out += '\n';
  }
  out += "}\n";
  return out;
}

std::span<const ChatOperation> chat_operations() {
  // Built on the first call, with initialization that is thread-safe in C++, and not changed
  // afterwards. Spans and pointers into it therefore stay valid while the program runs.
  static const std::vector<ChatOperation> operations = build_operations();
  return operations;
}

// Compares the exact name, case included, and gives null when there is no such operation. The
// pointer refers to the shared table, so the caller must not free it.
const ChatOperation* find_chat_operation(std::string_view name) {
  for (const ChatOperation& op : chat_operations()) {
    if (op.name == name) return &op;
  }
  return nullptr;
}

// On success `values` has one slot per field of `op`, in the same order, with an empty slot for an
// optional field that was absent or null. The first error ends the decoding and no partial result
// is returned.
std::expected<ChatVariables, std::string> decode_chat_variables(const ChatOperation& op,
                                                                const json::Value& variables) {
  ChatVariables out;
  out.values.resize(op.fields.size());
  // Null and an empty object both mean that no variables were given. An empty array does not
  // count, so an operation without fields refuses it with a type error.
  const bool empty = variables.is_null() || (variables.is_object() && variables.size() == 0);
  if (op.fields.empty()) {
    if (empty) return out;
    return std::unexpected(type_error(variables, "unit struct Variables"));
  }
  // Null also takes this path when the operation has fields: it has no members to visit, so the
  // check for required fields below decides the outcome.
  if (empty || variables.is_object()) {
    // Members in key byte order; keys the record does not know are skipped unlooked-at.
    std::vector<std::size_t> order(variables.is_object() ? variables.size() : 0);
    std::iota(order.begin(), order.end(), std::size_t{0});
    std::ranges::sort(
        order, [&](std::size_t a, std::size_t b) { return variables.key(a) < variables.key(b); });
    // Marks fields whose key was present and decoded. Missing fields are looked for only after all
    // members are decoded, so a wrong type wins over an absence: ChatMarkRead given only `seq` as
    // the number 5 reports the type of `seq`, not the missing `conversation_id`.
    std::vector<bool> seen(op.fields.size(), false);
    for (const std::size_t m : order) {
      for (std::size_t i = 0; i < op.fields.size(); ++i) {
        if (op.fields[i].key != variables.key(m)) continue;
        if (auto done = decode_into(out, op.fields[i], i, variables[m]); !done)
          return std::unexpected(done.error());
        seen[i] = true;
      }
    }
    // The missing field reported is the first in declaration order: ChatMarkRead with an empty
    // object names `conversation_id`.
    for (std::size_t i = 0; i < op.fields.size(); ++i) {
      if (op.fields[i].required && !seen[i])
        return std::unexpected(fmt::format("missing field `{}`", op.fields[i].key));
    }
    return out;
  }
  // By position, even optional fields need an element. For ChatMessages, an array with just a
  // conversation id fails with "invalid length 1, expected struct Variables with 4 elements",
  // while the same id followed by three nulls passes.
  if (variables.is_array()) {
    for (std::size_t i = 0; i < op.fields.size(); ++i) {
      if (i >= variables.size()) {
        return std::unexpected(fmt::format("invalid length {}, expected {}", variables.size(),
                                           expected_array(op.fields.size())));
      }
      if (auto done = decode_into(out, op.fields[i], i, variables[i]); !done)
        return std::unexpected(done.error());
    }
    // Surplus elements are noticed only after every field has decoded, so a bad value among the
    // expected ones is reported first.
    if (variables.size() > op.fields.size()) {
      return std::unexpected(
          fmt::format("invalid length {}, expected fewer elements in array", variables.size()));
    }
    return out;
  }
  return std::unexpected(type_error(variables, "struct Variables"));
}

// Writes every declared key, with null for an empty slot, so ChatMessages with only a conversation
// id still carries `before_seq`, `after_seq` and `first` as nulls. An operation without fields
// gives null rather than an empty object.
json::Value write_chat_variables(const ChatOperation& op, const ChatVariables& variables) {
  if (op.fields.empty()) return json::Value(nullptr);
  json::Value out = json::Value::object();
  for (std::size_t i = 0; i < op.fields.size(); ++i) {
    // A `values` shorter than the field list is allowed, and the slots it lacks count as empty.
    // The conditional yields a temporary optional, which the const reference keeps alive for the
    // rest of the loop body.
    const auto& v = i < variables.values.size() ? variables.values[i] : std::nullopt;
    out.set(std::string(op.fields[i].key), v ? *v : json::Value(nullptr));
  }
  return out;
}

}  // namespace orvane::chat
