/*
 * Turns a directory tree into a content-addressed store: files are cut into chunks, and each chunk
 * not stored yet is compressed, encrypted and written under the hash of its plain bytes. The chunk
 * lists then become a CBOR manifest, itself hashed and encrypted. Given an old tree, changed files
 * also get rsync deltas and a patch manifest. Last comes version.json, which names the manifests
 * and carries the key, so it appears only after the objects it leads to. Failures travel up as
 * error strings, and objects written before a failure stay and are reused by the next run.
 */
#include "depot_builder.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <fstream>
#include <map>
#include <memory>
#include <set>

#include <fmt/format.h>
#include <librsync.h>
#include <lzma.h>
#include <zstd.h>

#include "cbor_writer.hpp"
#include "platform/fs/atomic_write.hpp"
#include "platform/json/serialize.hpp"
#include "platform/json/value.hpp"
#include "quarn-core/cdn/object_paths.hpp"
#include "quarn-core/crypto/object_cipher.hpp"
#include "quarn-core/encoding/base64url.hpp"
#include "quarn-core/manifest/json_fields.hpp"

namespace depot_builder {

namespace fs = std::filesystem;
namespace json = orvane::platform::json;
using quarn::Multihash;

namespace {

// unique_ptr calls this only for a non-null pointer, so a failed fopen or tmpfile needs no check
// here.
struct FileClose {
  void operator()(FILE* f) const { std::fclose(f); }
};
using File = std::unique_ptr<FILE, FileClose>;

// A loaded signature belongs to librsync and must go back through its own free function, not
// delete.
struct SigFree {
  void operator()(rs_signature_t* s) const { rs_free_sumset(s); }
};

std::expected<std::vector<std::uint8_t>, std::string> read_all(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  if (!in) return std::unexpected(fmt::format("cannot open {}", p.string()));
  std::vector<std::uint8_t> out((std::istreambuf_iterator<char>(in)),
                                std::istreambuf_iterator<char>());
  return out;
}

// Starts from the beginning wherever the last write left the position. The rewind is also what the
// C library requires between writing and reading the same stream.
std::vector<std::uint8_t> read_stream(FILE* f) {
  std::rewind(f);
  std::vector<std::uint8_t> out;
  std::uint8_t buf[65536];
  std::size_t n = 0;
  while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) out.insert(out.end(), buf, buf + n);
  return out;
}

// Success means that the path exists afterwards, not that this call wrote it: an existing file is
// left as it is, without a look at its content.
std::expected<void, std::string> write_object(const fs::path& path,
                                              std::span<const std::uint8_t> bytes) {
  std::error_code ec;
  if (fs::exists(path, ec)) return {};  // content-addressed: the same name is the same object
  // Written whole under a temporary name and renamed, so that a server never serves half an
  // object; not synced to the disk, which for thousands of objects would take most of a build.
  fs::create_directories(path.parent_path(), ec);
  // The suffix is added to the full name, so "x.zst" becomes "x.zst.tmp" in the same directory.
  // That keeps the rename within one file system.
  const fs::path temp = fs::path(path).concat(".tmp");
  {
    std::ofstream out(temp, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()),
              static_cast<std::streamsize>(bytes.size()));
    // Stream errors stick, so this one check after the flush also catches a failed open or a short
    // write. The enclosing block closes the file before it is renamed.
    if (!out.flush()) return std::unexpected(fmt::format("write {}: failed", temp.string()));
  }
  fs::rename(temp, path, ec);
  if (ec) return std::unexpected(fmt::format("rename {}: {}", path.string(), ec.message()));
  return {};
}

// Regular files under the tree, by relative path in byte order (so builds are reproducible).
std::map<std::string, fs::path> list_tree(const fs::path& root) {
  std::map<std::string, fs::path> out;
  std::error_code ec;
  for (const auto& e : fs::recursive_directory_iterator(root)) {
    // This follows symbolic links, so a link to a file is listed as a file, while linked
    // directories are not entered. An entry whose type cannot be read is skipped.
    if (!e.is_regular_file(ec)) continue;
    // For the root "/a", the file "/a/bin/x" gets the key "bin/x". build_depot looks up old files
    // by this key, so both trees must be listed the same way.
    out.emplace(e.path().lexically_relative(root).generic_string(), e.path());
  }
  return out;
}

void put_multihash(CborWriter& w, const Multihash& h) {
  w.bytes(h.wire());
}

}  // namespace

// An empty result means failure, since even empty input compresses to a frame with a header.
// ZSTD_compressBound gives the worst-case size, so the output buffer cannot be too small.
std::vector<std::uint8_t> zstd_compress(std::span<const std::uint8_t> data, int level) {
  std::vector<std::uint8_t> out(ZSTD_compressBound(data.size()));
  const std::size_t n = ZSTD_compress(out.data(), out.size(), data.data(), data.size(), level);
  out.resize(ZSTD_isError(n) ? 0 : n);
  return out;
}

