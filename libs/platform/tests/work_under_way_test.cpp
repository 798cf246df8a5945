/*
 * Checks the JSON record of file operations in progress by writing a list of entries to text,
 * looking at the text, and reading it back. The second test feeds the reader texts it must refuse
 * and matches part of each error. Both work on strings in memory, so no record file is involved.
 */
#include <gtest/gtest.h>

#include <string>

#include "platform/fs/work_under_way.hpp"

namespace pfs = orvane::platform::fs;
using pfs::WorkUnderWay;

namespace {

// Each operation's record reads back as it was written, an aside, the folders a change made and
// the identity of what waits aside only where there are some.
TEST(WorkUnderWay, ARecordReadsBackAsWritten) {
  using Op = WorkUnderWay::Operation;
  // The values follow the member order: operation, subject, from, to, aside, stage, folders made
  // and, last, the optional identity of the aside. A member moved in the type would silently shift
  // the strings here.
  const std::vector<WorkUnderWay> entries{
      {Op::update, "game.one", "1.0", "1.1", {}, WorkUnderWay::Stage::begun, {}},
      {Op::repair, "game.one", "1.1", "1.1", {}, WorkUnderWay::Stage::begun, {}},
      {Op::roll_back, "game.two", "2.0", "1.9", {}, WorkUnderWay::Stage::begun, {}},
      {Op::move, "game.two", "/games/a", "/games/b", {}, WorkUnderWay::Stage::placed, {}},
      {Op::move,
       "game.three",
       "/games/c",
       "/new/OrvaneLibrary/game.three",
       {},
       WorkUnderWay::Stage::begun,
       {{"/new/OrvaneLibrary", {7, 9001}}, {"/new", {7, 9000}}}},
      {Op::package_change,
       "com.acme.a",
       "1.0.0",
       "",
       "old-com.acme.a-12",
       WorkUnderWay::Stage::begun,
       {}},
      {Op::repair,
       "/projects/P",
       "Packages/com.acme.a",
       "Packages/com.acme.a",
       "repair-com.acme.a",
       WorkUnderWay::Stage::begun,
       {},
       pfs::FolderIdentity{7, 4242}},
  };
  const std::string text = pfs::work_record_text(entries);
  EXPECT_NE(text.find(R"("operation": "roll-back")"), std::string::npos) << text;
  EXPECT_NE(text.find(R"("operation": "package change")"), std::string::npos) << text;
  EXPECT_EQ(text.find(R"("aside": "")"), std::string::npos) << text;
  // The first and last occurrence being the same means the key appears at most once. The inode
  // checks that follow prove it is there at all, so one entry writes it and the others leave it
  // out.
  EXPECT_EQ(text.find(R"("made")"), text.rfind(R"("made")")) << text;
  EXPECT_NE(text.find(R"("inode": 9001)"), std::string::npos) << text;
  EXPECT_EQ(text.find(R"("asideIdentity")"), text.rfind(R"("asideIdentity")")) << text;
  EXPECT_NE(text.find(R"("inode": 4242)"), std::string::npos) << text;
  auto read = pfs::read_work_record_text(text);
  ASSERT_TRUE(read) << read.error().text();
  EXPECT_EQ(*read, entries);
}

TEST(WorkUnderWay, WhatIsNoRecordIsRefused) {
  const std::string entry =
      R"({"operation": "move", "subject": "a", "from": "x", "to": "y", "stage": "begun"})";
  std::string many = R"({"underWay": [)";
  // The loop runs to the limit inclusive, which makes one entry more than the reader accepts.
  for (std::size_t i = 0; i <= pfs::kMaxWorkEntries; ++i) many += (i ? "," : "") + entry;
  many += "]}";
  const struct {
    std::string text;
    std::string error;
  } cases[] = {
      {"{}", "missing field `underWay`"},
      {R"({"underWay": {}})", "invalid type"},
      {R"({"underWay": [{"operation": "copy", "subject": "a", "stage": "begun"}]})",
       "unknown variant `copy`"},
      {R"({"underWay": [{"operation": "move", "stage": "begun"}]})", "missing field `subject`"},
      {R"({"underWay": [{"operation": "move", "subject": "a", "stage": "done"}]})",
       "unknown variant `done`"},
      {R"({"underWay": [{"operation": "move", "subject": "a", "stage": "begun",
          "made": [{"path": "/new", "device": 1}]}]})",
       "missing field `inode`"},
      {R"({"underWay": [{"operation": "repair", "subject": "a", "stage": "begun",
          "asideIdentity": {"device": 1}}]})",
       "missing field `inode`"},
      {many, "more than"},
  };
  for (const auto& c : cases) {
    // The oversized record would flood the trace, so the text is cut to 80 characters.
    SCOPED_TRACE(c.text.substr(0, 80));
    auto read = pfs::read_work_record_text(c.text);
    ASSERT_FALSE(read);
    // Matching a part of the message leaves the reader free to add where in the text the error
    // lies.
    EXPECT_NE(read.error().text().find(c.error), std::string::npos) << read.error().text();
  }
}

}  // namespace
