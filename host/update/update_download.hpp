#pragma once
// Receives a downloaded build: 64 KiB blocks go into the file and on to SHA-256 on
// a second thread while the next ones arrive. Progress is reported after the first
// block, then at most every 100 ms, and once more for the last one.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <vector>

#include "update/http_client.hpp"
#include "update/digest_worker.hpp"
#include "update/progress_throttle.hpp"
#include "update/unique_fd.hpp"

namespace zv::update {

struct UpdateProgress {
  std::uint64_t downloaded = 0;
  std::uint64_t total = 0;  // announced length, 0 when unknown
};
using ProgressCallback = std::function<void(const UpdateProgress&)>;

inline constexpr std::size_t download_block_size = 64 * 1024;

class UpdateDownload : public BodySink {
 public:
  UpdateDownload(std::filesystem::path directory, ProgressCallback on_progress);
  // A download that failed or was never finished leaves no partial file behind.
  ~UpdateDownload() override;
  UpdateDownload(const UpdateDownload&) = delete;
  UpdateDownload& operator=(const UpdateDownload&) = delete;

  Result<void> begin(const ResponseHead& head) override;
  Result<void> write(std::span<const char> bytes) override;

  // Writes the last block, compares the digest (case-insensitively) and, when it
  // matches, makes the file executable. A mismatch deletes the file.
  Result<std::filesystem::path> finish(const std::string& expected_sha256);

 private:
  Result<void> write_block();
  void report_progress();

  std::filesystem::path directory_;
  ProgressCallback on_progress_;
  UniqueFd directory_fd_;
  UniqueFd file_;
  DigestWorker digest_;
  std::vector<char> block_;
  UpdateProgress progress_;
  ProgressThrottle throttle_;
  std::uint64_t reported_ = 0;  // bytes in the last report that went out
  bool created_ = false;   // the file exists and is ours to remove on failure
  bool verified_ = false;  // the file matched its digest and stays
};

}  // namespace zv::update
