/*
 * Keeps the last good reply for a listing URL on disk as one JSON object, so that a later fetch
 * can revalidate it or fall back to it. The URL picks the file name, writing streams the object
 * into an atomically replaced file, and reading walks its members with a cursor and turns a defect
 * into no entry. No state is held in memory between calls.
 */
#include "kiv-core/repo/listing_cache.hpp"

#include "kiv-core/fs/atomic_file.hpp"
#include "kiv-core/fs/read_text.hpp"
#include "kiv-core/repo/context.hpp"
#include "kiv-core/repo/http_helpers.hpp"
#include "kiv-core/repo/kiv_home.hpp"
#include "platform/json/cursor.hpp"
#include "platform/json/serialize.hpp"

namespace kiv {

namespace json = orvane::platform::json;

// The file limit is 2 * 256 MiB + 1 MiB = 513 MiB, so a default max_listing_body above 256.5 MiB
// stops the build here.
static_assert(kMaxListingCacheFileBytes >= 2 * std::uint64_t{HttpSettings{}.max_listing_body},
              "a cache file holds any listing a fetch accepts");

namespace {

std::optional<std::string> slurp(const std::filesystem::path& file) {
  if (!is_file_at(file)) return std::nullopt;
  auto text = read_text_file(file, kMaxListingCacheFileBytes);
  if (!text) return std::nullopt;
  return std::move(*text);
}

}  // namespace

std::filesystem::path listing_cache_file(const std::filesystem::path& cache_dir,
                                         std::string_view url) {
  return cache_dir / (sha256_hex(without_trailing_slashes(url)).substr(0, 32) + ".json");
}

// Members may come in any order and unknown ones are skipped, but url, fetchedAt and body must
// each appear exactly once; etag may be absent.
std::optional<CacheEntry> read_cache_file(const std::filesystem::path& file, bool with_body) {
  auto text = slurp(file);
  if (!text) return std::nullopt;
  json::Cursor c(*text);
  if (!c.begin_object()) return std::nullopt;
  CacheEntry e;
  bool url = false, etag = false, at = false, body = false;
  // The body is decoded over its literal in the file's text, which then becomes the body: a
  // large listing is held once, not as the file and again as the body.
  std::size_t body_at = 0, body_size = 0;
  std::string key;
  while (true) {
    auto more = c.next_key(key);
    if (!more) return std::nullopt;
    if (!*more) break;
    auto take = [&](bool& seen, std::string& out) {
      if (seen) return false;
      seen = true;
      auto s = c.read_string();
      if (!s) return false;
      out = std::move(*s);
      return true;
    };
    bool ok = true;
    if (key == "url") {
      ok = take(url, e.url);
    } else if (key == "fetchedAt") {
      ok = take(at, e.fetched_at);
    } else if (key == "body") {
      if (body) return std::nullopt;
      body = true;
      if (!with_body) {
        auto k = c.peek();
        if (!k || *k != json::Cursor::Kind::string || !c.raw_value()) return std::nullopt;
        continue;
      }
      // Decoding writes over the text the cursor is still reading, so the body's place is noted as
      // offset and size and cut out only after the loop has read the remaining members.
      auto decoded = c.read_string_in_place(*text);
      if (!decoded) return std::nullopt;
      body_at = static_cast<std::size_t>(decoded->data() - text->data());
      body_size = decoded->size();
    } else if (key == "etag") {
      if (etag) return std::nullopt;
      etag = true;
      auto k = c.peek();
      if (!k) return std::nullopt;
      // A null etag leaves e.etag empty, just as a missing one does; the next fetch then asks
      // without If-None-Match.
      if (*k == json::Cursor::Kind::null) {
        c.read_null();
      } else {
        auto s = c.read_string();
        if (!s) return std::nullopt;
        e.etag = std::move(*s);
      }
    } else {
      ok = c.raw_value().has_value();
    }
    if (!ok) return std::nullopt;
  }
  if (!c.finish() || !url || !at || !body) return std::nullopt;
  if (!with_body) return e;
  // With a body at offset 90 that decodes to 500 bytes, this drops the first 90 bytes and cuts the
  // rest to 500, which also removes the closing quote and any later members.
  text->erase(0, body_at);
  text->resize(body_size);
  e.body = std::move(*text);
  return e;
}

bool write_cache_file(const std::filesystem::path& file, std::string_view url,
                      const std::optional<std::string>& etag, std::string_view fetched_at,
                      std::string_view body) {
  // The body goes out a piece at a time: a large listing is held once, as it was received, and
  // never a second time in its escaped form.
  constexpr std::size_t kPiece = 1 << 20;
  const auto fill = [&](const PieceSink& put) {
    std::string out;
    out.reserve(kPiece + kPiece / 4 + url.size() + 128);
    out += "{\"url\":";
    json::append_quoted(out, url);
    out += ",\"etag\":";
    if (etag) {
      json::append_quoted(out, *etag);
    } else {
      out += "null";
    }
    out += ",\"fetchedAt\":";
    json::append_quoted(out, fetched_at);
    out += ",\"body\":\"";
    // A body of 2.5 MiB goes out in three pieces, the first led by the members above. An empty
    // body skips the loop, and the last put sends everything.
    for (std::size_t at = 0; at < body.size(); at += kPiece) {
      json::append_escaped(out, body.substr(at, kPiece));
      if (!put(out)) return;
      out.clear();
    }
    out += "\"}";
    put(out);
  };
  return write_file_atomic_pieces(file, fill).has_value();
}

std::optional<std::string> read_listing_fetched_at(const std::filesystem::path& home,
                                                   std::string_view url) {
  auto text = slurp(listing_cache_file(listings_cache_dir(home), url));
  if (!text) return std::nullopt;
  json::Cursor c(*text);
  // The whole text is checked first, so a file broken after its fetchedAt still gives none.
  if (!c.raw_value() || !c.finish()) return std::nullopt;
  json::Cursor obj(*text);
  if (!obj.begin_object()) return std::nullopt;
  std::optional<std::string> found;
  std::string key;
  while (true) {
    auto more = obj.next_key(key);
    if (!more) return std::nullopt;
    if (!*more) break;
    auto k = obj.peek();
    if (!k) return std::nullopt;
    // A fetchedAt that is not a string is skipped like other members; of several strings the last
    // wins.
    if (key == "fetchedAt" && *k == json::Cursor::Kind::string) {
      auto s = obj.read_string();
      if (!s) return std::nullopt;
      found = std::move(*s);
    } else if (!obj.raw_value()) {
      return std::nullopt;
    }
  }
  return found;
}

}  // namespace kiv
