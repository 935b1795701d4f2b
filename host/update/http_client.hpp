#pragma once
// GET over libcurl with the body handed on as it arrives, so a download never has
// to fit in memory.
#include <chrono>
#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "result.hpp"

namespace zv::update {

// Per request, reading the body included.
inline constexpr std::chrono::seconds http_timeout{15};

struct HttpRequest {
  std::string url;
  std::optional<std::string> credential;  // sent as "Authorization: Basic <credential>"
  std::optional<std::string> ca_file;
};

struct ResponseHead {
  long status = 0;
  std::uint64_t content_length = 0;  // 0 when missing or not a plain decimal number
};

// Receives one response. begin() is called once before the first body bytes (or
// after the end when there is no body); an error from either call ends the transfer
// and becomes the result of http_get.
class BodySink {
 public:
  virtual ~BodySink() = default;
  virtual Result<void> begin(const ResponseHead& head) = 0;
  virtual Result<void> write(std::span<const char> bytes) = 0;
};

// Transport failures and answers with status 400 or above fail with
// "HTTP-Fehler: " + the URL and the status or the transport error. Redirects are
// not followed: the target address must stay the one that was checked.
Result<void> http_get(const HttpRequest& request, BodySink& sink);

// Parses a Content-Length value: a plain decimal number, else 0.
std::uint64_t parse_content_length(std::string_view value);

}  // namespace zv::update
