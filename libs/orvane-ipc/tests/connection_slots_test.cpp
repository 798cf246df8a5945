// Which connection the channel closes to give a newcomer a place, and when it turns one away.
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
using Outcome = ipc::ConnectionSlots::Outcome;

// Eight places, two of them reserved, three for one program at most.
constexpr ipc::ConnectionSlots::Limits kLimits{8, 2, 3, 2};

// One placed connection: of program `program`, quiet for `idle`.
struct Conn {
  // The table below fills these fields by position, as in {1, 900s, true} for a granted
  // connection, so their order must not change.
  int program = 0;
  std::chrono::seconds idle{};
  bool granted = false;
  bool launched = false;  // a program the launcher started
  bool busy = false;      // its reader is handling a request
  bool leaving = false;   // dropped already, its parts still letting go
  int tree = 0;           // its process tree, when not the program's one
};

// The flags stand in the other order than in Conn: {9, true} is a newcomer the launcher started,
// and {9, false, true} a granted one.
struct Who {
  int program = 0;
  bool launched = false;
  bool granted = false;
  int tree = 0;
};

struct Case {
  const char* name;
  std::vector<Conn> conns;
  Who newcomer;
  Outcome outcome;
  // The index counts within `conns`, which is also the order in which the connections arrive.
  int closed;  // the index of the connection closed, -1 for none
};

// Only the middle part varies, so two connections have equal keys exactly when their program
// numbers are equal.
ipc::ProgramKey key(int program) {
  return {1, static_cast<std::uint64_t>(program), 1000};
}

ipc::ConnectionSlots::Newcomer newcomer(int program, int tree, bool launched, bool granted) {
  // Without a tree of its own a connection is rooted at its program number, so connections of one
  // program share a tree. With one, copies keep the same program key under different roots, which
  // is what the cases about copies rely on.
  const int root = tree != 0 ? tree : program;
  return {key(program), {root, 1000u + static_cast<std::uint64_t>(root)}, launched, granted};
}

