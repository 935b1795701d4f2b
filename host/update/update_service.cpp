/*
 * Checks a registry for a newer build, downloads it and swaps it in for the running executable.
 * check_for_update reads base_url + "/latest/update.json" into a size-capped sink and builds a
 * download URL from the manifest's filename. download_update holds that URL to the configured
 * base, writes and verifies the file, and records its path. apply_update accepts only that
 * recorded path. Settings are reloaded on every call, and verified_mutex_ guards the recorded path
 * that download and apply share.
 */
#include "update/update_service.hpp"

#include <sys/stat.h>

#include "update/download_location.hpp"
#include "update/executable_swap.hpp"
#include "logging.hpp"
#include "update/update_manifest.hpp"
#include "update/update_url_policy.hpp"
#include "update/version.hpp"

namespace zv::update {
namespace {

// write() refuses the chunk that would take the total past this cap, so a body of exactly 1 MiB is
// accepted and one byte more fails.
constexpr std::size_t max_manifest_size = 1024 * 1024;

class ManifestBody : public BodySink {
 public:
  Result<void> begin(const ResponseHead& head) override {
    // Any status but 200 stops the transfer before any body byte is stored.
    if (head.status != 200) return fail("Update-Server: HTTP " + std::to_string(head.status));
    return ok();
  }
  Result<void> write(std::span<const char> bytes) override {
    if (text.size() + bytes.size() > max_manifest_size)
      return fail("Manifest-Parse: Antwort größer als 1 MiB");
    text.append(bytes.data(), bytes.size());
    return ok();
  }
  std::string text;
};

}  // namespace

nlohmann::ordered_json to_json(const UpdateCheckResult& result) {
  nlohmann::ordered_json json;
  json["available"] = result.available;
  json["current"] = result.current;
  json["latest"] = result.latest;
  json["notes"] = result.notes;
  json["download_url"] = result.download_url;
  json["sha256"] = result.sha256;
  json["message"] = result.message ? nlohmann::ordered_json(*result.message) : nullptr;
  return json;
}

UpdateService::UpdateService(SettingsProvider settings) : settings_(std::move(settings)) {}

HttpRequest UpdateService::request_for(const UpdateSettings& settings, std::string url) const {
  return HttpRequest{std::move(url), settings.credential, settings.ca_file};
}

Result<UpdateCheckResult> UpdateService::check_for_update() {
  auto settings = settings_();
  if (!settings) return fail(settings.error());
  const std::string& base = settings.value().base_url;

  ManifestBody body;
  if (auto got = http_get(request_for(settings.value(), base + "/latest/update.json"), body); !got)
    return fail(got.error());
  auto manifest = parse_update_manifest(body.text);
  if (!manifest) return fail("Manifest-Parse: " + manifest.error());

  UpdateCheckResult result;
  // Byte-wise stamp comparison: an equal or older manifest version gives available = false, but
  // every other field is still filled.
  result.available = is_newer_version(manifest.value().version, current_version);
  result.current = std::string(current_version);
  result.latest = manifest.value().version;
  result.notes = manifest.value().notes;
  // Built from the manifest's filename under the configured base; download_update later holds the
  // page's copy of this URL to the same "/latest/" prefix.
  result.download_url = base + "/latest/" + manifest.value().filename;
  result.sha256 = manifest.value().sha256;
  return result;
}

Result<std::string> UpdateService::download_update(const std::string& download_url,
                                                   const std::string& expected_sha256,
                                                   const ProgressCallback& on_progress) {
  auto settings = settings_();
  if (!settings) return fail(settings.error());
  if (!is_allowed_download_url(download_url, settings.value().base_url))
    return fail("Download-URL nicht erlaubt");

  // try_to_lock: a second concurrent download fails at once instead of waiting for the first.
  std::unique_lock running(download_running_, std::try_to_lock);
  if (!running.owns_lock()) return fail("Es läuft bereits ein Download");
  {
    // Cleared before writing starts, so apply_update cannot accept a path whose file is half
    // written or has failed verification.
    std::lock_guard lock(verified_mutex_);
    verified_path_.reset();  // the file is about to be overwritten
  }

  update_log()->info("Lade Update: {}", download_url);
  UpdateDownload download(download_directory(), on_progress);
  if (auto got = http_get(request_for(settings.value(), download_url), download); !got)
    return fail(got.error());
  // finish checks the received bytes against expected_sha256; the path is recorded below only when
  // that succeeds.
  auto path = download.finish(expected_sha256);
  if (!path) return fail(path.error());

  std::lock_guard lock(verified_mutex_);
  verified_path_ = path.value().string();
  return path.value().string();
}

Result<void> UpdateService::apply_update(const std::string& update_path, const ExecutableLocator& locate) {
  std::lock_guard lock(verified_mutex_);
  struct stat info {};
  // The path must be the exact string the last successful download returned, and the file must
  // still exist on disk.
  if (verified_path_ != update_path || ::stat(update_path.c_str(), &info) != 0)
    return fail("Update-Datei nicht gefunden");

  auto executable = locate();
  if (!executable) return fail(executable.error());
  if (auto swapped = swap_executable(update_path, executable.value()); !swapped) return swapped;
  // Cleared only after a successful swap, so a failed swap can be retried with the same path.
  verified_path_.reset();
  return ok();
}

}  // namespace zv::update
