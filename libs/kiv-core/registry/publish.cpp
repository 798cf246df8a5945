/*
 * Uploads one package archive to the registry and reports the state the registry gives it. Size
 * and SHA-256 digest are taken first, because the announcement carries them and its answer holds
 * the upload plan. Both the single and the multipart route read the file through range_body, which
 * gives put_upload a fresh reader per attempt and keeps the latest one's state, so that a read
 * failure can be reported as such. Part workers share an index counter, a byte counter and a
 * locked first failure. The completing call is sent only after the upload has succeeded.
 */
#include "kiv-core/registry/publish.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <mutex>
#include <thread>

#include <fmt/format.h>

#include "kiv-core/repo/http_helpers.hpp"
#include "platform/fs/file_io.hpp"
#include "platform/hash/sha256.hpp"
#include "platform/text/utf8.hpp"

namespace kiv {

namespace http = orvane::platform::http;
namespace fs = orvane::platform::fs;

namespace {

constexpr std::size_t kHashRead = 65536;

KivError plain(std::string text) {
  return KivError::Refused{std::move(text)};
}

// For messages only: the lossy conversion may alter the name, so files are opened by the original
// path.
std::string shown_path(const std::filesystem::path& p) {
  return orvane::platform::text::to_utf8_lossy(p.native());
}

// The bytes [offset, offset + length) of an open archive, read as an upload asks for them.
struct RangeRead {
  // Borrowed, not closed here: the UniqueFd in the uploading function must outlive every read.
  int fd = -1;
  std::uint64_t offset = 0;
  std::uint64_t length = 0;
  // Bytes already handed out, which also places the next read at offset + done.
  std::uint64_t done = 0;
  std::optional<orvane::platform::hash::Sha256> hash;
  int read_errno = 0;
  bool ended_early = false;
};

http::BodySource range_source(const std::shared_ptr<RangeRead>& r) {
  return http::BodySource{
      r->length, [r](char* into, std::size_t size) -> std::optional<std::size_t> {
        const std::uint64_t left = r->length - r->done;
        // Zero tells the reader that the body is complete. Without this check a finished range
        // would call pread for 0 bytes, get 0 back and be taken for a file that ended early.
        if (left == 0) return 0;
        // Keeps the read inside the range: with length 100000, done 65536 and a buffer of 65536,
        // only 34464 bytes are asked for, so the next part's bytes are not sent.
        const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(left, size));
        ssize_t n;
        do {
          // The position is passed explicitly, so the descriptor's own file offset plays no part
          // and a new attempt needs no seek back.
          n = ::pread(r->fd, into, want, static_cast<off_t>(r->offset + r->done));
        } while (n < 0 && errno == EINTR);
        if (n < 0) {
          r->read_errno = errno;
          return std::nullopt;
        }
        if (n == 0) {
          r->ended_early = true;
          return std::nullopt;
        }
        // Only the n bytes really read are hashed, as pread may return fewer than asked for; the
        // next call goes on from there.
        if (r->hash) r->hash->update(std::string_view(into, static_cast<std::size_t>(n)));
        r->done += static_cast<std::uint64_t>(n);
        return static_cast<std::size_t>(n);
      }};
}

// The body of every attempt of one upload: the range read afresh, `last` the latest attempt's
// reading; a file that ends early fails with `ended_early`.
UploadBody range_body(int fd, std::uint64_t offset, std::uint64_t length, bool hash,
                      const std::filesystem::path& archive, KivError ended_early,
                      std::shared_ptr<RangeRead>& last) {
  UploadBody body;
  // `last` is captured by reference, so the caller's variable must outlive the body. Each call
  // replaces it with a new RangeRead, which restarts at done 0 with an empty hash; the source
  // holds its own shared_ptr, so an earlier attempt's state stays alive as long as its source
  // does.
  body.open = [fd, offset, length, hash, &last] {
    last = std::make_shared<RangeRead>();
    last->fd = fd;
    last->offset = offset;
    last->length = length;
    if (hash) last->hash.emplace();
    return range_source(last);
  };
  // Needs `open` to have run first, since `last` is null until then. An empty result means that
  // reading the file was not what failed.
  body.failure = [archive, ended_early, &last]() -> std::optional<KivError> {
    if (last->read_errno != 0) return io_error(archive, last->read_errno);
    if (last->ended_early) return ended_early;
    return std::nullopt;
  };
  return body;
}

// Reads in 64 KiB chunks, so memory use does not depend on the archive's size, and gives the
// digest in hex, the form that is announced and that upload_single compares with.
std::expected<std::string, KivError> hash_archive(const std::filesystem::path& archive) {
  fs::UniqueFd fd = fs::open_file(archive, O_RDONLY | O_CLOEXEC);
  if (!fd) return std::unexpected(io_error(archive, errno));
  orvane::platform::hash::Sha256 hash;
  std::string buf(kHashRead, '\0');
  for (;;) {
    const ssize_t n = fs::read_some(fd.get(), buf.data(), buf.size());
    if (n < 0) return std::unexpected(io_error(archive, errno));
    if (n == 0) break;
    hash.update(std::string_view(buf.data(), static_cast<std::size_t>(n)));
  }
  const auto digest = hash.finalize();
  return hex_encode(std::span<const unsigned char>(digest.data(), digest.size()));
}

UploadWait wait_of(const PublishRequest& request) {
  if (request.wait) return request.wait;
  return [](std::chrono::milliseconds d) { std::this_thread::sleep_for(d); };
}

// The whole archive in one PUT, streamed from the file and hashed as it goes, so that neither
// its size in memory grows with the archive nor a file changed since BeginPublish goes through.
std::expected<void, KivError> upload_single(const PublishRequest& request, const UploadPlan& plan,
                                            std::uint64_t size, std::string_view sha256) {
  if (!plan.url)
    return std::unexpected(plain("the registry returned a single upload without a URL"));
  fs::UniqueFd fd = fs::open_file(request.archive, O_RDONLY | O_CLOEXEC);
  if (!fd) return std::unexpected(io_error(request.archive, errno));
  // One text for both signs of a change: the file ending before `size` bytes, and a digest that
  // differs at the end.
  const std::string changed =
      fmt::format("{} changed while publishing", shown_path(request.archive));
  std::shared_ptr<RangeRead> last;
  const UploadBody body =
      range_body(fd.get(), 0, size, true, request.archive, plain(changed), last);
  auto response =
      put_upload(*request.client->http, *plan.url, plan.headers, body, wait_of(request));
  if (!response) return std::unexpected(std::move(response.error()));
  // `last` now describes the attempt that succeeded, so bytes from earlier attempts are not in
  // this digest. The count is compared as well, because a server can answer before it has taken
  // the whole body.
  const auto digest = last->hash->finalize();
  if (last->done != size ||
      hex_encode(std::span<const unsigned char>(digest.data(), digest.size())) != sha256) {
    return std::unexpected(plain(changed));
  }
  if (request.progress) request.progress(size, size);
  return {};
}

// Part numbers must be 1 to count, each once: anything else would give offsets outside the
// archive, or leave bytes that no part uploads while every part reports success.
std::expected<void, KivError> check_part_numbers(const std::vector<UploadPlanPart>& parts,
                                                 std::uint64_t count) {
  // The caller has already matched the number of parts to `count`. With that, numbers in range and
  // without repeats must cover 1 to count: for count 3, the list 1, 3, 3 stops at the second 3,
  // which stands where 2 is lacking.
  std::vector<bool> seen(static_cast<std::size_t>(count), false);
  for (const auto& p : parts) {
    if (p.part_number < 1 || static_cast<std::uint64_t>(p.part_number) > count) {
      return std::unexpected(plain(fmt::format(
          "the registry returned part number {} for an upload of {} parts", p.part_number, count)));
    }
    const auto at = static_cast<std::size_t>(p.part_number - 1);
    if (seen[at]) {
      return std::unexpected(
          plain(fmt::format("the registry returned part number {} twice", p.part_number)));
    }
    seen[at] = true;
  }
  return {};
}

// Accepts tab and printable ASCII only, so control characters such as CR or LF are not carried on
// into CompletePublish. The cast makes the comparison independent of whether char is signed.
bool usable_etag(std::string_view v) {
  return std::all_of(v.begin(), v.end(), [](char c) {
    const auto u = static_cast<unsigned char>(c);
    return u == '\t' || (u >= 0x20 && u <= 0x7E);
  });
}

// Runs on several threads at once. Each call opens its own descriptor, and `uploaded` is the only
// state it changes that other parts share.
std::expected<KivUploadedPart, KivError> upload_part(const PublishRequest& request,
                                                     const UploadPlan& plan,
                                                     const UploadPlanPart& part, std::uint64_t size,
                                                     std::atomic<std::uint64_t>& uploaded) {
  const auto part_size = static_cast<std::uint64_t>(plan.part_size);
  const std::uint64_t offset = static_cast<std::uint64_t>(part.part_number - 1) * part_size;
  // The last part may be shorter: with size 250 and part size 100, part 3 starts at 200 and has
  // min(100, 50) = 50 bytes. The subtraction cannot wrap, because check_part_numbers keeps every
  // offset below size.
  const std::uint64_t length = std::min(part_size, size - offset);
  const KivError short_file = KivError::Io{request.archive, "the file ends before this part does"};
  fs::UniqueFd fd = fs::open_file(request.archive, O_RDONLY | O_CLOEXEC);
  if (!fd) return std::unexpected(io_error(request.archive, errno));
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return std::unexpected(io_error(request.archive, errno));
  // Finds an archive that has shrunk before anything is sent; one that shrinks later is caught by
  // the reader and gives the same error.
  if (static_cast<std::uint64_t>(st.st_size) < offset + length) return std::unexpected(short_file);

  std::shared_ptr<RangeRead> last;
  const UploadBody body =
      range_body(fd.get(), offset, length, false, request.archive, short_file, last);
  auto response = put_upload(*request.client->http, part.url, plan.headers, body, wait_of(request));
  if (!response) return std::unexpected(std::move(response.error()));
  // fetch_add returns the old total, so the length is added again to include this part. The
  // progress callback runs on the worker's thread, so it must allow concurrent calls, and totals
  // may arrive out of order.
  const std::uint64_t now = uploaded.fetch_add(length) + length;
  if (request.progress) request.progress(now, size);
  for (const auto& [name, value] : response->headers) {
    // The comparison is exact, so it relies on header names being in lower case. An unusable value
    // leaves the loop and is reported like a missing ETag.
    if (name != "etag") continue;
    if (!usable_etag(value)) break;
    return KivUploadedPart{part.part_number, value};
  }
  return std::unexpected(plain(fmt::format("part {} upload returned no ETag", part.part_number)));
}

}  // namespace

