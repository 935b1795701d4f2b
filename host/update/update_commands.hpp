#pragma once
// The page's update commands on the host bridge: get_current_version,
// check_for_update, download_update (with "update-progress" events) and
// apply_update, which swaps the executable and restarts the host.
#include "webview/app.hpp"

namespace zv::update {

void register_update_commands(webview::App& app);

}  // namespace zv::update
