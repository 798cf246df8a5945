#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace orvane::testing {

// One scripted answer of the fake registry's GraphQL endpoint.
struct GraphQlAnswer {
  int status = 200;
  std::string body;
  std::string content_type = "application/json";

  static GraphQlAnswer data(std::string data_json);  // {"data": <data_json>}
  static GraphQlAnswer begin_single(std::string_view id, std::string_view url,
                                    std::string_view headers_json = "[]");
  // `parts_json` the "parts" array as JSON text.
  static GraphQlAnswer begin_multipart(std::string_view id, long long part_size,
                                       std::string_view parts_json,
                                       std::string_view headers_json = "[]");
  static GraphQlAnswer complete(
      std::string_view id, std::string_view name, std::string_view version, std::string_view state,
      std::string_view reasons_json = "[]",
      std::string_view progress_json = R"({"step":null,"bytesHashed":0,"totalBytes":0})");
  static GraphQlAnswer aborted();
  static GraphQlAnswer me(std::string_view id, std::optional<std::string_view> handle);
};

// A request as the fake received it: the body byte for byte, with its operationName.
struct GraphQlCall {
  std::string operation;
  std::string body;
  std::vector<std::pair<std::string, std::string>> headers;

  std::optional<std::string> header(std::string_view name) const;  // letter case ignored
};

// The package registry's GraphQL endpoint on 127.0.0.1: POST "/graphql", answered by
// operationName from per-operation scripts (each answer used once, the last one kept).
// Unscripted operations answer AbortPublish true, and 500 for the others.
class FakeRegistryGraphQl {
 public:
  FakeRegistryGraphQl();
  FakeRegistryGraphQl(const FakeRegistryGraphQl&) = delete;
  FakeRegistryGraphQl& operator=(const FakeRegistryGraphQl&) = delete;
  ~FakeRegistryGraphQl();

  std::string base_url() const;  // "http://127.0.0.1:<port>"
  void script(const std::string& operation, std::vector<GraphQlAnswer> answers);
  std::vector<GraphQlCall> calls() const;
  std::vector<std::string> operations() const;
  // Every call's operationName, one per line, appended to this file as it arrives.
  void log_to(const std::filesystem::path& file);

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace orvane::testing
