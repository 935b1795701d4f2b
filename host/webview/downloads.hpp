#pragma once
// Downloads of the web context: the application decides each destination and
// hears how each download ended.
#include <functional>

#include <webkit2/webkit2.h>

#include "app.hpp"

namespace zv::webview {

// `handler` must outlive the context. Downloads not started by a view for
// which `is_own_view` holds are cancelled.
void watch_downloads(WebKitWebContext* context, const DownloadHandler* handler,
                     std::function<bool(WebKitWebView*)> is_own_view);

}  // namespace zv::webview
