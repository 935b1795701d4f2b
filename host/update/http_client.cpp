/*
 * http_get sets up one libcurl easy handle and points both callbacks at a Transfer on its stack.
 * on_header keeps the Content-Length of the latest header block. On the first body chunk, on_body
 * checks the status, calls the sink's begin once and then passes each chunk to write. A failure is
 * stored in Transfer, and returning 0 aborts curl. After the transfer, errors are reported in this
 * order: sink error, then HTTP status, then curl error.
 */
#include "update/http_client.hpp"

#include <curl/curl.h>

#include <charconv>
#include <memory>
#include <mutex>
#include <string_view>

#include "update/version.hpp"

namespace zv::update {
namespace {

struct CurlDeleter {
  void operator()(CURL* handle) const { curl_easy_cleanup(handle); }
};
struct HeaderListDeleter {
  void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};

// curl_global_init must not run concurrently with other libcurl calls, so call_once runs it a
// single time for the process.
void init_curl_once() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

struct Transfer {
  CURL* handle = nullptr;
  BodySink* sink = nullptr;
  ResponseHead head;
  bool begun = false;
  bool refused_status = false;  // status >= 400: the body is not read
  std::optional<std::string> sink_error;

  // Reads the status into the head and calls the sink's begin at most once; any later call returns
  // ok, even when the first one failed.
  Result<void> begin_once() {
    if (begun) return ok();
    begun = true;
    curl_easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &head.status);
    return sink->begin(head);
  }
};

std::string_view trim(std::string_view text) {
  const char* space = " \t\r\n";
  auto first = text.find_first_not_of(space);
  if (first == std::string_view::npos) return {};
  auto last = text.find_last_not_of(space);
  return text.substr(first, last - first + 1);
}

bool iequals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i])))
      return false;
  return true;
}

size_t on_header(char* data, size_t size, size_t count, void* user) {
  auto& transfer = *static_cast<Transfer*>(user);
  std::string_view line(data, size * count);
  // A status line opens a new header block, so a length from an interim response does not carry
  // over into the final one.
  if (line.rfind("HTTP/", 0) == 0) transfer.head.content_length = 0;  // a new header block
  auto colon = line.find(':');
  if (colon != std::string_view::npos && iequals(trim(line.substr(0, colon)), "Content-Length"))
    transfer.head.content_length = parse_content_length(trim(line.substr(colon + 1)));
  return size * count;
}

size_t on_body(char* data, size_t size, size_t count, void* user) {
  auto& transfer = *static_cast<Transfer*>(user);
  if (!transfer.begun) {
    long status = 0;
    curl_easy_getinfo(transfer.handle, CURLINFO_RESPONSE_CODE, &status);
    if (status >= 400) {
      transfer.refused_status = true;
      // Returning fewer bytes than received makes curl abort with a write error. The flag lets
      // http_get report the HTTP status instead of that error.
      return 0;  // stops the transfer; the status is reported below
    }
    if (auto begun = transfer.begin_once(); !begun) {
      transfer.sink_error = begun.error();
      return 0;
    }
  }
  if (auto written = transfer.sink->write({data, size * count}); !written) {
    transfer.sink_error = written.error();
    return 0;
  }
  return size * count;
}

std::string user_agent() { return "zentavo-desktop/" + std::string(current_version); }

}  // namespace

// "1234" yields 1234; "", "12a", "-1", "+5" and values beyond 64 bits all yield 0, because
// from_chars must consume the whole text.
std::uint64_t parse_content_length(std::string_view value) {
  if (value.empty()) return 0;
  std::uint64_t number = 0;
  auto [end, error] = std::from_chars(value.data(), value.data() + value.size(), number);
  if (error != std::errc() || end != value.data() + value.size()) return 0;
  return number;
}

Result<void> http_get(const HttpRequest& request, BodySink& sink) {
  init_curl_once();
  std::unique_ptr<CURL, CurlDeleter> handle(curl_easy_init());
  if (!handle) return fail("HTTP-Fehler: " + request.url + ": HTTP-Client nicht verfügbar");
  CURL* curl = handle.get();

  std::unique_ptr<curl_slist, HeaderListDeleter> headers;
  if (request.credential) {
    // The credential is placed after "Basic " exactly as given.
    std::string authorization = "Authorization: Basic " + *request.credential;
    headers.reset(curl_slist_append(nullptr, authorization.c_str()));
  }

  Transfer transfer;
  transfer.handle = curl;
  transfer.sink = &sink;
  char error_text[CURL_ERROR_SIZE] = {};

  curl_easy_setopt(curl, CURLOPT_URL, request.url.c_str());
  curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "https,http");
  // Redirects are not followed; only the requested URL is fetched, over https or http.
  curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 0L);
  // NOSIGNAL keeps libcurl from using signals, which matters when it runs off the main thread.
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(curl, CURLOPT_TIMEOUT, static_cast<long>(http_timeout.count()));
  // libcurl copies string options, so the temporary from user_agent() may end after this call.
  curl_easy_setopt(curl, CURLOPT_USERAGENT, user_agent().c_str());
  // Two 64 KiB download blocks per read: half the poll and recv calls of 64 KiB
  // reads for a 200 MiB build; larger reads no longer stay in the CPU's cache
  // until the digest thread hashes them, and measured slower.
  curl_easy_setopt(curl, CURLOPT_BUFFERSIZE, 128L * 1024L);
  // The buffer lives on this stack frame and outlives curl_easy_perform, which fills it on
  // failure.
  curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, error_text);
  curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, on_header);
  curl_easy_setopt(curl, CURLOPT_HEADERDATA, &transfer);
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, on_body);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &transfer);
  if (headers) curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers.get());
  if (request.ca_file) curl_easy_setopt(curl, CURLOPT_CAINFO, request.ca_file->c_str());

  CURLcode code = curl_easy_perform(curl);

  long status = 0;
  curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
  // A sink error comes first, because aborting from on_body also ends curl with a write error that
  // would hide it.
  if (transfer.sink_error) return fail(*transfer.sink_error);
  // The status is checked again because an error response with an empty body never reaches
  // on_body.
  if (status >= 400 || transfer.refused_status)
    return fail("HTTP-Fehler: " + request.url + ": HTTP-Status " + std::to_string(status));
  if (code != CURLE_OK) {
    // The filled error buffer is preferred over the generic text for the code.
    std::string description = error_text[0] != '\0' ? error_text : curl_easy_strerror(code);
    return fail("HTTP-Fehler: " + request.url + ": " + description);
  }
  // For a response with an empty body, this is where the sink's begin runs; after a body it
  // returns ok.
  return transfer.begin_once();
}

}  // namespace zv::update