// Makes a complete .xz stream in one call, at preset 6 with a CRC64 check. As with zstd_compress,
// an empty result means failure.
std::vector<std::uint8_t> xz_compress(std::span<const std::uint8_t> data) {
  std::vector<std::uint8_t> out(lzma_stream_buffer_bound(data.size()));
  std::size_t pos = 0;
  if (lzma_easy_buffer_encode(6, LZMA_CHECK_CRC64, nullptr, data.data(), data.size(), out.data(),
                              &pos, out.size()) != LZMA_OK) {
    pos = 0;
  }
  out.resize(pos);
  return out;
}

// Works in librsync's three steps: a signature of the old file, a hash table over it, then the
// delta of the new file against it. The signature and the delta pass through temporary files that
// vanish when closed.
std::expected<std::vector<std::uint8_t>, std::string> rsync_delta(const fs::path& old_file,
                                                                  const fs::path& new_file) {
  File old_f(std::fopen(old_file.c_str(), "rb"));
  File new_f(std::fopen(new_file.c_str(), "rb"));
  File sig_f(std::tmpfile());
  File delta_f(std::tmpfile());
  if (!old_f || !new_f || !sig_f || !delta_f) return std::unexpected("cannot open delta inputs");
  // A strong sum length of 0 keeps the BLAKE2 block sums at full length.
  if (rs_sig_file(old_f.get(), sig_f.get(), RS_DEFAULT_BLOCK_LEN, 0, RS_BLAKE2_SIG_MAGIC,
                  nullptr) != RS_DONE) {
    return std::unexpected("rsync signature failed");
  }
  // The signature was just written through this handle, so reading has to go back to its start.
  std::rewind(sig_f.get());
  rs_signature_t* raw = nullptr;
  if (rs_loadsig_file(sig_f.get(), &raw, nullptr) != RS_DONE)
    return std::unexpected("rsync signature load failed");
  // Owned from here on, so that the error returns below free it too.
  const std::unique_ptr<rs_signature_t, SigFree> sig(raw);
  // rs_delta_file finds matching blocks through this table, so it must be built first.
  if (rs_build_hash_table(sig.get()) != RS_DONE) return std::unexpected("rsync hash table failed");
  if (rs_delta_file(sig.get(), new_f.get(), delta_f.get(), nullptr) != RS_DONE) {
    return std::unexpected("rsync delta failed");
  }
  std::fflush(delta_f.get());
  return read_stream(delta_f.get());
}

// CBOR maps state their entry count up front, so each map(n) here must equal the number of keys
// written after it. The output is hashed to name the manifest: changing the key order or an
// integer width changes every manifest hash.
std::vector<std::uint8_t> encode_depot_manifest(const quarn::DepotManifest& m) {
  CborWriter w;
  w.map(3).text("manifest_version").uint(m.manifest_version).text("chunk_size").uint(m.chunk_size);
  w.text("files").array(m.files.size());
  for (const auto& f : m.files) {
    const bool perms = f.permissions.has_value();
    // Five keys are always there: path, root_hash, size, platforms and chunks. With permissions
    // and user_modifiable the count is 7. A new optional key has to be counted here as well as
    // written below.
    w.map(5 + (perms ? 1 : 0) + (f.user_modifiable ? 1 : 0));
    w.text("path").text(f.path);
    w.text("root_hash");
    put_multihash(w, f.root_hash);
    w.text("size").uint(f.size);
    w.text("platforms").array(f.platforms.size());
    for (auto p : f.platforms) w.text(quarn::platform_name(p));
    if (perms) {
      const auto& p = *f.permissions;
      w.text("permissions").map(2);
      w.text("executable");
      // An unset flag is written as null, which keeps it distinct from false.
      p.executable ? w.boolean(*p.executable) : w.null();
      w.text("readonly");
      p.readonly ? w.boolean(*p.readonly) : w.null();
    }
    w.text("chunks").array(f.chunks.size());
    for (const auto& c : f.chunks) put_multihash(w, c);
    if (f.user_modifiable) w.text("user_modifiable").boolean(true);
  }
  return w.take();
}

// The same counting rule holds: 4 keys at the top and 8 for each patch.
std::vector<std::uint8_t> encode_patch_manifest(const quarn::PatchManifest& m) {
  CborWriter w;
  w.map(4).text("manifest_version").uint(m.manifest_version);
  w.text("from_version").text(m.from_version).text("to_version").text(m.to_version);
  w.text("patches").array(m.patches.size());
  for (const auto& p : m.patches) {
    w.map(8).text("path").text(p.path);
    w.text("from_hash");
    put_multihash(w, p.from_hash);
    w.text("to_hash");
    put_multihash(w, p.to_hash);
    w.text("delta_hash");
    put_multihash(w, p.delta_hash);
    w.text("delta_size").uint(p.delta_size).text("stored_size").uint(p.stored_size);
    w.text("algorithm").uint(p.algorithm.code).text("compression").uint(p.compression.code);
  }
  return w.take();
}

