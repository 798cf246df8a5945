#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

namespace quarn {

// How long a claim is held. A brief one (an update check rewriting the state file) ends on its
// own within moments, so another claimant waits for it rather than being refused.
enum class ClaimSpan { lasting, brief };

// A hold on one install directory for one operation. While it lives, no other operation can
// claim that directory, a folder inside it, or a folder that holds it, by path or by identity
// (folder_within): an install and an update
// check would both rewrite ".ovsync", an uninstall or relocation would pull the folder from
// under a running install, and two installs of one game would write the same part files.
// Released when dropped.
class InstallDirClaim {
 public:
  InstallDirClaim() = default;
  InstallDirClaim(InstallDirClaim&& other) noexcept;
  InstallDirClaim& operator=(InstallDirClaim&& other) noexcept;
  InstallDirClaim(const InstallDirClaim&) = delete;
  InstallDirClaim& operator=(const InstallDirClaim&) = delete;
  ~InstallDirClaim();

  bool held() const { return id_ != 0; }
  void release();

 private:
  friend std::expected<InstallDirClaim, std::string> claim_install_dir(
      const std::filesystem::path& dir, std::string_view operation, ClaimSpan span);
  explicit InstallDirClaim(std::uint64_t id) : id_(id) {}
  std::uint64_t id_ = 0;
};

// Claims `dir` for `operation`, a phrase such as "an install", "an update check", "an
// uninstall" or "a relocation". Waits while only brief claims overlap it; refused while a
// lasting claim overlaps it, with the text "{Other operation} is already in progress in {dir}.
// Wait for it to finish, then try again."
std::expected<InstallDirClaim, std::string> claim_install_dir(const std::filesystem::path& dir,
                                                              std::string_view operation,
                                                              ClaimSpan span = ClaimSpan::lasting);

// The form claims compare: absolute, symbolic links of the existing part resolved, no "." or
// ".." and no trailing "/".
std::filesystem::path claim_key(const std::filesystem::path& dir);

// Whether `inner` is `outer` or lies inside it, component by component (compare claim keys).
bool folder_holds(const std::filesystem::path& outer, const std::filesystem::path& inner);

// Whether the folder `inner` is the folder `outer` or lies inside it, by path (their claim keys)
// or by identity: `outer` is the same folder on the same device as `inner` or one of its
// parents, as when one is a bind mount of the other.
bool folder_within(const std::filesystem::path& outer, const std::filesystem::path& inner);

}  // namespace quarn
