/*
 * Keeps a process-wide table of claimed folders, so that two operations do not hold overlapping
 * folders at once. claim_install_dir() works out the folder's key and identities, then checks them
 * against the table under its mutex: a lasting claim there refuses the newcomer, a brief one makes
 * it wait. The returned InstallDirClaim carries the entry's id, and releasing it removes the entry
 * and wakes the waiters.
 */
#include "quarn-core/install/install_dir_claims.hpp"

#include <algorithm>
#include <condition_variable>
#include <map>
#include <mutex>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "platform/log/log.hpp"
#include "quarn-core/install/folder_identity.hpp"

namespace quarn {

namespace fs = std::filesystem;
namespace log = orvane::platform::log;

namespace {

constexpr std::string_view kLog = "quarn::install";

struct Held {
  fs::path key;
  std::string operation;
  ClaimSpan span;
  // The folder's identity and those of its parents, as they were when it was claimed.
  std::vector<FolderIdentity> chain;
  bool exists = false;  // chain[0] is the folder's own
};

struct Claims {
  std::mutex mutex;
  // Told whenever a claim ends, for claimants waiting on a brief one.
  std::condition_variable released;
  // Starts at 1 because an id of 0 marks a claim object that holds nothing.
  std::uint64_t next_id = 1;
  std::map<std::uint64_t, Held> held;
};

Claims& claims() {
  static Claims c;
  return c;
}

bool contains(const std::vector<FolderIdentity>& chain, const FolderIdentity& id) {
  return std::find(chain.begin(), chain.end(), id) != chain.end();
}

// One holds the other, by path or by identity.
bool overlaps(const Held& a, const Held& b) {
  if (folder_holds(a.key, b.key) || folder_holds(b.key, a.key)) return true;
  // Without `exists`, two missing folders `/g/a` and `/g/b` would both have `/g` at the front of
  // their chains and seem to overlap.
  return (a.exists && contains(b.chain, a.chain.front())) ||
         (b.exists && contains(a.chain, b.chain.front()));
}

std::string capitalised(std::string_view phrase) {
  std::string s(phrase);
  if (!s.empty() && s[0] >= 'a' && s[0] <= 'z') s[0] = static_cast<char>(s[0] - 'a' + 'A');
  return s;
}

}  // namespace

bool folder_holds(const fs::path& outer, const fs::path& inner) {
  return orvane::platform::fs::folder_holds(outer, inner);
}

bool folder_within(const fs::path& outer, const fs::path& inner) {
  if (folder_holds(claim_key(outer), claim_key(inner))) return true;
  // Identity finds what the keys can miss, such as one folder reached through two mounts; an
  // `outer` that does not exist is judged by path alone.
  const auto id = folder_identity(outer);
  return id && contains(identity_chain(inner), *id);
}

fs::path claim_key(const fs::path& dir) {
  return orvane::platform::fs::folder_key(dir);
}

std::expected<InstallDirClaim, std::string> claim_install_dir(const fs::path& dir,
                                                              std::string_view operation,
                                                              ClaimSpan span) {
  // The disk is read before the mutex is taken, so a slow file system does not hold up other
  // claimants.
  Held mine{claim_key(dir), std::string(operation), span, identity_chain(dir), false};
  mine.exists = folder_identity(mine.key).has_value();
  Claims& c = claims();
  std::unique_lock lock(c.mutex);
  for (bool told = false;;) {
    // Each round scans the whole table again, since it may have changed during the wait: a lasting
    // claim made meanwhile still refuses this one.
    const Held* brief = nullptr;
    for (const auto& [id, other] : c.held) {
      if (!overlaps(mine, other)) continue;
      if (other.span == ClaimSpan::lasting) {
        return std::unexpected(
            fmt::format("{} is already in progress in {}. Wait for it to finish, then try again.",
                        capitalised(other.operation), other.key.string()));
      }
      brief = &other;
    }
    if (brief == nullptr) break;
    if (!told) {
      log::debug(kLog, "install folder claim: waiting for a brief one to end",
                 {{"operation", std::string(operation)},
                  {"holder", brief->operation},
                  {"dir", brief->key.string()}});
      told = true;
    }
    c.released.wait(lock);
  }
  const std::uint64_t id = c.next_id++;
  c.held.emplace(id, std::move(mine));
  return InstallDirClaim(id);
}

InstallDirClaim::InstallDirClaim(InstallDirClaim&& other) noexcept
    : id_(std::exchange(other.id_, 0)) {}

InstallDirClaim& InstallDirClaim::operator=(InstallDirClaim&& other) noexcept {
  // A move onto itself would otherwise release the claim it has to keep.
  if (this != &other) {
    release();
    id_ = std::exchange(other.id_, 0);
  }
  return *this;
}

InstallDirClaim::~InstallDirClaim() {
  release();
}

void InstallDirClaim::release() {
  if (id_ == 0) return;
  Claims& c = claims();
  {
    std::lock_guard lock(c.mutex);
    c.held.erase(id_);
  }
  id_ = 0;
  // All are woken, as the waiters may be after different folders.
  c.released.notify_all();
}

}  // namespace quarn
