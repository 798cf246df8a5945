#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "commands/invocation.hpp"
#include "platform/json/json_error.hpp"
#include "platform/json/value.hpp"

namespace orvane::commands {

// Takes a command's JSON arguments out of a call by their camelCase keys. A failure is the
// full text the interface sees: "invalid args `{key}` for command `{command}`: {reason}".
class Args {
 public:
  template <class T>
  using Result = std::expected<T, std::string>;

  Args(std::string_view command, const std::variant<platform::json::Value, RawBody>& body)
      : command_(command), body_(body) {}

  Result<std::string> text(std::string_view key) const;
  Result<std::optional<std::string>> optional_text(std::string_view key) const;
  Result<bool> boolean(std::string_view key) const;
  Result<std::optional<bool>> optional_boolean(std::string_view key) const;
  Result<std::uint32_t> u32(std::string_view key) const;
  Result<std::uint64_t> u64(std::string_view key) const;
  Result<std::optional<std::uint64_t>> optional_u64(std::string_view key) const;
  Result<std::vector<std::string>> text_list(std::string_view key) const;
  Result<std::optional<std::vector<std::string>>> optional_text_list(std::string_view key) const;
  Result<std::optional<platform::json::Value>> optional_json(std::string_view key) const;
  Result<std::vector<std::pair<std::string, std::string>>> pairs(std::string_view key) const;
  // The member of a record argument, for the record's own reader.
  Result<const platform::json::Value*> record(std::string_view key) const;

 private:
  // The member for `key`: null when absent (a required key then fails), an error for a raw
  // body.
  Result<const platform::json::Value*> member(std::string_view key, bool required) const;
  std::string invalid(std::string_view key, std::string_view reason) const;
  template <class T>
  using Reader = std::expected<T, platform::json::JsonError> (*)(const platform::json::Value&);
  template <class T>
  Result<T> required(std::string_view key, Reader<T> read) const;
  template <class T>
  Result<std::optional<T>> optional(std::string_view key, Reader<T> read) const;

  std::string_view command_;
  const std::variant<platform::json::Value, RawBody>& body_;
};

}  // namespace orvane::commands
