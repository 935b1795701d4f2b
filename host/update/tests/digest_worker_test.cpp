// The hashing thread of a download: the same digest as hashing in one go, in
// order, with a receiver that runs far ahead of it, and no hang when a download
// is abandoned half-way.
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <string>
#include <vector>

#include "update/digest_worker.hpp"
#include "update_test_support.hpp"

namespace zv::update {
namespace {

std::string pattern(std::size_t size) {
  std::string data(size, '\0');
  for (std::size_t i = 0; i < size; ++i) data[i] = static_cast<char>((i * 7919 + i / 251) & 0xff);
  return data;
}

TEST(DigestWorker, HashesBlocksInOrderWhateverTheQueueLength) {
  const std::string data = pattern(300 * 1000 + 17);
  for (std::size_t capacity : {1u, 2u, 8u}) {
    for (std::size_t block : {1u, 4096u, 65536u}) {
      DigestWorker worker(capacity);
      std::vector<char> buffer;
      for (std::size_t at = 0; at < data.size(); at += block) {
        buffer.assign(data.begin() + static_cast<std::ptrdiff_t>(at),
                      data.begin() + static_cast<std::ptrdiff_t>(std::min(data.size(), at + block)));
        buffer = worker.submit(std::move(buffer));
        EXPECT_TRUE(buffer.empty());
      }
      EXPECT_EQ(worker.finish(), testing::sha256_of(data)) << "capacity " << capacity << ", block " << block;
    }
  }
  DigestWorker nothing;
  EXPECT_EQ(nothing.finish(), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
}

TEST(DigestWorker, AnAbandonedDigestEndsItsThread) {
  // A download that failed half-way drops its digest with blocks still queued.
  auto ended = std::async(std::launch::async, [] {
    DigestWorker worker(2);
    for (int i = 0; i < 50; ++i) worker.submit(std::vector<char>(65536, 'x'));
  });
  EXPECT_EQ(ended.wait_for(std::chrono::seconds(10)), std::future_status::ready);
}

}  // namespace
}  // namespace zv::update
