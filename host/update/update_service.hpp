#pragma once
// The update service behind the page's update dialog: asks the registry for the
// newest build, downloads and verifies it, and swaps it in.
#include <filesystem>
#include <functional>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "result.hpp"
#include "update/http_client.hpp"
#include "update/update_download.hpp"
#include "update/update_settings.hpp"

namespace zv::update {

struct UpdateCheckResult {
  bool available = false;
  std::string current;
  std::string latest;
  std::string notes;
  std::string download_url;
  std::string sha256;
  std::optional<std::string> message;  // always empty for now
};

// In the field order the page expects.
nlohmann::ordered_json to_json(const UpdateCheckResult& result);

using SettingsProvider = std::function<Result<UpdateSettings>()>;
using ExecutableLocator = std::function<Result<std::filesystem::path>()>;

class UpdateService {
 public:
  explicit UpdateService(SettingsProvider settings = load_update_settings);

  Result<UpdateCheckResult> check_for_update();

  // Only addresses under the registry's "/latest/" folder are fetched. Returns the
  // path of the verified file, the only path apply_update accepts afterwards.
  Result<std::string> download_update(const std::string& download_url,
                                      const std::string& expected_sha256,
                                      const ProgressCallback& on_progress);

  // Swaps the verified file in; restarting is up to the caller.
  Result<void> apply_update(const std::string& update_path, const ExecutableLocator& locate);

 private:
  HttpRequest request_for(const UpdateSettings& settings, std::string url) const;

  SettingsProvider settings_;
  std::mutex download_running_;  // one download at a time: both would write one file
  std::mutex verified_mutex_;
  std::optional<std::string> verified_path_;
};

}  // namespace zv::update