std::expected<std::vector<KivUploadedPart>, KivError> upload_publish_parts(
    const PublishRequest& request, const UploadPlan& plan, std::uint64_t size) {
  // Must come before the cast and the division: zero would divide by zero, and a negative size
  // would turn into a huge unsigned one.
  if (plan.part_size <= 0) {
    return std::unexpected(plain("the registry returned a multipart upload without a part size"));
  }
  const auto part_size = static_cast<std::uint64_t>(plan.part_size);
  // Rounds up without the overflow that adding part_size - 1 to size could cause: 250 bytes in
  // parts of 100 give 3, 200 give 2, and 0 give none.
  const std::uint64_t count = size / part_size + (size % part_size != 0 ? 1 : 0);
  static const std::vector<UploadPlanPart> kNone;
  // A plan without a part list counts as an empty list, which the next check refuses unless the
  // archive is empty too.
  const std::vector<UploadPlanPart>& parts = plan.parts ? *plan.parts : kNone;
  if (parts.size() != count) {
    return std::unexpected(
        plain(fmt::format("the registry returned {} part URLs for {} parts", parts.size(), count)));
  }
  if (auto ok = check_part_numbers(parts, count); !ok) return std::unexpected(ok.error());

  // One slot per part in plan order. Only the worker that claimed an index writes its slot, so the
  // slots need no lock.
  std::vector<std::optional<KivUploadedPart>> done(parts.size());
  std::optional<KivError> first_failure;
  std::mutex failure_mutex;
  std::atomic<std::size_t> next{0};
  std::atomic<std::uint64_t> uploaded{0};
  auto work = [&] {
    // The atomic increment hands each index to exactly one worker. A failed part does not end the
    // loop, so the remaining parts are still tried.
    for (std::size_t i = next++; i < parts.size(); i = next++) {
      std::expected<KivUploadedPart, KivError> r = std::unexpected(plain("part upload failed"));
      // An exception that left a jthread's function would end the process through std::terminate,
      // so it becomes this part's failure instead.
      try {
        r = upload_part(request, plan, parts[i], size, uploaded);
      } catch (const std::exception& e) {
        r = std::unexpected(plain(e.what()));
      }
      if (r) {
        done[i] = std::move(*r);
      } else {
        const std::lock_guard lock(failure_mutex);
        if (!first_failure) first_failure = std::move(r.error());
      }
    }
  };
  {
    const std::size_t n = std::min(parts.size(), kParallelPartUploads);
    // The jthreads join when this block closes. That is why `first_failure` and `done` can be read
    // below without the lock, and why the locals that `work` refers to outlive every worker.
    std::vector<std::jthread> workers;
    // Starts at 1 because the calling thread is a worker too: 10 parts give 3 new threads plus
    // this one.
    for (std::size_t i = 1; i < n; ++i) workers.emplace_back(work);
    if (n > 0) work();
  }
  if (first_failure) return std::unexpected(std::move(*first_failure));
  std::vector<KivUploadedPart> out;
  out.reserve(done.size());
  // Without a failure every index was claimed and stored, so every slot holds a value.
  for (auto& d : done) out.push_back(std::move(*d));
  std::sort(out.begin(), out.end(),
            [](const auto& a, const auto& b) { return a.part_number < b.part_number; });
  return out;
}

