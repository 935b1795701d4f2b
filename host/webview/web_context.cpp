/*
 * Builds the shared WebKit context with its own data manager under per-user folders and persistent
 * cookies. It also serves a custom scheme by asking a ContentHandler for each requested path.
 * Found content becomes a 200 response with the handler's content type; anything else finishes the
 * request with a not-found error.
 */
#include "web_context.hpp"

#include <string>

#include "gobject_ptr.hpp"

namespace zv::webview {
namespace {

std::string user_folder(const char* base, const std::string& identifier) {
  GCharPtr path(g_build_filename(base, identifier.c_str(), nullptr));
  // Copied into the returned std::string before GCharPtr frees the GLib buffer.
  return path.get();
}

void answer_request(WebKitURISchemeRequest* request, gpointer data) {
  const auto& handler = *static_cast<const ContentHandler*>(data);
  const char* path = webkit_uri_scheme_request_get_path(request);
  // An empty handler, or one that answers no content, yields a not-found error; a request without
  // a path asks for "/".
  std::optional<Content> content = handler ? handler(path != nullptr ? path : "/") : std::nullopt;
  if (!content) {
    GErrorPtr error(g_error_new(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "Nicht gefunden: %s", path ? path : ""));
    webkit_uri_scheme_request_finish_error(request, error.get());
    return;
  }
  // The body moves to the heap so GBytes can point at it without a copy; the free function deletes
  // it once the last reference to the bytes is dropped.
  auto* body = new std::string(std::move(content->bytes));
  GBytes* bytes = g_bytes_new_with_free_func(body->data(), body->size(),
                                             [](gpointer p) { delete static_cast<std::string*>(p); }, body);
  GObjectPtr<GInputStream> stream(g_memory_input_stream_new_from_bytes(bytes));
  gint64 size = static_cast<gint64>(g_bytes_get_size(bytes));
  // The memory stream holds its own reference to the bytes, so dropping this one keeps the body
  // alive for as long as the stream reads it.
  g_bytes_unref(bytes);
  GObjectPtr<WebKitURISchemeResponse> response(webkit_uri_scheme_response_new(stream.get(), size));
  // Every found resource answers 200; handler content has no other status.
  webkit_uri_scheme_response_set_status(response.get(), 200, "OK");
  webkit_uri_scheme_response_set_content_type(response.get(), content->content_type.c_str());
  webkit_uri_scheme_request_finish_with_response(request, response.get());
}

}  // namespace

WebKitWebContext* create_web_context(const AppConfig& config) {
  std::string data_dir = user_folder(g_get_user_data_dir(), config.identifier);
  std::string cache_dir = user_folder(g_get_user_cache_dir(), config.identifier);
  GObjectPtr<WebKitWebsiteDataManager> data(webkit_website_data_manager_new(
      "base-data-directory", data_dir.c_str(), "base-cache-directory", cache_dir.c_str(), nullptr));
  // The page lives on the content scheme and talks to the backend on
  // http://127.0.0.1; that backend's session cookie is a third-party cookie
  // from the page's point of view, so it must be accepted and kept.
  webkit_website_data_manager_set_itp_enabled(data.get(), FALSE);
  WebKitCookieManager* cookies = webkit_website_data_manager_get_cookie_manager(data.get());
  GCharPtr cookie_file(g_build_filename(data_dir.c_str(), "cookies.sqlite", nullptr));
  // Cookies are stored in an SQLite file beside the page storage, under the data folder rather
  // than the cache.
  webkit_cookie_manager_set_persistent_storage(cookies, cookie_file.get(), WEBKIT_COOKIE_PERSISTENT_STORAGE_SQLITE);
  webkit_cookie_manager_set_accept_policy(cookies, WEBKIT_COOKIE_POLICY_ACCEPT_ALWAYS);
  // The caller owns the returned reference; the context keeps the data manager, so the local
  // pointer may release it.
  return webkit_web_context_new_with_website_data_manager(data.get());
}

void serve_scheme(WebKitWebContext* context, const std::string& scheme, const ContentHandler* handler) {
  webkit_web_context_register_uri_scheme(context, scheme.c_str(), answer_request,
                                         const_cast<ContentHandler*>(handler), nullptr);
}

}  // namespace zv::webview
