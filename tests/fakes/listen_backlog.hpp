#pragma once

namespace orvane::testing {

// Debian's httplib is a shared library that listens with a backlog of 5: a client's first wave
// of connections would overflow it and wait a second for SYN retransmits. Listening again on the
// same socket raises the backlog.
void widen_listen_backlog(int port);

}  // namespace orvane::testing