// Each case fills a fresh ConnectionSlots with its connections, lets one newcomer ask for a place
// and checks the outcome, which connection was told to close and how many places are taken
// afterwards. The setup itself must neither be refused nor close anything, so a case has to list
// its connections in an order in which each of them finds a place.
TEST(ConnectionSlots, WhichConnectionMakesRoom) {
  // Two of the eight places are reserved, so six ordinary connections leave a plain newcomer none.
  // In the second case program 1 holds three, all busy, and gives up index 1, quiet for 2s,
  // although programs 2 and 3 have far quieter ones. In the third, index 1 goes at 0s because it
  // is the only one of the three with nothing under way. A holder of two gives way to a program
  // with none, but a holder of three does not give way to one with two, as the places would only
  // change sides.
  const Case cases[] = {
      {"a free place: nobody is closed", {{1, 40s}, {1, 50s}, {2, 45s}}, {3}, Outcome::placed, -1},
      {"the others' places taken: from the program that holds the most, however busy",
       {{1, 1s, false, false, true},
        {1, 2s, false, false, true},
        {1, 0s, false, false, true},
        {2, 100s},
        {2, 200s},
        {3, 300s}},
       {4},
       Outcome::placed,
       1},
      {"of that program, one with nothing under way first",
       {{1, 1s, false, false, true},
        {1, 0s},
        {1, 2s, false, false, true},
        {2, 100s},
        {2, 200s},
        {3, 300s}},
       {4},
       Outcome::placed,
       1},
      {"a newcomer its own program's limit turns away closes nothing",
       {{1, 40s}, {1, 50s}, {1, 45s}, {2, 400s}, {2, 500s}, {3, 600s}},
       {1},
       Outcome::over_program_limit,
       -1},
      {"equal shares: a program does not take from one that holds as many",
       {{1, 40s}, {1, 50s}, {2, 45s}, {2, 400s}, {3, 500s}, {3, 600s}},
       {1},
       Outcome::no_place,
       -1},
      {"nor from one that holds only one more",
       {{1, 40s}, {1, 50s}, {1, 60s}, {2, 45s}, {2, 400s}, {3, 600s}},
       {2},
       Outcome::no_place,
       -1},
      {"a new program takes from one that holds two, the quietest of equals first",
       {{1, 40s}, {1, 50s}, {2, 45s}, {2, 400s}, {3, 500s}, {3, 60s}},
       {4},
       Outcome::placed,
       4},
      {"a launched game finds a reserved place",
       {{1, 40s}, {1, 50s}, {2, 45s}, {2, 400s}, {3, 500s}, {3, 60s}},
       {9, true},
       Outcome::placed,
       -1},
      {"and a granted program",
       {{1, 40s}, {1, 50s}, {2, 45s}, {2, 400s}, {3, 500s}, {3, 60s}},
       {9, false, true},
       Outcome::placed,
       -1},
      {"every place taken: a launched game takes from the program that holds the most",
       {{1, 1s, false, false, true},
        {1, 2s},
        {1, 3s},
        {2, 400s},
        {2, 500s},
        {3, 600s},
        {7, 900s, true},
        {8, 900s, false, true}},
       {9, true},
       Outcome::placed,
       2},
      {"a program's granted place neither goes nor counts in its share",
       {{1, 900s, true}, {1, 40s}, {1, 50s}, {2, 45s}, {2, 400s}, {3, 600s}, {4, 700s}},
       {5},
       Outcome::placed,
       4},
      {"granted, started by the launcher or leaving: none may go",
       {{1, 900s, true},
        {2, 900s, true},
        {3, 900s, false, true},
        {3, 900s, false, true},
        {4, 900s, false, false, false, true},
        {4, 900s, false, false, false, true},
        {5, 900s, true},
        {6, 900s, true}},
       {9, true},
       Outcome::no_place,
       -1},
      // Copies of one executable whose parents are gone: each a process tree of its own.
      {"copies of one program that left their parents count as one",
       {{.program = 1, .idle = 40s, .tree = 11},
        {.program = 1, .idle = 50s, .tree = 12},
        {.program = 1, .idle = 45s, .tree = 13}},
       {.program = 1, .tree = 14},
       Outcome::over_program_limit,
       -1},
      {"a granted copy of it still finds a place",
       {{.program = 1, .idle = 40s, .tree = 11},
        {.program = 1, .idle = 50s, .tree = 12},
        {.program = 1, .idle = 45s, .tree = 13}},
       {.program = 1, .granted = true, .tree = 14},
       Outcome::placed,
       -1},
      {"another program takes a place from the copies, which hold the most",
       {{.program = 1, .idle = 40s, .tree = 11},
        {.program = 1, .idle = 50s, .tree = 12},
        {.program = 1, .idle = 45s, .tree = 13},
        {2, 400s},
        {2, 500s},
        {3, 600s}},
       {4},
       Outcome::placed,
       1},
      {"the granted places of a program leave its other copies their own",
       {{.program = 1, .idle = 900s, .granted = true, .tree = 11},
        {.program = 1, .idle = 900s, .granted = true, .tree = 12},
        {.program = 1, .idle = 900s, .granted = true, .tree = 13},
        {.program = 1, .idle = 40s, .tree = 14},
        {.program = 1, .idle = 50s, .tree = 15}},
       {.program = 1, .tree = 16},
       Outcome::placed,
       -1},
  };
  // Taken once for all cases, so the differences between idle times are exactly those in the
  // table.
  const auto now = Clock::now();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ipc::ConnectionSlots slots(kLimits);
    std::vector<std::shared_ptr<ipc::ConnectionSlots::Ticket>> tickets;
    std::vector<std::shared_ptr<ipc::ChannelClient>> clients;
    int closed = -1;
    // Counted apart from the index, so that closing two connections is noticed even if the last
    // one is the expected one.
    int closings = 0;
    // Takes a ticket for a connection whose last input lies `idle` in the past. A busy one is
    // marked as not waiting for input, and the last function says that no unread bytes are there.
    // Closing only records the index, so the ticket stays in the vector.
    auto arrive = [&](std::size_t i, std::chrono::seconds idle, bool busy) {
      auto activity = std::make_shared<ipc::ReadActivity>();
      activity->last_input = (now - idle).time_since_epoch().count();
      activity->waiting = !busy;
      tickets.push_back(slots.take({activity,
                                    [&closed, &closings, i] {
                                      closed = static_cast<int>(i);
                                      ++closings;
                                    },
                                    [] { return false; }}));
    };
    for (std::size_t i = 0; i < c.conns.size(); ++i) {
      const Conn& conn = c.conns[i];
      arrive(i, conn.idle, conn.busy);
      // The order is that of a real arrival here: a ticket first, then the place, then the client
      // attached to it.
      ASSERT_EQ(slots
                    .place(*tickets.back(),
                           newcomer(conn.program, conn.tree, conn.launched, conn.granted))
                    .outcome,
                Outcome::placed)
          << i;
      auto process = std::make_shared<ipc::PeerProcess>();
      process->pid = conn.program;
      // The client is named after its program, and that name is what `placing.closed` is compared
      // with below. Connections of one program share it, so only the index tells which of them was
      // closed.
      auto client = std::make_shared<ipc::ChannelClient>(
          i, "program-" + std::to_string(conn.program), ipc::PeerPart{process, [] {}},
          std::make_shared<ipc::FrameQueue>(), std::make_shared<ipc::WriteProgress>());
      // Marked only after it was placed, so a leaving connection still takes up its place when the
      // newcomer comes.
      if (conn.leaving) client->mark_ended();
      tickets.back()->attach(client);
      // Keeps the clients alive until the case ends, whatever the ticket itself holds on to.
      clients.push_back(std::move(client));
    }
    // A closing during the setup would shift what the case is meant to show, so the case stops
    // here.
    ASSERT_EQ(closings, 0);
    // The newcomer has just sent something and is busy, and it has no client attached while it
    // asks for its place.
    arrive(c.conns.size(), 0s, true);
    const auto placing = slots.place(
        *tickets.back(),
        newcomer(c.newcomer.program, c.newcomer.tree, c.newcomer.launched, c.newcomer.granted));
    EXPECT_EQ(placing.outcome, c.outcome);
    EXPECT_EQ(closed, c.closed);
    EXPECT_EQ(closings, c.closed < 0 ? 0 : 1);
    // The closed program's name is given exactly when a connection was closed.
    EXPECT_EQ(placing.closed.has_value(), c.closed >= 0);
    if (placing.closed) {
      EXPECT_EQ(*placing.closed,
                "program-" + std::to_string(c.conns[static_cast<std::size_t>(c.closed)].program));
    }
    // The closed connection stops counting at once, although its ticket is still held here. In the
    // second case that is 6 + 1 - 1 = 6.
    EXPECT_EQ(slots.placed(),
              c.conns.size() + (c.outcome == Outcome::placed ? 1 : 0) - (c.closed >= 0 ? 1 : 0));
  }
}

