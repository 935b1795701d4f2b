/*
 * Routes each download of the context through the application's DownloadHandler. A
 * download-started hook cancels downloads from other views and attaches a Tracked record to the
 * rest. decide-destination then asks the handler for a path, and failed or finished reports the
 * outcome. The Tracked record is the state these three per-download callbacks share, and its
 * `failed` flag stops a failure from also being reported as finished, or reported twice.
 */
#include "downloads.hpp"

#include <string>

#include "gobject_ptr.hpp"

namespace zv::webview {
namespace {

// Lives as long as its WebKitDownload (attached as object data).
struct Tracked {
  // Non-owning pointer; the caller of watch_downloads keeps the handler alive.
  const DownloadHandler* handler;
  std::string suggested;
  // Stays empty until decide_destination succeeds, so failures before that report an empty path.
  std::string path;
  bool failed = false;
};

Tracked* tracked_of(WebKitDownload* download) {
  return static_cast<Tracked*>(g_object_get_data(G_OBJECT(download), "zv-download"));
}

gboolean decide_destination(WebKitDownload* download, const gchar* suggested, gpointer) {
  Tracked* tracked = tracked_of(download);
  tracked->suggested = suggested != nullptr ? suggested : "";
  // Without a destination callback, the download is refused the same way as a rejected
  // destination, with a fixed message.
  auto chosen = tracked->handler->destination ? tracked->handler->destination(tracked->suggested)
                                              : zv::Result<std::string>(zv::fail("Downloads sind nicht eingerichtet"));
  if (!chosen) {
    // Set before cancelling, so the failed signal that the cancellation raises finds it set and
    // does not report a second time.
    tracked->failed = true;
    webkit_download_cancel(download);
    if (tracked->handler->failed) tracked->handler->failed("", tracked->suggested, chosen.error());
    // TRUE claims the decision, so WebKit picks no destination of its own, not even for a
    // cancelled download.
    return TRUE;
  }
  tracked->path = chosen.value();
  // The application reserved the file under this name; the download fills it.
  webkit_download_set_allow_overwrite(download, TRUE);
  webkit_download_set_destination(download, tracked->path.c_str());
  return TRUE;
}

void download_failed(WebKitDownload* download, GError* error, gpointer) {
  Tracked* tracked = tracked_of(download);
  if (tracked->failed) return;  // already reported (no destination, or cancelled by us)
  tracked->failed = true;
  std::string message = error != nullptr && error->message != nullptr ? error->message : "unbekannter Fehler";
  if (tracked->handler->failed) tracked->handler->failed(tracked->path, tracked->suggested, message);
}

void download_finished(WebKitDownload* download, gpointer) {
  Tracked* tracked = tracked_of(download);
  if (tracked->failed) return;  // WebKit also ends failed downloads with "finished"
  // A server that hangs up early still ends the download as "finished"; the
  // announced length tells that the file is cut off.
  WebKitURIResponse* response = webkit_download_get_response(download);
  const guint64 expected = response != nullptr ? webkit_uri_response_get_content_length(response) : 0;
  const guint64 received = webkit_download_get_received_data_length(download);
  // An unknown length arrives as 0 and skips the check. For example, 600 received of an announced
  // 1000 bytes is reported as a failure, not as finished.
  if (expected > 0 && received < expected) {
    tracked->failed = true;
    if (tracked->handler->failed) {
      tracked->handler->failed(tracked->path, tracked->suggested,
                               "Die Verbindung brach ab (" + std::to_string(received) + " von " +
                                   std::to_string(expected) + " Bytes empfangen)");
    }
    return;
  }
  if (tracked->handler->finished) tracked->handler->finished(tracked->path);
}

}  // namespace

void watch_downloads(WebKitWebContext* context, const DownloadHandler* handler,
                     std::function<bool(WebKitWebView*)> is_own_view) {
  // The ownership test lives on the context as object data and is deleted with the context; the
  // signal's user data slot carries the handler instead.
  auto* check = new std::function<bool(WebKitWebView*)>(std::move(is_own_view));
  g_object_set_data_full(G_OBJECT(context), "zv-download-owner", check,
                         [](gpointer data) { delete static_cast<std::function<bool(WebKitWebView*)>*>(data); });
  g_signal_connect(context, "download-started",
                   G_CALLBACK(+[](WebKitWebContext* self, WebKitDownload* download, gpointer data) {
                     auto* owner = static_cast<std::function<bool(WebKitWebView*)>*>(
                         g_object_get_data(G_OBJECT(self), "zv-download-owner"));
                     // Called with whatever view WebKit names for the download. A test that
                     // answers false, or no stored test, cancels the download before any Tracked
                     // record or callback exists, so nothing is reported for it.
                     if (owner == nullptr || !(*owner)(webkit_download_get_web_view(download))) {
                       webkit_download_cancel(download);
                       return;
                     }
                     auto* tracked = new Tracked{static_cast<const DownloadHandler*>(data)};
                     g_object_set_data_full(G_OBJECT(download), "zv-download", tracked,
                                            [](gpointer p) { delete static_cast<Tracked*>(p); });
                     // Connected only after the record is attached, because each callback reads it
                     // through tracked_of and expects it to be there.
                     g_signal_connect(download, "decide-destination", G_CALLBACK(decide_destination), nullptr);
                     g_signal_connect(download, "failed", G_CALLBACK(download_failed), nullptr);
                     g_signal_connect(download, "finished", G_CALLBACK(download_finished), nullptr);
                   }),
                   const_cast<DownloadHandler*>(handler));
}

}  // namespace zv::webview
