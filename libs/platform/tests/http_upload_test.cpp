/*
 * Uploads PUT bodies through the HTTP client to a fake store and checks what arrives or which
 * error comes back. Bodies are either a string held in the request or a source the client calls
 * for one piece after another. Timing cases rely on a source that sleeps before each piece, set
 * against a short head timeout.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

#include "fakes/fake_upload_store.hpp"
#include "platform/http/http_client.hpp"

namespace orvane::platform::http {
namespace {

using std::chrono::milliseconds;

HttpClient client_with_head_timeout(milliseconds head) {
  HttpClient::Options o;
  o.user_agent = "test";
  o.timeouts.connect = milliseconds(2000);
  o.timeouts.head = head;
  o.timeouts.idle = head;
  return std::move(*HttpClient::create(std::move(o)));
}

// Hands out `total` bytes of 'x' in pieces of `piece`, waiting `pause` before each.
BodySource slow_source(std::size_t total, std::size_t piece, milliseconds pause) {
  // The count sits behind a shared pointer because the lambda captures by value: copies of the
  // source go on from one common position.
  auto sent = std::make_shared<std::size_t>(0);
  return BodySource{total, [=](char* into, std::size_t size) -> std::optional<std::size_t> {
                      std::this_thread::sleep_for(pause);
                      // The last piece is cut to what remains: 300,000 bytes in pieces of 65,536
                      // give four full ones, then 37,856.
                      const std::size_t n = std::min({piece, size, total - *sent});
                      std::fill_n(into, n, 'x');
                      *sent += n;
                      return n;
                    }};
}

TEST(HttpUpload, PutBodiesArriveWholeFromBytesOrFromASource) {
  testing::FakeUploadStore store;
  const HttpClient client = client_with_head_timeout(milliseconds(2000));
  Request a;
  a.method = "PUT";
  a.url = store.url("/bytes?sig=1");
  a.body = "hello";
  auto r = client.send(a);
  ASSERT_TRUE(r) << r.error().message;
  EXPECT_EQ(r->status, 200);
  // The body is looked up by path alone, without the query it was sent with.
  EXPECT_EQ(store.stored("/bytes"), "hello");

  Request b;
  b.method = "PUT";
  b.url = store.url("/source");
  b.body_source = slow_source(300'000, 65'536, milliseconds(0));
  ASSERT_TRUE(client.send(b));
  EXPECT_EQ(store.stored("/source"), std::string(300'000, 'x'));
}

// The wait for a reply head starts over with every piece of body sent: a long upload is not
// cut off, a reply that does not come after it is.
TEST(HttpUpload, TheHeadTimeoutCountsFromTheLastPieceSent) {
  testing::FakeUploadStore store;
  const HttpClient client = client_with_head_timeout(milliseconds(300));
  Request slow;
  slow.method = "PUT";
  slow.url = store.url("/slow");
  // Eight pauses of 100 ms make at least 800 ms, well past the 300 ms limit, yet each single gap
  // stays under it.
  slow.body_source = slow_source(8 * 16'384, 16'384, milliseconds(100));
  auto ok = client.send(slow);
  ASSERT_TRUE(ok) << ok.error().message;
  EXPECT_EQ(store.stored("/slow")->size(), 8u * 16'384);

  Request stalled;
  stalled.method = "PUT";
  stalled.url = store.url("/stalled");
  stalled.body_source = slow_source(8 * 16'384, 16'384, milliseconds(100));
  store.script("/stalled", {testing::PutAnswer::ok("\"e\"", milliseconds(1500))});
  auto cut = client.send(stalled);
  ASSERT_FALSE(cut);
  EXPECT_EQ(cut.error().message, "no reply within 300 ms");
}

TEST(HttpUpload, ASourceThatFailsEndsTheTransferSayingSo) {
  testing::FakeUploadStore store;
  const HttpClient client = client_with_head_timeout(milliseconds(2000));
  Request r;
  r.method = "PUT";
  r.url = store.url("/broken");
  r.body_source = BodySource{
      100, [](char*, std::size_t) -> std::optional<std::size_t> { return std::nullopt; }};
  auto sent = client.send(r);
  ASSERT_FALSE(sent);
  EXPECT_EQ(sent.error().message, "the request body could not be read");
  EXPECT_EQ(sent.error().kind, HttpError::Kind::transport);
}

}  // namespace
}  // namespace orvane::platform::http
