/*
 * Blocks pass from submit into `pending_` under `mutex_`. The thread in run pops each block,
 * hashes it outside the lock and puts the buffer on `spare_`, where submit picks it up for reuse.
 * One condition variable wakes both sides: a waiting submit when room appears, and the thread when
 * work arrives or `closing_` is set. stop sets `closing_` and joins, after which `digest_` may be
 * read.
 */
#include "update/digest_worker.hpp"

namespace zv::update {

// A capacity of 0 would make submit wait forever, so it is raised to 1.
DigestWorker::DigestWorker(std::size_t capacity) : capacity_(capacity == 0 ? 1 : capacity) {
  thread_ = std::thread([this] { run(); });
}

DigestWorker::~DigestWorker() {
  {
    std::lock_guard lock(mutex_);
    pending_.clear();
  }
  stop();
}

std::vector<char> DigestWorker::submit(std::vector<char> block) {
  std::unique_lock lock(mutex_);
  changed_.wait(lock, [&] { return pending_.size() < capacity_; });
  // The capacity is read before the move, so the returned buffer reserves as much as the block it
  // replaces.
  const std::size_t size = block.capacity();
  pending_.push_back(std::move(block));
  std::vector<char> next;
  if (!spare_.empty()) {
    next = std::move(spare_.back());
    spare_.pop_back();
  }
  lock.unlock();
  changed_.notify_all();
  next.clear();
  next.reserve(size);
  return next;
}

void DigestWorker::run() {
  std::unique_lock lock(mutex_);
  for (;;) {
    changed_.wait(lock, [&] { return closing_ || !pending_.empty(); });
    if (pending_.empty()) return;  // closing and nothing left
    std::vector<char> block = std::move(pending_.front());
    pending_.pop_front();
    lock.unlock();
    changed_.notify_all();  // room for the receiver again
    digest_.update(block);
    lock.lock();
    spare_.push_back(std::move(block));
  }
}

void DigestWorker::stop() {
  {
    std::lock_guard lock(mutex_);
    closing_ = true;
  }
  changed_.notify_all();
  if (thread_.joinable()) thread_.join();
}

std::string DigestWorker::finish() {
  stop();
  return digest_.hex_digest();
}

}  // namespace zv::update
