// The access state on its own: request ids, joining, the limit of prompts, leaving, and the
// texts of a request.
#include <gtest/gtest.h>

#include "orvane-ipc/access/access_request.hpp"
#include "orvane-ipc/access/peer_access.hpp"
#include "platform/json/serialize.hpp"

namespace {

using namespace orvane::ipc;

// The pid and start time together tell processes apart, so tests vary `start` to play a pid that
// was used again. The signature and the command-line project stay at their defaults unless a test
// sets them.
PeerProcess process(std::int32_t pid, std::uint64_t start = 1) {
  PeerProcess p;
  p.pid = pid;
  p.start_time = start;
  p.image_name = "Unity";
  return p;
}

TEST(AccessRequest, PurposeIsCutToTwoHundredCharactersNeverSplittingOne) {
  struct Case {
    std::string in;
    std::string out;
  };
  const std::string e_acute = "\xC3\xA9";  // two bytes
  // The limit counts characters, not bytes. In the second case 199 letters and one two-byte
  // character are 200 characters in 201 bytes, so only the "b" goes; in the third, 200 two-byte
  // characters stay, which is 400 bytes.
  const Case cases[] = {
      {std::string(250, 'a'), std::string(200, 'a')},
      {std::string(199, 'a') + e_acute + "b", std::string(199, 'a') + e_acute},
      {[&] {
         std::string s;
         for (int i = 0; i < 210; ++i) s += e_acute;
         return s;
       }(),
       [&] {
         std::string s;
         for (int i = 0; i < 200; ++i) s += e_acute;
         return s;
       }()},
      {"short", "short"},
  };
  for (const auto& c : cases) EXPECT_EQ(cut_to_characters(c.in, kPurposeLimit), c.out);

  RequestAccessParams params{std::string(250, 'p'), ClientInfo{"pellix-sdk", "3.1"},
                             ProjectInfo{"/p", std::nullopt}};
  PeerProcess verified = process(5);
  verified.project_path_from_command_line = "/p";
  verified.signature = {SignatureVerdict::State::verified, "Unity Technologies"};
  // The same parameters give both answers, so the difference comes from the process: one has a
  // verified signature and a project on its command line, the other has neither.
  EXPECT_TRUE(build_access_request(1, verified, params, 9).can_always_allow);
  EXPECT_FALSE(build_access_request(1, process(5), params, 9).can_always_allow);
  const auto json =
      orvane::platform::json::to_compact(to_json(build_access_request(3, process(5), {}, 9)));
  // The first 24 characters fix the order of the first two keys. What the identity holds is left
  // open, and the check below takes up again at "purpose" and runs to the closing brace, so it
  // also fixes that absent values are written as null.
  EXPECT_EQ(json.substr(0, 24), R"({"requestId":3,"identity)");
  EXPECT_NE(
      json.find(
          R"("purpose":null,"clientName":null,"clientVersion":null,"projectPathClaimed":null,)"
          R"("projectNameClaimed":null,"canAlwaysAllow":false,"receivedAt":9})"),
      std::string::npos)
      << json;
}

TEST(AccessRequest, DecisionsAreExactWords) {
  EXPECT_EQ(parse_access_decision("once"), AccessDecision::once);
  EXPECT_EQ(parse_access_decision("always"), AccessDecision::always);
  EXPECT_EQ(parse_access_decision("deny"), AccessDecision::deny);
  // Neither letter case nor surrounding space is forgiven, and an empty word is no decision.
  for (const char* bad : {"Once", "ONCE", " once", "", "allow"})
    EXPECT_FALSE(parse_access_decision(bad)) << bad;
}

TEST(PeerAccessState, IdsJoinsLimitAndLeaving) {
  PeerAccess access;
  auto first = access.enter(process(10), {}, 0);
  ASSERT_TRUE(std::holds_alternative<PeerAccess::Created>(first));
  EXPECT_EQ(std::get<PeerAccess::Created>(first).id, 0u);
  // The same process joins its request and takes no id; the same pid started later does not.
  auto joined = access.enter(process(10), {}, 0);
  ASSERT_TRUE(std::holds_alternative<PeerAccess::Joined>(joined));
  EXPECT_EQ(std::get<PeerAccess::Joined>(joined).id, 0u);
  // These two take ids 1 and 2, which brings the pending requests to three.
  for (std::int32_t pid : {11, 12})
    ASSERT_TRUE(std::holds_alternative<PeerAccess::Created>(access.enter(process(pid), {}, 0)));
  auto reused_pid = access.enter(process(10, 2), {}, 0);
  ASSERT_TRUE(std::holds_alternative<PeerAccess::Created>(reused_pid));
  // Id 3 follows directly on 0, 1 and 2, which shows that the join above used none up.
  EXPECT_EQ(std::get<PeerAccess::Created>(reused_pid).id, 3u);
  // Four requests are pending now, so a fifth process is turned away.
  auto fifth = access.enter(process(20), {}, 0);
  ASSERT_TRUE(std::holds_alternative<PeerAccess::TooMany>(fifth));
  EXPECT_EQ(std::get<PeerAccess::TooMany>(fifth).pending, 4u);
  // The limit holds for new requests only; a process that already has one can still join it.
  EXPECT_TRUE(std::holds_alternative<PeerAccess::Joined>(access.enter(process(11), {}, 0)));

  // One of two waiters leaving keeps the request; the last one takes it away, and its slot is
  // closed.
  const auto first_slot = std::get<PeerAccess::Created>(first).slot;
  // leave_pending returns true only when the leaving waiter was the last one. Request 0 has two
  // waiters, the creator and the one that joined, so it takes two calls to remove it.
  EXPECT_FALSE(access.leave_pending(0, std::get<PeerAccess::Joined>(joined).slot));
  EXPECT_TRUE(access.find_pending(0).has_value());
  EXPECT_TRUE(access.leave_pending(0, first_slot));
  EXPECT_FALSE(access.find_pending(0).has_value());
  EXPECT_EQ(first_slot->wait_for(std::chrono::milliseconds(0)).outcome,
            AnswerSlot::Outcome::closed);
  // Pid 20, refused earlier, now finds room. It gets id 4, as the list below shows, so the refusal
  // used up no id.
  EXPECT_TRUE(std::holds_alternative<PeerAccess::Created>(access.enter(process(20), {}, 0)));

  // Pending requests come out by id.
  std::vector<std::uint64_t> ids;
  for (const auto& r : access.pending()) ids.push_back(r.request_id);
  EXPECT_EQ(ids, (std::vector<std::uint64_t>{1, 2, 3, 4}));
}

TEST(PeerAccessState, AnAnswerGivenBeforeTheCloseIsStillReceived) {
  AnswerSlot slot;
  // A wait that times out does not finish the slot, since the answer sent next is still accepted.
  EXPECT_EQ(slot.wait_for(std::chrono::milliseconds(1)).outcome, AnswerSlot::Outcome::timed_out);
  EXPECT_TRUE(slot.send(AccessDecision::always));
  // The first answer stands: a second one is refused and does not replace it.
  EXPECT_FALSE(slot.send(AccessDecision::deny));
  slot.close();
  // With a wait of zero the answer must already be there, and the close in between must not hide
  // it.
  const auto wait = slot.wait_for(std::chrono::milliseconds(0));
  EXPECT_EQ(wait.outcome, AnswerSlot::Outcome::answered);
  EXPECT_EQ(wait.decision, AccessDecision::always);
}

TEST(PeerAccessState, GrantsListByTimeAndGoWithTheirProcessOrTheAccount) {
  PeerAccess access;
  // The grants are stored with the later time first (200, then 100), so the order 2, 1 below can
  // only come from sorting by time and not from the order of storing.
  access.store_grant({process(1), std::nullopt, std::nullopt, std::nullopt, 200, false});
  access.store_grant({process(2), std::nullopt, std::nullopt, std::nullopt, 100, true});
  std::vector<std::int32_t> pids;
  for (const auto& g : access.grants()) pids.push_back(g.identity.pid);
  EXPECT_EQ(pids, (std::vector<std::int32_t>{2, 1}));
  // The predicate says which processes still live. Only pid 1 does, so the grant of pid 2 goes.
  access.prune([](ProcessKey k) { return k.pid == 1; });
  // The key is the pid and the start time, which process() sets to 1 by default.
  EXPECT_FALSE(access.has_grant({2, 1}));
  EXPECT_TRUE(access.has_grant({1, 1}));
  access.clear_grants();
  EXPECT_TRUE(access.grants().empty());
}

}  // namespace
