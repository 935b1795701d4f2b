/*
 * Makes one HTTP GET to the backend's health endpoint on loopback and reports whether it answered
 * 200 within 500 ms, using a fresh curl handle per call.
 */
#include "health_check.hpp"

#include <memory>
#include <mutex>
#include <string>

#include <curl/curl.h>

namespace zv {
namespace {

size_t discard_body(char*, size_t size, size_t count, void*) { return size * count; }

}  // namespace

bool backend_is_healthy(uint16_t port) {
  static std::once_flag curl_ready;
  // curl_global_init must not run concurrently; call_once runs it exactly once even when checks
  // start on several threads.
  std::call_once(curl_ready, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });

  std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> curl(curl_easy_init(), curl_easy_cleanup);
  if (!curl) return false;
  std::string url = "http://127.0.0.1:" + std::to_string(port) + "/api/health";
  curl_easy_setopt(curl.get(), CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl.get(), CURLOPT_TIMEOUT_MS, 500L);
  // NOSIGNAL stops libcurl from using signals for its timeout, which the process's other threads
  // could receive.
  curl_easy_setopt(curl.get(), CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(curl.get(), CURLOPT_NOPROXY, "*");  // a proxy must never see loopback traffic
  // Without this callback libcurl's default writes the response body to stdout.
  curl_easy_setopt(curl.get(), CURLOPT_WRITEFUNCTION, discard_body);
  if (curl_easy_perform(curl.get()) != CURLE_OK) return false;
  long status = 0;
  curl_easy_getinfo(curl.get(), CURLINFO_RESPONSE_CODE, &status);
  // Any other status, including an unfollowed redirect, counts as unhealthy.
  return status == 200;
}

}  // namespace zv
