#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "fakes/fake_store_api.hpp"
#include "support/background_process.hpp"

namespace orvane::testing {

// The fake store API run as its own program (orvane-fake-store), read and scripted through its
// control routes.
class FakeStoreProcess {
 public:
  explicit FakeStoreProcess(const std::string& program);
  const std::string& base_url() const { return base_url_; }

  std::vector<RecordedRequest> requests() const;
  std::vector<RecordedRequest> requests_for(std::string_view key) const;
  // Gives the empty text, or the fake's complaint.
  std::string script(std::string_view json_text) const;

 private:
  std::unique_ptr<BackgroundProcess> process_;
  std::string base_url_;
};

}  // namespace orvane::testing
