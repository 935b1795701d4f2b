/*
 * Serves the compressed web build from the linked table. serve maps a request path to a table key
 * through a fixed fallback order. It decompresses that entry with brotli and pairs the bytes with
 * a content type chosen by the key's extension. find's binary search relies on table() being
 * sorted in the same byte order as std::string_view comparison.
 */
#include "web_content.hpp"

#include <algorithm>
#include <array>
#include <cstring>

#include <brotli/decode.h>

namespace zv::web_content {
namespace {

const Entry* find(std::string_view key) {
  auto entries = table();
  auto it = std::lower_bound(entries.begin(), entries.end(), key,
                             [](const Entry& entry, std::string_view k) { return std::string_view(entry.key) < k; });
  // lower_bound returns the first key not below the search, so equality still has to be checked.
  if (it == entries.end() || std::string_view(it->key) != key) return nullptr;
  return &*it;
}

}  // namespace

std::optional<std::string> lookup(std::string_view key) {
  const Entry* entry = find(key);
  if (entry == nullptr) return std::nullopt;
  // The buffer is sized from the stored original size. A result that does not fit fails the
  // decode, and a shorter one is rejected by the size check below.
  std::string bytes(entry->original_size, '\0');
  size_t decoded = bytes.size();
  auto status = BrotliDecoderDecompress(entry->size, entry->data, &decoded,
                                        reinterpret_cast<uint8_t*>(bytes.data()));
  if (status != BROTLI_DECODER_RESULT_SUCCESS || decoded != entry->original_size) return std::nullopt;
  return bytes;
}

std::optional<std::string> resolve_key(std::string_view request_path) {
  std::string_view path = request_path;
  if (path.starts_with('/')) path.remove_prefix(1);
  // Both "" and "/" become "index.html". For example, "/docs" tries "/docs", "/docs.html",
  // "/docs/index.html" and then "/index.html".
  std::string p = path.empty() ? std::string("index.html") : std::string(path);
  const std::array<std::string, 4> candidates = {"/" + p, "/" + p + ".html", "/" + p + "/index.html",
                                                 "/index.html"};
  for (const auto& candidate : candidates) {
    // The last candidate gives any unknown path the start page whenever "/index.html" exists in
    // the table.
    if (find(candidate) != nullptr) return candidate;
  }
  return std::nullopt;
}

std::string content_type_for(std::string_view key) {
  struct Type {
    std::string_view extension, type;
  };
  static constexpr Type types[] = {
      {".html", "text/html"},     {".js", "text/javascript"},  {".css", "text/css"},
      {".json", "application/json"}, {".svg", "image/svg+xml"}, {".png", "image/png"},
      {".ico", "image/x-icon"},   {".woff2", "font/woff2"},    {".txt", "text/plain"},
      {".webmanifest", "application/manifest+json"},
  };
  for (const auto& t : types) {
    // The first matching suffix wins; keys without a listed extension fall back to
    // application/octet-stream.
    if (key.ends_with(t.extension)) return std::string(t.type);
  }
  return "application/octet-stream";
}

std::optional<Document> serve(std::string_view request_path) {
  auto key = resolve_key(request_path);
  if (!key) return std::nullopt;
  auto bytes = lookup(*key);
  if (!bytes) return std::nullopt;
  return Document{std::move(*bytes), content_type_for(*key)};
}

}  // namespace zv::web_content
