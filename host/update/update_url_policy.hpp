#pragma once
// Which addresses the update service may talk to. The page names the download
// address, so it is held to the configured registry's "/latest/" folder; the
// credential goes along with every request and must not reach anyone else.
#include <string_view>

#include "result.hpp"

namespace zv::update {

// An HTTPS address (plain HTTP only to a loopback host, for local test servers)
// without user name, query or fragment.
Result<void> check_base_url(std::string_view base_url);

// True when download_url lies under base_url + "/latest/": same scheme, host and
// port, the base path as prefix, and no "." or ".." segment (also not encoded).
bool is_allowed_download_url(std::string_view download_url, std::string_view base_url);

}  // namespace zv::update
