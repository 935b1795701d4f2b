/*
 * Acts as the `BodySink` that stores a downloaded build. begin accepts only status 200 and creates
 * the file in the download directory. write collects bytes into 64 KiB blocks. Each full block
 * goes to the file, then to the digest worker, and may be reported as progress. finish flushes the
 * partial last block, compares the digest, and makes a match executable; the destructor deletes
 * whatever was created but not verified.
 */
#include "update/update_download.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>

#include "update/download_location.hpp"
#include "update/os_error.hpp"

namespace zv::update {
namespace {

// The cast to `unsigned char` keeps bytes above 0x7f out of tolower's undefined range.
std::string lower(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return text;
}

// write may store fewer bytes than asked, so the loop continues from where it stopped and retries
// calls interrupted by a signal.
Result<void> write_all(int fd, const char* data, std::size_t size) {
  while (size > 0) {
    ssize_t written = ::write(fd, data, size);
    if (written < 0) {
      if (errno == EINTR) continue;
      return fail(os_error_text(errno));
    }
    data += written;
    size -= static_cast<std::size_t>(written);
  }
  return ok();
}

}  // namespace

UpdateDownload::UpdateDownload(std::filesystem::path directory, ProgressCallback on_progress)
    : directory_(std::move(directory)), on_progress_(std::move(on_progress)) {
  block_.reserve(download_block_size);
}

UpdateDownload::~UpdateDownload() {
  // The file is removed relative to the opened directory handle, so the same directory is used as
  // at creation even if its path changed since.
  if (created_ && !verified_) ::unlinkat(directory_fd_.get(), download_file_name, 0);
}

Result<void> UpdateDownload::begin(const ResponseHead& head) {
  // Any other status fails before a file is created, so nothing is left to clean up.
  if (head.status != 200) return fail("Download HTTP " + std::to_string(head.status));
  progress_.total = head.content_length;
  auto directory = open_download_directory(directory_);
  if (!directory) return fail(directory.error());
  directory_fd_ = std::move(directory).value();
  auto file = open_download_file(directory_fd_, download_file_name);
  if (!file) return fail(file.error());
  file_ = std::move(file).value();
  created_ = true;
  return ok();
}

Result<void> UpdateDownload::write(std::span<const char> bytes) {
  while (!bytes.empty()) {
    // For example, 100 KiB arriving into an empty block fills 64 KiB, which is written out, and
    // the remaining 36 KiB wait for the next call or for finish.
    std::size_t take = std::min(bytes.size(), download_block_size - block_.size());
    block_.insert(block_.end(), bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(take));
    bytes = bytes.subspan(take);
    if (block_.size() == download_block_size)
      if (auto written = write_block(); !written) return written;
  }
  return ok();
}

Result<void> UpdateDownload::write_block() {
  if (auto written = write_all(file_.get(), block_.data(), block_.size()); !written) return written;
  progress_.downloaded += block_.size();
  // The file gets the bytes before they go to the digest thread. `block_` then takes whatever
  // buffer submit hands back, and write fills it from its current size.
  block_ = digest_.submit(std::move(block_));
  if (throttle_.due(ProgressThrottle::Clock::now())) report_progress();
  return ok();
}

void UpdateDownload::report_progress() {
  // `reported_` lets finish tell whether the last count already went out.
  reported_ = progress_.downloaded;
  if (on_progress_) on_progress_(progress_);
}

Result<std::filesystem::path> UpdateDownload::finish(const std::string& expected_sha256) {
  if (!block_.empty())
    if (auto written = write_block(); !written) return fail(written.error());
  // For 150000 bytes, blocks end at 65536 and 131072, and finish writes the last 18928. If the
  // throttle held back the report for 150000, it goes out here.
  if (reported_ != progress_.downloaded) report_progress();  // the bar always reaches the end

  const std::string computed = digest_.finish();
  // Only the expected value is lower-cased, and it is compared with `computed` as is.
  if (lower(expected_sha256) != computed) {
    // The descriptor is closed before the file is removed, and `created_` stays true, so the
    // destructor tries the removal once more.
    file_.reset();
    ::unlinkat(directory_fd_.get(), download_file_name, 0);  // a failure here changes nothing for the user
    return fail("SHA256-Mismatch: erwartet " + expected_sha256 + ", berechnet " + computed);
  }
  // Mode 0755 gives the owner read, write and execute, and everyone else read and execute.
  if (::fchmod(file_.get(), 0755) != 0) return fail(os_error_text(errno));
  if (file_.close() != 0) return fail(os_error_text(errno));
  // Once verified, the destructor leaves the file in place for `apply_update`.
  verified_ = true;
  return directory_ / download_file_name;
}

}  // namespace zv::update
