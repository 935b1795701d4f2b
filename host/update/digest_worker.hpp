#pragma once
// SHA-256 on a thread of its own, so a download keeps receiving while the blocks
// it already wrote are hashed. At most `capacity` blocks wait for the digest; a
// receiver that gets further ahead waits, so memory stays bounded whatever the
// size of the download. Blocks are hashed in the order they were handed over.
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "update/sha256.hpp"

namespace zv::update {

class DigestWorker {
 public:
  explicit DigestWorker(std::size_t capacity = 8);
  ~DigestWorker();  // stops the thread; blocks still waiting are dropped
  DigestWorker(const DigestWorker&) = delete;
  DigestWorker& operator=(const DigestWorker&) = delete;

  // Takes over `block` for hashing and gives back an empty buffer (one the thread
  // is done with, when there is one) to fill next.
  std::vector<char> submit(std::vector<char> block);

  // Waits until every block is hashed; 64 lower-case hexadecimal digits. Once only.
  std::string finish();

 private:
  void run();
  void stop();

  const std::size_t capacity_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<std::vector<char>> pending_;
  std::vector<std::vector<char>> spare_;
  bool closing_ = false;
  Sha256 digest_;  // touched only by the thread until it has been joined
  std::thread thread_;
};

}  // namespace zv::update