std::expected<BuildResult, std::string> build_depot(const BuildOptions& o) {
  // The chunk loop advances by this size and would not end with 0.
  if (o.chunk_size == 0) return std::unexpected("chunk size 0");
  BuildResult r;
  r.manifest.manifest_version = 1;
  r.manifest.chunk_size = o.chunk_size;
  const quarn::Key chunk_key = quarn::derive_chunk_kek(o.kek);
  const quarn::Key patch_key = quarn::derive_patch_kek(o.kek);
  std::uint64_t install_size = 0, download_size = 0;
  // Chunks already met in this build, in whichever file. It serves the download size only; whether
  // to write an object is decided by looking at the disk.
  std::set<Multihash> distinct;

  std::string plain_list;
  for (const auto& [rel, path] : list_tree(o.tree)) {
    if (o.plain_copies) plain_list += rel;
    auto data = read_all(path);
    if (!data) return std::unexpected(data.error());
    quarn::ManifestFile f;
    f.path = rel;
    f.size = data->size();
    // The hash of the whole content, not of the chunk hashes. A non-empty file that fits in one
    // chunk therefore has a root hash equal to its chunk hash.
    f.root_hash = Multihash::of(*data);
    struct stat st {};
    // Only the owner's execute bit counts: mode 0755 gives true, 0644 gives false. Readonly stays
    // unset, and if stat fails the manifest entry has no permissions at all.
    if (::stat(path.c_str(), &st) == 0)
      f.permissions = quarn::FilePermissions{(st.st_mode & 0100) != 0, {}};
    // With the default chunk size of 1048576, a file of 2621440 bytes gives pieces at 0, 1048576
    // and 2097152, the last of 524288 bytes. An empty file gives no chunks.
    for (std::uint64_t off = 0; off < data->size(); off += o.chunk_size) {
      const auto piece =
          std::span(*data).subspan(off, std::min<std::uint64_t>(o.chunk_size, data->size() - off));
      const Multihash h = Multihash::of(piece);
      f.chunks.push_back(h);
      // The first character is dropped to make the path relative: joining an absolute path to
      // o.out would discard o.out.
      const fs::path object = o.out / quarn::format_chunk_path(o.depot_id, h).substr(1);
      // What a fresh install fetches: each distinct chunk of this build once, whether or not an
      // earlier build already stored it.
      const bool first_here = distinct.insert(h).second;
      const std::string plain_rel = fmt::format("plain/{}.zst", h.text());
      if (o.plain_copies) plain_list += "\t/" + plain_rel;
      std::error_code ec;
      // An object already on disk, from an earlier build or an earlier piece of this one, is not
      // made again. Its size still counts once if this build has not met it before.
      if (const auto stored = fs::file_size(object, ec); !ec) {
        if (first_here) download_size += stored;
        continue;
      }
      const auto compressed = zstd_compress(piece, o.zstd_level);
      if (o.plain_copies) {
        if (auto w = write_object(o.out / plain_rel, compressed); !w)
          return std::unexpected(w.error());
      }
      // Compression comes before encryption because encrypted bytes no longer compress. The name
      // and the key both come from the hash of the plain piece.
      auto sealed =
          quarn::encrypt_object(quarn::derive_object_key(chunk_key, h.digest()), h, compressed);
      if (!sealed) return std::unexpected(sealed.error().message());
      if (auto w = write_object(object, *sealed); !w) return std::unexpected(w.error());
      // No check of first_here is needed: a repeated chunk finds the object written for its first
      // occurrence and leaves the loop body above.
      download_size += sealed->size();
      ++r.chunk_objects;
    }
    install_size += f.size;
    r.manifest.files.push_back(std::move(f));
    if (o.plain_copies) plain_list += "\n";
  }
  if (o.plain_copies) {
    const std::span list(reinterpret_cast<const std::uint8_t*>(plain_list.data()),
                         plain_list.size());
    if (auto w = write_object(o.out / "plain/files.txt", list); !w)
      return std::unexpected(w.error());
  }

  const auto plain = encode_depot_manifest(r.manifest);
  // Taken over the plain CBOR, before encryption, so the manifest's name depends on its content
  // alone.
  r.manifest_hash = Multihash::of(plain);
  auto sealed = quarn::encrypt_object(quarn::derive_manifest_kek(o.kek), r.manifest_hash, plain);
  if (!sealed) return std::unexpected(sealed.error().message());
  const std::string manifest_rel =
      fmt::format("manifests/{}/{}.manifest", o.depot_id, r.manifest_hash.text());
  if (auto w = write_object(o.out / manifest_rel, *sealed); !w) return std::unexpected(w.error());

  std::string patch_rel;
  if (o.old_tree) {
    quarn::PatchManifest pm;
    pm.manifest_version = 2;
    pm.from_version = o.old_version;
    pm.to_version = o.version;
    const auto old_files = list_tree(*o.old_tree);
    // Only files present in both trees with different content get a patch. New files are left to
    // their chunks, and removed ones are not mentioned. If nothing changed, a patch manifest with
    // an empty list is still written.
    for (const auto& f : r.manifest.files) {
      const auto old = old_files.find(f.path);
      if (old == old_files.end()) continue;
      auto old_data = read_all(old->second);
      if (!old_data) return std::unexpected(old_data.error());
      const Multihash from = Multihash::of(*old_data);
      if (from == f.root_hash) continue;
      auto delta = rsync_delta(old->second, o.tree / f.path);
      if (!delta) return std::unexpected(delta.error());
      quarn::FilePatch p;
      p.path = f.path;
      p.from_hash = from;
      p.to_hash = f.root_hash;
      // The hash and delta_size describe the raw delta, while stored_size below is the size after
      // compression and encryption, which is what gets downloaded.
      p.delta_hash = Multihash::of(*delta);
      p.delta_size = delta->size();
      p.compression = o.delta_compression;
      const auto stored = o.delta_compression.kind == quarn::Compression::Kind::xz
                              ? xz_compress(*delta)
                              : zstd_compress(*delta, o.zstd_level);
      auto object = quarn::encrypt_object(
          quarn::derive_object_key(patch_key, p.delta_hash.digest()), p.delta_hash, stored);
      if (!object) return std::unexpected(object.error().message());
      p.stored_size = object->size();
      const fs::path where = o.out / quarn::format_delta_path(o.depot_id, p.delta_hash).substr(1);
      if (auto w = write_object(where, *object); !w) return std::unexpected(w.error());
      ++r.delta_objects;
      pm.patches.push_back(std::move(p));
    }
    const auto patch_plain = encode_patch_manifest(pm);
    r.patch_hash = Multihash::of(patch_plain);
    // The patch manifest is sealed with the patch key itself, whereas each delta has its own key
    // derived from that one and the delta's hash.
    auto patch_sealed =
        quarn::encrypt_object(quarn::derive_patch_kek(o.kek), *r.patch_hash, patch_plain);
    if (!patch_sealed) return std::unexpected(patch_sealed.error().message());
    patch_rel = fmt::format("manifests/{}/{}.patch", o.depot_id, r.patch_hash->text());
    if (auto w = write_object(o.out / patch_rel, *patch_sealed); !w)
      return std::unexpected(w.error());
    r.patch = std::move(pm);
  }

  json::Value doc = json::Value::object();
  doc.set("game_id", o.game_id);
  doc.set("branch", o.branch);
  doc.set("version", o.version);
  doc.set("timestamp", o.timestamp);
  if (!o.launch.empty())
    doc.set("config", quarn::json_fields::game_config_to_json(quarn::GameConfig{o.launch}));
  json::Value& depots = doc.set("depots", json::Value::array());
  // Filled through references into doc, so what is set on d ends up in the document.
  json::Value& d = depots.push(json::Value::object());
  d.set("depot_id", o.depot_id);
  d.set("manifest_hash", r.manifest_hash.text());
  // The key stands here unencrypted: a reader of version.json derives the manifest, chunk and
  // patch keys from it.
  d.set("kek", quarn::base64url_encode(o.kek));
  d.set("manifest_url", o.base_url + "/" + manifest_rel);
  if (r.patch_hash) {
    d.set("patch_hash", r.patch_hash->text());
    d.set("patch_url", o.base_url + "/" + patch_rel);
  }
  if (o.platform) d.set("platform", quarn::platform_name(*o.platform));
  // Install size sums the plain file sizes, repeated content included; download size sums the
  // stored objects, each distinct chunk once.
  d.set("install_size_bytes", install_size);
  d.set("download_size_bytes", download_size);
  doc.set("block_endpoint", o.base_url);
  doc.set("prerequisites", json::Value::array());
  r.version_manifest = o.out / "version.json";
  // Unlike the objects, this file has a fixed name and is replaced by each build. Written last, it
  // leaves the previous version in place when a step above fails.
  if (auto w = orvane::platform::fs::write_file_atomic(r.version_manifest, json::to_pretty(doc));
      !w) {
    return std::unexpected(fmt::format("write version manifest: {}", w.error().cause));
  }
  return r;
}

}  // namespace depot_builder
