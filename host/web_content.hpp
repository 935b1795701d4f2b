#pragma once
// The web build compiled into the executable: a table sorted by URL path whose
// values are brotli-compressed file bytes, and the lookup the content scheme uses.
#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace zv::web_content {

struct Entry {
  const char* key;  // URL path beginning with "/"
  const unsigned char* data;
  std::size_t size;
  std::size_t original_size;
};

// Provided by the generated table linked into the executable.
std::span<const Entry> table();

// The decompressed bytes stored under `key`, or nothing when there is no such key.
std::optional<std::string> lookup(std::string_view key);

// The table key that answers a request path: the path itself, then with
// ".html", then with "/index.html", finally "/index.html".
std::optional<std::string> resolve_key(std::string_view request_path);

std::string content_type_for(std::string_view key);

struct Document {
  std::string bytes;
  std::string content_type;
};

// What the content scheme answers for a request path.
std::optional<Document> serve(std::string_view request_path);

}  // namespace zv::web_content
