/*
 * Answers false for every peer, so attach_taken follows its ungranted path.
 */
#include "ipc/try_auto_grant.hpp"

namespace orvane::ipc {

bool try_auto_grant(AppState&, const PeerProcess&) {
  return false;
}

}  // namespace orvane::ipc
