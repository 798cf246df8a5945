// Which connection the channel closes to make room for a newcomer once every place is taken.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "orvane-ipc/channel/channel_client.hpp"
#include "orvane-ipc/channel/line_reader.hpp"
#include "orvane-ipc/endpoint/connection_slots.hpp"

namespace {

namespace ipc = orvane::ipc;
using namespace std::chrono_literals;
using Clock = ipc::ConnectionSlots::Clock;

// One connection in its slot: of program `pid` (0: not attached yet), quiet for `idle`.
struct Conn {
  std::int32_t pid = 0;
  std::chrono::seconds idle{};
  bool granted = false;
  bool launched = false;  // a program the launcher started
  bool busy = false;      // its reader is handling a request
};

struct Case {
  const char* name;
  std::vector<Conn> conns;
  int closed;  // the index of the connection closed, -1 for none
};

TEST(ConnectionSlots, WhichConnectionMakesRoom) {
  const Case cases[] = {
      {"the quietest of one program's", {{1, 40s}, {1, 50s}, {1, 45s}}, 1},
      {"none quiet for long enough", {{1, 29s}, {2, 10s}, {0, 5s}}, -1},
      {"granted, started by the launcher or busy: none may go",
       {{1, 100s, true}, {2, 100s, false, true}, {3, 100s, false, false, true}},
       -1},
      {"the program that holds the most places first",
       {{1, 300s}, {2, 40s}, {2, 45s}, {2, 31s}},
       2},
      {"places that may not go still count",
       {{1, 300s}, {2, 40s}, {2, 300s, false, false, true}},
       1},
      {"a program the launcher started keeps its places, however many",
       {{1, 300s, false, true}, {1, 300s, false, true}, {1, 300s, false, true}, {2, 40s}},
       3},
      {"connections not attached yet count as one program", {{1, 300s}, {0, 35s}, {0, 40s}}, 2},
      {"equal places: the quietest", {{1, 50s}, {2, 60s}, {3, 55s}}, 1},
  };
  const auto now = Clock::now();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ipc::ConnectionSlots slots(16);
    std::vector<std::shared_ptr<ipc::ConnectionSlots::Ticket>> tickets;
    std::vector<std::shared_ptr<ipc::ChannelClient>> clients;
    int closed = -1;
    int closings = 0;
    for (std::size_t i = 0; i < c.conns.size(); ++i) {
      const Conn& conn = c.conns[i];
      auto activity = std::make_shared<ipc::ReadActivity>();
      activity->last_input = (now - conn.idle).time_since_epoch().count();
      activity->waiting = !conn.busy;
      tickets.push_back(slots.take({activity,
                                    [&closed, &closings, i] {
                                      closed = static_cast<int>(i);
                                      ++closings;
                                    },
                                    [] { return false; }}));
      if (conn.pid == 0) continue;
      auto process = std::make_shared<ipc::PeerProcess>();
      process->pid = conn.pid;
      process->start_time = 1000u + static_cast<std::uint64_t>(conn.pid);
      auto client = std::make_shared<ipc::ChannelClient>(
          i, "program-" + std::to_string(conn.pid), ipc::PeerPart{process, [] {}},
          std::make_shared<ipc::FrameQueue>(), std::make_shared<ipc::WriteProgress>());
      client->granted = conn.granted;
      tickets.back()->attach(client, conn.launched);
      clients.push_back(std::move(client));
    }
    const auto label = slots.close_idlest(30s, now);
    EXPECT_EQ(closed, c.closed);
    EXPECT_EQ(closings, c.closed < 0 ? 0 : 1);
    EXPECT_EQ(label.has_value(), c.closed >= 0);
    if (label && c.conns[static_cast<std::size_t>(c.closed)].pid != 0) {
      EXPECT_EQ(*label,
                "program-" + std::to_string(c.conns[static_cast<std::size_t>(c.closed)].pid));
    }
  }
}

}  // namespace
