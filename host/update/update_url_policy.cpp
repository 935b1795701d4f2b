/*
 * Decides which URLs the updater may contact, using libcurl's URL parser with path normalisation
 * turned off. parse_url yields the lowercased scheme and host, the port (defaulted from the
 * scheme), the raw and the percent-decoded path, and a flag for user info, query or fragment.
 * check_base_url requires https, or http to a loopback host. is_allowed_download_url also requires
 * the base's scheme, host and port, and a path strictly below the base path's "/latest/" folder
 * with no dot segment in either path form.
 */
#include "update/update_url_policy.hpp"

#include <arpa/inet.h>
#include <curl/curl.h>

#include <algorithm>
#include <memory>
#include <optional>
#include <string>

namespace zv::update {
namespace {

struct UrlParts {
  std::string scheme;
  std::string host;
  std::string port;
  std::string raw_path;
  std::string decoded_path;
  bool has_extras = false;  // user name, password, query or fragment
};

struct CurlUrlDeleter {
  void operator()(CURLU* url) const { curl_url_cleanup(url); }
};

std::optional<std::string> url_part(CURLU* url, CURLUPart part, unsigned flags) {
  char* text = nullptr;
  if (curl_url_get(url, part, &text, flags) != CURLUE_OK) return std::nullopt;
  std::string value(text);
  curl_free(text);
  return value;
}

std::string lower(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return text;
}

// Parses without normalising "." and ".." away, so they can be seen and refused.
std::optional<UrlParts> parse_url(std::string_view text) {
  std::unique_ptr<CURLU, CurlUrlDeleter> url(curl_url());
  if (!url) return std::nullopt;
  std::string owned(text);
  if (curl_url_set(url.get(), CURLUPART_URL, owned.c_str(), CURLU_PATH_AS_IS) != CURLUE_OK)
    return std::nullopt;
  UrlParts parts;
  auto scheme = url_part(url.get(), CURLUPART_SCHEME, 0);
  auto host = url_part(url.get(), CURLUPART_HOST, 0);
  auto port = url_part(url.get(), CURLUPART_PORT, CURLU_DEFAULT_PORT);
  auto raw_path = url_part(url.get(), CURLUPART_PATH, 0);
  auto decoded_path = url_part(url.get(), CURLUPART_PATH, CURLU_URLDECODE);
  if (!scheme || !host || !port || !raw_path || !decoded_path) return std::nullopt;
  parts.scheme = lower(*scheme);
  parts.host = lower(*host);
  parts.port = *port;
  parts.raw_path = *raw_path;
  parts.decoded_path = *decoded_path;
  // Any part present marks extras; the raw '#' search refuses a fragment marker even when no
  // fragment part is returned.
  parts.has_extras = url_part(url.get(), CURLUPART_USER, 0) ||
                     url_part(url.get(), CURLUPART_PASSWORD, 0) ||
                     url_part(url.get(), CURLUPART_QUERY, 0) ||
                     url_part(url.get(), CURLUPART_FRAGMENT, 0) ||
                     text.find('#') != std::string_view::npos;
  return parts;
}

// curl has already normalised numeric IPv4 forms (127.1, 0x7f.1) to dotted quads.
// A name that merely begins with "127." is an ordinary DNS name and may resolve anywhere.
bool is_loopback_host(const std::string& host) {
  if (host == "localhost" || host == "[::1]") return true;
  in_addr address{};
  return ::inet_pton(AF_INET, host.c_str(), &address) == 1 && (ntohl(address.s_addr) >> 24) == 127;
}

bool has_dot_segment(std::string_view path) {
  // A backslash anywhere is treated like a dot segment and refused outright.
  if (path.find('\\') != std::string_view::npos) return true;
  size_t start = 0;
  // The <= also examines the segment after the last slash. For "/a/.." the segments are "", "a"
  // and "..", so the last one is found.
  while (start <= path.size()) {
    size_t end = path.find('/', start);
    if (end == std::string_view::npos) end = path.size();
    auto segment = path.substr(start, end - start);
    if (segment == "." || segment == "..") return true;
    start = end + 1;
  }
  return false;
}

std::string without_trailing_slashes(std::string path) {
  while (!path.empty() && path.back() == '/') path.pop_back();
  return path;
}

}  // namespace

Result<void> check_base_url(std::string_view base_url) {
  auto parts = parse_url(base_url);
  if (!parts || parts->has_extras || has_dot_segment(parts->decoded_path))
    return fail("Update-Adresse ist ungültig: " + std::string(base_url));
  bool secure = parts->scheme == "https";
  bool local_test = parts->scheme == "http" && is_loopback_host(parts->host);
  if (!secure && !local_test)
    return fail("Update-Adresse muss HTTPS verwenden: " + std::string(base_url));
  return ok();
}

bool is_allowed_download_url(std::string_view download_url, std::string_view base_url) {
  // The base is checked again here, so no download is allowed against a base that breaks the
  // scheme rules.
  if (!check_base_url(base_url)) return false;
  auto base = parse_url(base_url);
  auto target = parse_url(download_url);
  if (!base || !target || target->has_extras) return false;
  if (target->scheme != base->scheme || target->host != base->host || target->port != base->port)
    return false;
  // Both forms are checked, so an encoded "%2e%2e" is refused as well as a literal "..".
  if (has_dot_segment(target->raw_path) || has_dot_segment(target->decoded_path)) return false;
  const std::string prefix = without_trailing_slashes(base->raw_path) + "/latest/";
  const auto& path = target->raw_path;
  // The path must be strictly longer than the prefix. With base path "/reg", the folder
  // "/reg/latest/" itself is refused and "/reg/latest/a.bin" passes. The raw path is compared, so
  // percent-encoded prefix characters must match as written.
  return path.size() > prefix.size() && path.compare(0, prefix.size(), prefix) == 0;
}

}  // namespace zv::update
