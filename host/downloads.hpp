#pragma once
// The page's downloads: saved in the user's download folder, announced to the
// page with the events "download-finished" and "download-failed", and opened
// on request through the commands open_download and open_download_folder,
// which accept only the id of a download this host saved itself.
#include "webview/app.hpp"

namespace zv {

void register_downloads(webview::App& app);

}  // namespace zv