std::expected<PublishResult, KivError> publish_package(const PublishRequest& request) {
  const RegistryClient& client = *request.client;
  std::error_code ec;
  const std::uint64_t size = std::filesystem::file_size(request.archive, ec);
  if (ec) return std::unexpected(io_error(request.archive, ec));
  auto sha256 = hash_archive(request.archive);
  if (!sha256) return std::unexpected(std::move(sha256.error()));

  auto begun = call_registry<BeginPublishAnswer>(
      client,
      begin_publish_operation(
          {request.name, request.version, size, *sha256, request.signature, request.manifest}),
      read_begin_publish_data);
  if (!begun) return std::unexpected(std::move(begun.error()));
  // Both references point into `begun`, which must stay unmoved until the upload is completed or
  // aborted.
  const std::string& id = begun->id;
  const UploadPlan& plan = begun->upload;

  // Stays empty for a single upload; only a multipart one has part numbers and ETags to pass to
  // CompletePublish.
  std::optional<std::vector<KivUploadedPart>> uploaded;
  // Starts out as success, so each failing branch has to set it.
  std::expected<void, KivError> upload;
  if (plan.kind.is(UploadKindValue::single)) {
    upload = upload_single(request, plan, size, *sha256);
  } else if (plan.kind.is(UploadKindValue::multipart)) {
    auto parts = upload_publish_parts(request, plan, size);
    if (parts) {
      uploaded = std::move(*parts);
    } else {
      upload = std::unexpected(std::move(parts.error()));
    }
  } else {
    upload = std::unexpected(plain(fmt::format("the registry returned an unknown upload kind `{}`",
                                               upload_kind_text(plan.kind))));
  }
  if (!upload) {
    // The registry is told to drop what was started; how that goes changes nothing here.
    (void)call_registry<bool>(client, abort_publish_operation(id), read_abort_publish_data);
    return std::unexpected(std::move(upload.error()));
  }

  auto completed = call_registry<CompletePublishAnswer>(
      client, complete_publish_operation(id, uploaded), read_complete_publish_data);
  if (!completed) return std::unexpected(std::move(completed.error()));
  PublishResult out;
  out.id = std::move(completed->id);
  out.name = std::move(completed->name);
  out.version = std::move(completed->version);
  out.state = std::move(completed->state);
  out.reasons = std::move(completed->reasons);
  // Also avoids a division by zero; 512 of 2048 bytes hashed gives 0.25.
  if (completed->progress.total_bytes != 0) {
    out.progress = static_cast<double>(completed->progress.bytes_hashed) /
                   static_cast<double>(completed->progress.total_bytes);
  }
  return out;
}

}  // namespace kiv