// The connections here only take a ticket and are never placed, so this is about room among
// arrivals and not about the places of the test above.
TEST(ConnectionSlots, AnArrivalThatSentNothingMakesRoomForANewcomer) {
  struct Arrival {
    std::chrono::seconds quiet;
    bool busy = false;    // its opening request is being looked into
    bool unread = false;  // bytes wait that its reader has not taken yet
  };
  struct Row {
    const char* name;
    std::vector<Arrival> arrivals;
    bool room;
    // One arrival leaves room and two do not. In the second row the one quiet for 30s goes before
    // the one quiet for 10s. In the third both have been quiet for long, but one is busy and the
    // other has unread bytes, so neither may be closed.
    int closed;
  } const rows[] = {
      {"room to spare", {{10s}}, true, -1},
      {"the one that sent something last the longest ago", {{10s}, {30s}}, true, 1},
      {"one being looked into or with a request unread stays",
       {{30s, true}, {40s, false, true}},
       false,
       -1},
  };
  const auto now = Clock::now();
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    ipc::ConnectionSlots slots(kLimits);
    std::vector<std::shared_ptr<ipc::ConnectionSlots::Ticket>> tickets;
    int closed = -1;
    for (std::size_t i = 0; i < row.arrivals.size(); ++i) {
      auto activity = std::make_shared<ipc::ReadActivity>();
      activity->last_input = (now - row.arrivals[i].quiet).time_since_epoch().count();
      activity->waiting = !row.arrivals[i].busy;
      const bool unread = row.arrivals[i].unread;
      // Closing resets the arrival's own ticket, which is how it lets go. The function reaches
      // into the vector by index, so it must not run before take has returned and the ticket is
      // stored; here closings come only from the call after the loop.
      tickets.push_back(slots.take({activity,
                                    [&closed, &tickets, i] {
                                      closed = static_cast<int>(i);
                                      tickets[i].reset();
                                    },
                                    [unread] { return unread; }}));
    }
    // A closed arrival lets go at once here; none closed, the wait ends at its deadline.
    const auto made = slots.make_arrival_room(Clock::now() + 100ms);
    // Room and a closing are checked apart, since the first row has room without closing anyone.
    EXPECT_EQ(made.room, row.room);
    EXPECT_EQ(made.closed_one, row.closed >= 0);
    EXPECT_EQ(closed, row.closed);
  }
}

}  // namespace
