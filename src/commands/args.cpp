#include "commands/args.hpp"

#include <fmt/format.h>

#include "platform/json/record_reader.hpp"

namespace orvane::commands {

namespace json = platform::json;

std::string Args::invalid(std::string_view key, std::string_view reason) const {
  return fmt::format("invalid args `{}` for command `{}`: {}", key, command_, reason);
}

Args::Result<const json::Value*> Args::member(std::string_view key, bool required) const {
  if (std::holds_alternative<RawBody>(body_)) {
    return std::unexpected(invalid(
        key, fmt::format("command {} expected a value for key {} but the IPC call used a bytes payload",
                         command_, key)));
  }
  const json::Value& args = std::get<json::Value>(body_);
  const json::Value* v = args.is_object() ? args.find(key) : nullptr;
  if (v == nullptr && required) {
    return std::unexpected(invalid(key, fmt::format("command {} missing required key {}", command_, key)));
  }
  return v;
}

// Arguments come from the page, not from a text the user edits, so the reader's reason is
// given without a position.
template <class T>
Args::Result<T> Args::required(std::string_view key, Reader<T> read) const {
  auto m = member(key, true);
  if (!m) return std::unexpected(std::move(m.error()));
  auto r = read(**m);
  if (!r) return std::unexpected(invalid(key, r.error().message));
  return std::move(*r);
}

template <class T>
Args::Result<std::optional<T>> Args::optional(std::string_view key, Reader<T> read) const {
  auto m = member(key, false);
  if (!m) return std::unexpected(std::move(m.error()));
  if (*m == nullptr || (*m)->is_null()) return std::optional<T>();
  auto r = read(**m);
  if (!r) return std::unexpected(invalid(key, r.error().message));
  return std::optional<T>(std::move(*r));
}

Args::Result<std::string> Args::text(std::string_view key) const { return required(key, json::read_string); }
Args::Result<std::optional<std::string>> Args::optional_text(std::string_view key) const {
  return optional(key, json::read_string);
}
Args::Result<bool> Args::boolean(std::string_view key) const { return required(key, json::read_bool); }
Args::Result<std::optional<bool>> Args::optional_boolean(std::string_view key) const {
  return optional(key, json::read_bool);
}
Args::Result<std::uint32_t> Args::u32(std::string_view key) const { return required(key, json::read_u32); }
Args::Result<std::uint64_t> Args::u64(std::string_view key) const { return required(key, json::read_u64); }
Args::Result<std::optional<std::uint64_t>> Args::optional_u64(std::string_view key) const {
  return optional(key, json::read_u64);
}
Args::Result<std::vector<std::string>> Args::text_list(std::string_view key) const {
  return required(key, json::read_string_list);
}
Args::Result<std::optional<std::vector<std::string>>> Args::optional_text_list(std::string_view key) const {
  return optional(key, json::read_string_list);
}

Args::Result<std::optional<json::Value>> Args::optional_json(std::string_view key) const {
  auto m = member(key, false);
  if (!m) return std::unexpected(std::move(m.error()));
  if (*m == nullptr || (*m)->is_null()) return std::nullopt;
  return **m;
}

Args::Result<std::vector<std::pair<std::string, std::string>>> Args::pairs(std::string_view key) const {
  auto m = member(key, true);
  if (!m) return std::unexpected(std::move(m.error()));
  const json::Value& v = **m;
  if (!v.is_array()) return std::unexpected(invalid(key, json::invalid_type(v, "a sequence").message));
  std::vector<std::pair<std::string, std::string>> out;
  for (const auto& item : v.items()) {
    if (!item.is_array()) {
      return std::unexpected(invalid(key, json::invalid_type(item, "a tuple of size 2").message));
    }
    if (item.size() != 2) {
      return std::unexpected(invalid(
          key, fmt::format("invalid length {}, expected a tuple of size 2", item.size())));
    }
    auto name = json::read_string(item[0]);
    if (!name) return std::unexpected(invalid(key, name.error().message));
    auto value = json::read_string(item[1]);
    if (!value) return std::unexpected(invalid(key, value.error().message));
    out.emplace_back(std::move(*name), std::move(*value));
  }
  return out;
}

Args::Result<const json::Value*> Args::record(std::string_view key) const { return member(key, true); }

}  // namespace orvane::commands
