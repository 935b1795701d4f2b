#pragma once
// The WebKit context shared by all windows: page storage in per-user folders
// named after the application identifier, and the content scheme.
#include <webkit2/webkit2.h>

#include "app.hpp"

namespace zv::webview {

// Local storage, IndexedDB and the cookie database live below
// $XDG_DATA_HOME/<identifier>, caches below $XDG_CACHE_HOME/<identifier>.
WebKitWebContext* create_web_context(const AppConfig& config);

// Answers every request of `scheme` from `handler` (which must outlive the context).
void serve_scheme(WebKitWebContext* context, const std::string& scheme, const ContentHandler* handler);

}  // namespace zv::webview
