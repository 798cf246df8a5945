// Reply bodies of the HTTP client against the loopback package repository: how much memory a
// large body takes while it arrives, and what is kept of one refused at the cap.
#include <gtest/gtest.h>

#include <string>

#include "fakes/fake_kiv_registry.hpp"
#include "platform/http/http_client.hpp"
#include "support/process_memory.hpp"
#include "support/temp_dir.hpp"

namespace orvane::platform::http {
namespace {

constexpr std::size_t MiB = std::size_t{1} << 20;

using orvane::testing::reset_peak;
using orvane::testing::status_kib;

// A body is held once while it arrives: in one buffer of its announced length, or, without a
// length, in pieces that are each let go as they are joined. One past the cap is let go when it
// passes it, and nothing of it is carried in the error.
TEST(HttpReply, ALargeBodyIsHeldOnceAndARefusedOneNotAtAll) {
  orvane::testing::TempDir root;
  testing::FakeKivRegistry fake(root.path());
  HttpClient::Options options;
  options.user_agent = "test";
  const HttpClient client = std::move(*HttpClient::create(std::move(options)));
  constexpr std::size_t kBody = 96 * MiB;
  struct Case {
    const char* name;
    bool chunked;
    std::size_t max_body;
    // The most the peak may grow, in MiB.
    std::size_t peak_mib;
  };
  const Case cases[] = {
      {"announced length", false, 256 * MiB, 104},
      {"chunked", true, 256 * MiB, 136},
      {"announced past the cap", false, 64 * MiB, 4},
      {"chunked past the cap", true, 64 * MiB, 72},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testing::KivReply reply;
    reply.generated_size = kBody;
    reply.chunked = c.chunked;
    // A type the fake does not compress: the body comes as it is, with its length when sized.
    reply.content_type = "application/octet-stream";
    fake.always("/body", reply);
    Request request;
    request.url = fake.url("/body");
    request.max_body = c.max_body;
    ASSERT_TRUE(reset_peak());
    const std::size_t before = status_kib("VmRSS:");
    auto got = client.send(request);
    const std::size_t grown = status_kib("VmHWM:") - before;
    EXPECT_LE(grown, c.peak_mib * 1024);
    if (c.max_body > kBody) {
      ASSERT_TRUE(got) << got.error().message;
      EXPECT_EQ(got->body.size(), kBody);
    } else {
      ASSERT_FALSE(got);
      EXPECT_EQ(got.error().message, "the reply is larger than the 67108864 bytes accepted");
      EXPECT_TRUE(got.error().partial.empty());
    }
  }
}

}  // namespace
}  // namespace orvane::platform::http
