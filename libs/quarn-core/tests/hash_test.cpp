#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <future>
#include <thread>

#include "platform/hash/blake3.hpp"
#include "quarn-core/hash/hash_existing_file.hpp"
#include "quarn-core/hash/parallel_blake3.hpp"
#include "support/temp_dir.hpp"
#include "support/unprivileged.hpp"
#include "test_helpers.hpp"

namespace quarn {
namespace {

using orvane::platform::hash::Blake3;
using orvane::testing::TempDir;

TEST(ParallelBlake3, EqualsThePlainHashAtEverySize) {
  // Sizes around the threshold, whole and partial chunks and pieces, odd tails.
  const std::size_t MiB = std::size_t{1} << 20;
  const std::size_t sizes[] = {
      0,           1,       1024,        1025,           MiB - 1,     MiB,     MiB + 1,
      2 * MiB - 1, 2 * MiB, 2 * MiB + 1, 3 * MiB + 1023, 5 * MiB + 7, 8 * MiB, 17 * MiB + 12345};
  const auto data = test::pattern(17 * MiB + 12345, 9);
  for (std::size_t n : sizes) {
    const auto bytes = std::span(data).first(n);
    const Digest expected = Blake3::hash(bytes);
    for (unsigned threads : {1u, 2u, 3u, 8u}) {
      EXPECT_EQ(blake3_parallel(bytes, threads), expected)
          << n << " bytes on " << threads << " threads";
    }
  }
}

TEST(ParallelBlake3, FromAFileEqualsThePlainHash) {
  TempDir tmp;
  const std::size_t MiB = std::size_t{1} << 20;
  const auto data = test::pattern(13 * MiB + 999, 2);
  orvane::testing::write_file(tmp / "f", test::as_text(data));
  const int fd = ::open((tmp / "f").c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  for (std::size_t n : {std::size_t{0}, std::size_t{5}, 2 * MiB, 13 * MiB + 999}) {
    for (unsigned threads : {1u, 4u}) {
      EXPECT_EQ(blake3_parallel_file(fd, n, threads), Blake3::hash(std::span(data).first(n))) << n;
    }
  }
  // Asked for more than the file holds: a failed read, not a digest.
  EXPECT_FALSE(blake3_parallel_file(fd, data.size() + 1, 4));
  EXPECT_FALSE(blake3_parallel_file(fd, data.size() + 1, 1));
  ::close(fd);
}

TEST(ParallelBlake3, ChunksAndTheFileInOnePass) {
  TempDir tmp;
  const std::size_t MiB = std::size_t{1} << 20;
  const auto data = test::pattern(9 * MiB + 4321, 5);
  orvane::testing::write_file(tmp / "f", test::as_text(data));
  const int fd = ::open((tmp / "f").c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  for (std::uint32_t chunk : {1024u, 65536u, 1u << 20, 4u << 20}) {
    for (std::size_t size :
         {std::size_t{0}, std::size_t{1000}, std::size_t{chunk}, 3 * MiB + 1, data.size()}) {
      const std::size_t count = (size + chunk - 1) / chunk;
      for (unsigned threads : {1u, 3u, 8u}) {
        const auto got = blake3_chunks_and_file(fd, size, chunk, count, true, threads, {});
        ASSERT_TRUE(got);
        ASSERT_EQ(got->chunks.size(), count);
        for (std::size_t k = 0; k < count; ++k) {
          const auto bytes =
              std::span(data).subspan(k * chunk, std::min<std::size_t>(chunk, size - k * chunk));
          ASSERT_EQ(got->chunks[k], Blake3::hash(bytes)) << chunk << " " << size << " " << k;
        }
        EXPECT_EQ(got->file, Blake3::hash(std::span(data).first(size)))
            << chunk << " " << size << " on " << threads;
      }
    }
  }
  EXPECT_FALSE(chunks_are_subtrees(1000));
  EXPECT_FALSE(chunks_are_subtrees(512));
  EXPECT_TRUE(chunks_are_subtrees(1u << 20));

  // A file shorter than the chunks asked for: the chunks before the first short one, no digest
  // of the whole.
  const auto short_read = blake3_chunks_and_file(fd, data.size() + MiB, 1u << 20, 11, true, 4, {});
  ASSERT_TRUE(short_read);
  EXPECT_EQ(short_read->chunks.size(), 9u);
  EXPECT_FALSE(short_read->file);
  // Asked to stop before the first chunk: nothing.
  EXPECT_FALSE(blake3_chunks_and_file(fd, data.size(), 1u << 20, 10, true, 4, [] { return true; }));
  ::close(fd);
}

TEST(ParallelBlake3, ChunksInMemoryGiveTheirOwnDigestsAndTheFiles) {
  const std::size_t MiB = std::size_t{1} << 20;
  const auto data = test::pattern(9 * MiB + 4321, 6);
  // Chunks of one piece and of several, files of two chunks and more, last chunks whole, of one
  // byte, and of several pieces and a tail.
  for (std::uint32_t chunk : {1024u, 4096u, 128u << 10, 1u << 20, 4u << 20}) {
    for (std::size_t size :
         {std::size_t{chunk} + 1, 2 * std::size_t{chunk}, 3 * MiB + 1, 7 * MiB, data.size()}) {
      if (size <= chunk) continue;
      std::vector<ChainingValue> cvs;
      for (std::size_t at = 0; at < size; at += chunk) {
        const auto bytes = std::span(data).subspan(at, std::min<std::size_t>(chunk, size - at));
        const ChunkInFile got = blake3_chunk_in_file(bytes, chunk, at / chunk);
        ASSERT_EQ(got.own, Blake3::hash(bytes)) << chunk << " " << size << " at " << at;
        ASSERT_EQ(blake3_chunk_cv_in_file(bytes, chunk, at / chunk), got.in_file);
        cvs.push_back(got.in_file);
      }
      EXPECT_EQ(blake3_file_of_chunks(cvs), Blake3::hash(std::span(data).first(size)))
          << chunk << " " << size;
    }
  }
}

// Bytes the calling thread has read through system calls so far.
std::uint64_t bytes_read_here() {
  std::ifstream io("/proc/thread-self/io");
  std::string key;
  std::uint64_t value = 0;
  while (io >> key >> value) {
    if (key == "rchar:") return value;
  }
  return 0;
}

// Files are read one after another, each on a thread of a pool that has not read one before (as
// checks land on whichever thread is free), while the threads that read before stay alive: each
// reads into a buffer already in hand, not into fresh memory that is cleared and faulted in page
// by page (a new buffer of a chunk takes 256 faults).
TEST(ParallelBlake3, EachThreadOfAPoolReadsIntoABufferAlreadyInHand) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "the sanitizer's own memory takes page faults of its own";
#endif
  TempDir tmp;
  const std::size_t MiB = std::size_t{1} << 20;
  const auto data = test::pattern(4 * MiB + 5, 8);
  orvane::testing::write_file(tmp / "f", test::as_text(data));
  const int fd = ::open((tmp / "f").c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  std::promise<void> end;
  const std::shared_future<void> ended = end.get_future().share();
  std::vector<std::thread> pool;
  std::vector<long> faults;
  for (int i = 0; i < 5; ++i) {
    std::promise<long> took;
    auto taken = took.get_future();
    pool.emplace_back([&, took = std::move(took)]() mutable {
      rusage before{};
      rusage after{};
      ::getrusage(RUSAGE_THREAD, &before);
      const auto got = blake3_chunks_and_file(fd, data.size(), 1u << 20, 5, true, 1, {});
      ::getrusage(RUSAGE_THREAD, &after);
      EXPECT_TRUE(got && got->file == Blake3::hash(data));
      took.set_value(after.ru_minflt - before.ru_minflt);
      ended.wait();
    });
    faults.push_back(taken.get());
  }
  end.set_value();
  for (auto& t : pool) t.join();
  // The first thread may find none in hand.
  for (std::size_t i = 1; i < faults.size(); ++i) EXPECT_LT(faults[i], 64) << "thread " << i;
  ::close(fd);
}

// Where every CPU has a file under way, each file is read and hashed through on its own thread:
// no helper takes pieces of it, and the helper of a file started earlier leaves that file.
TEST(ParallelBlake3, WhereEveryCpuHasAFileEachIsReadOnItsOwnThread) {
  TempDir tmp;
  const std::size_t MiB = std::size_t{1} << 20;
  const auto first = test::pattern(16 * MiB + 3, 1);
  const auto second = test::pattern(16 * MiB + 7, 2);
  orvane::testing::write_file(tmp / "first", test::as_text(first));
  orvane::testing::write_file(tmp / "second", test::as_text(second));
  const int fd1 = ::open((tmp / "first").c_str(), O_RDONLY | O_CLOEXEC);
  const int fd2 = ::open((tmp / "second").c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(fd1, 0);
  ASSERT_GE(fd2, 0);
  // The first file's check holds on its first chunk until the second file is done.
  std::promise<void> first_under_way, second_done;
  std::shared_future<void> done = second_done.get_future().share();
  int asked = 0;
  std::optional<ChunkedDigests> got1;
  std::thread one([&] {
    got1 = blake3_chunks_and_file(fd1, first.size(), 1u << 20, 17, true, 2, [&] {
      if (++asked == 2) {
        first_under_way.set_value();
        done.wait();
      }
      return false;
    });
  });
  first_under_way.get_future().wait();
  const std::uint64_t before = bytes_read_here();
  const auto got2 = blake3_chunks_and_file(fd2, second.size(), 1u << 20, 17, true, 2, {});
  const std::uint64_t read = bytes_read_here() - before;
  second_done.set_value();
  one.join();
  ASSERT_TRUE(got2 && got1);
  EXPECT_EQ(got2->file, Blake3::hash(second));
  EXPECT_EQ(got1->file, Blake3::hash(first));
  // Every byte of the second file, and the few of the first look at this thread's figures.
  EXPECT_GE(read, second.size());
  EXPECT_LT(read, second.size() + 4096);
  ::close(fd1);
  ::close(fd2);
}

TEST(ParallelBlake3, AStreamOfPiecesHashedWhileWritten) {
  const std::size_t MiB = std::size_t{1} << 20;
  const auto data = test::pattern(3 * MiB + 777, 6);
  for (std::size_t piece : {std::size_t{2048}, std::size_t{65536}, MiB}) {
    for (std::size_t size :
         {std::size_t{0}, std::size_t{100}, piece, piece + 1, 3 * piece, 3 * piece + 777}) {
      for (unsigned threads : {1u, 4u}) {
        PieceHasher h(piece, threads);
        std::size_t beside = 0;
        for (std::size_t at = 0; at < size; at += piece) {
          const auto bytes = std::span(data).subspan(at, std::min(piece, size - at));
          EXPECT_TRUE(h.add(bytes, [&] { return ++beside > 0; }));
        }
        EXPECT_EQ(beside, (size + piece - 1) / piece);
        EXPECT_EQ(h.finalize(), Blake3::hash(std::span(data).first(size)))
            << piece << " " << size << " on " << threads;
      }
    }
  }
  PieceHasher refused(2048, 2);
  EXPECT_FALSE(refused.add(std::span(data).first(2048), [] { return false; }));
}

TEST(HashExistingFile, ContentOrNothing) {
  TempDir tmp;
  const auto big = test::pattern((std::size_t{9} << 20) + 3, 4);
  orvane::testing::write_file(tmp / "big", test::as_text(big));
  orvane::testing::write_file(tmp / "empty", "");
  EXPECT_EQ(hash_existing_file(tmp / "big"), Blake3::hash(big));
  EXPECT_EQ(hash_existing_file(tmp / "empty"), Blake3().finalize());
  EXPECT_FALSE(hash_existing_file(tmp / "missing"));
  EXPECT_FALSE(hash_existing_file(tmp.path()));
  ASSERT_EQ(::mkfifo((tmp / "fifo").c_str(), 0600), 0);
  EXPECT_FALSE(hash_existing_file(tmp / "fifo"));  // never waits for a writer
  EXPECT_FALSE(hash_existing_file("/dev/zero"));   // never reads forever

  ::chmod(tmp.path().c_str(), 0755);
  orvane::testing::write_file(tmp / "secret", "x");
  ::chmod((tmp / "secret").c_str(), 0600);
  EXPECT_EQ(
      orvane::testing::run_unprivileged([&] { return hash_existing_file(tmp / "secret") ? 1 : 0; }),
      0);
}

}  // namespace
}  // namespace quarn
