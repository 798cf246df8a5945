/*
 * Checks that read_bounded returns a file's whole content up to a cap and otherwise an error with
 * its kind, OS error and size. The first test runs a table of cases, each making its own file,
 * folder or pipe and then reading that path. The second reads a kernel file, whose stated size
 * says nothing about its content.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cerrno>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/fs/bounded_read.hpp"
#include "support/temp_dir.hpp"

namespace fs = orvane::platform::fs;
using Kind = fs::BoundedReadError::Kind;
using orvane::testing::TempDir;
using orvane::testing::write_file;

TEST(BoundedRead, ReadsWithinTheCapAndRefusesTheRestByItsSize) {
  constexpr std::uint64_t kCap = 1000;
  // With `text` set the read must succeed and the last three fields are not looked at; without it
  // all three are compared with the error. `size` stays 0 except where the refusal is for size.
  struct Case {
    std::string name;
    std::function<void(const std::filesystem::path&)> make;
    std::optional<std::string> text;  // what is read, or none for a refusal
    Kind kind = Kind::os;
    int os_error = 0;
    std::uint64_t size = 0;
  };
  const std::vector<Case> cases = {
      {"empty", [](const auto& p) { write_file(p, ""); }, ""},
      {"exactly the cap", [](const auto& p) { write_file(p, std::string(kCap, 'a')); },
       std::string(kCap, 'a')},
      {"one byte over", [](const auto& p) { write_file(p, std::string(kCap + 1, 'a')); },
       std::nullopt, Kind::too_large, 0, kCap + 1},
      // Sparse: refused by its size, so nothing of it is held.
      {"64 GiB",
       [](const auto& p) {
         write_file(p, "");
         // Extends the empty file to 64 * 2^30 bytes without writing any data.
         std::filesystem::resize_file(p, std::uint64_t{64} << 30);
       },
       std::nullopt, Kind::too_large, 0, std::uint64_t{64} << 30},
      {"missing", [](const auto&) {}, std::nullopt, Kind::os, ENOENT},
      {"a folder", [](const auto& p) { std::filesystem::create_directory(p); }, std::nullopt,
       Kind::not_regular, EISDIR},
      // No writer ever comes: the read must not wait for one.
      {"a named pipe", [](const auto& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0); }, std::nullopt,
       Kind::not_regular, EINVAL},
  };
  TempDir dir;
  int n = 0;
  for (const auto& c : cases) {
    // A new name for each case (file0, file1 and so on), so that the \"missing\" case, which makes
    // nothing, finds no leftover.
    const auto path = dir / ("file" + std::to_string(n++));
    c.make(path);
    const auto got = fs::read_bounded(path, kCap);
    if (c.text) {
      ASSERT_TRUE(got) << c.name;
      EXPECT_EQ(*got, *c.text) << c.name;
      continue;
    }
    ASSERT_FALSE(got) << c.name;
    EXPECT_EQ(got.error().kind, c.kind) << c.name;
    EXPECT_EQ(got.error().os_error, c.os_error) << c.name;
    EXPECT_EQ(got.error().size, c.size) << c.name;
  }
}

TEST(BoundedRead, FilesThatStateNoSizeAreReadToTheirEndWithinTheCap) {
  // The kernel's files state a size of 0 and are read as they come.
  const auto status = fs::read_bounded("/proc/self/status", 1 << 20);
  ASSERT_TRUE(status);
  EXPECT_NE(status->find("Pid:"), std::string::npos);
  // The stated size cannot refuse this file, so the one byte read past the cap is what shows that
  // it goes on.
  const auto capped = fs::read_bounded("/proc/self/status", 16);
  ASSERT_FALSE(capped);
  EXPECT_EQ(capped.error().kind, Kind::too_large);
  EXPECT_EQ(capped.error().size, 17u) << "no more than the cap and one byte is read";
}
