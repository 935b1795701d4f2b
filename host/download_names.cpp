/*
 * Turns a server-suggested download name into a file name confined to one folder, then reserves it
 * on disk. safe_file_name strips folder parts, control bytes and edge dots and spaces, and caps
 * the length. numbered_name inserts " (n)" before the extension. reserve_download_file tries those
 * numbered names in order, creating each file exclusively, until one is free.
 */
#include "download_names.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

namespace zv {
namespace {

constexpr size_t kMaxNameBytes = 200;
constexpr int kMaxAttempts = 10000;

std::string without_trailing_slashes(std::string path) {
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  return path;
}

// Cuts `text` to at most `bytes` without splitting a UTF-8 sequence.
std::string cut_utf8(std::string_view text, size_t bytes) {
  if (text.size() <= bytes) return std::string(text);
  size_t end = bytes;
  while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
  return std::string(text.substr(0, end));
}

// The extension including its dot; a leading dot is part of the stem.
size_t extension_start(std::string_view name) {
  size_t dot = name.rfind('.');
  // For example, ".bashrc" has no extension, and "a.tar.gz" splits before ".gz".
  return dot == std::string_view::npos || dot == 0 ? name.size() : dot;
}

}  // namespace

std::string download_folder(const std::optional<std::string>& xdg_download_dir, const std::string& home) {
  if (xdg_download_dir && !xdg_download_dir->empty() &&
      without_trailing_slashes(*xdg_download_dir) != without_trailing_slashes(home)) {
    return without_trailing_slashes(*xdg_download_dir);
  }
  return without_trailing_slashes(home) + "/Downloads";
}

std::string safe_file_name(std::string_view suggested) {
  size_t slash = suggested.find_last_of("/\\");
  // Both slash kinds are cut, so "..\\x.pdf" leaves "x.pdf".
  if (slash != std::string_view::npos) suggested.remove_prefix(slash + 1);
  std::string name;
  for (char c : suggested) {
    auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte == 0x7f) continue;
    name += c;
  }
  size_t first = name.find_first_not_of(". ");
  // A name of only dots and spaces, such as "..", becomes "download".
  if (first == std::string::npos) return "download";
  name.erase(0, first);
  name.erase(name.find_last_not_of(". ") + 1);
  if (name.size() > kMaxNameBytes) {
    size_t ext = extension_start(name);
    std::string extension = name.substr(ext);
    if (extension.size() > 20) extension.clear();  // no real extension is that long
    // The stem is cut so that stem plus extension fits in 200 bytes. For example, a 250-byte stem
    // with ".pdf" keeps 196 bytes of stem. A dropped overlong extension leaves only the stem, cut
    // to 200 bytes.
    name = cut_utf8(std::string_view(name).substr(0, ext), kMaxNameBytes - extension.size()) + extension;
  }
  return name;
}

std::string numbered_name(std::string_view name, int attempt) {
  if (attempt <= 1) return std::string(name);
  size_t ext = extension_start(name);
  // For example, "report.pdf" at attempt 2 gives "report (2).pdf".
  return std::string(name.substr(0, ext)) + " (" + std::to_string(attempt) + ")" + std::string(name.substr(ext));
}

Result<std::string> reserve_download_file(const std::string& folder, std::string_view name) {
  std::error_code error;
  std::filesystem::create_directories(folder, error);
  if (error) return fail("Download-Ordner " + folder + " kann nicht angelegt werden: " + error.message());
  for (int attempt = 1; attempt <= kMaxAttempts; ++attempt) {
    std::string path = folder + "/" + numbered_name(name, attempt);
    // O_EXCL makes an existing name fail with EEXIST, which moves on to the next number; an
    // existing symlink at the path counts as taken too.
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0644);
    if (fd >= 0) {
      close(fd);
      return path;
    }
    // Any other error, such as missing permission, ends the search at once instead of trying
    // further numbers.
    if (errno != EEXIST) {
      return fail("Datei " + path + " kann nicht angelegt werden: " + std::string(std::strerror(errno)));
    }
  }
  return fail("Im Download-Ordner " + folder + " ist kein freier Name für " + std::string(name) + " mehr");
}

}  // namespace zv
