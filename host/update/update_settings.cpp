/*
 * Builds UpdateSettings in three layers, each overwriting the one before: the compiled-in base
 * URL, then the per-user JSON file, then non-empty environment variables. The merged result is
 * normalised: trailing slashes are cut, and an empty credential or CA path is dropped. The base
 * URL must then pass check_base_url. A settings file that is missing or cannot be located is not
 * an error. An unreadable, malformed or mistyped file fails the whole load.
 */
#include "update/update_settings.hpp"

#include <sys/stat.h>

#include <cstdlib>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>

#include "logging.hpp"
#include "update/update_url_policy.hpp"

#ifndef ZV_UPDATE_DEFAULT_BASE_URL
#error "ZV_UPDATE_DEFAULT_BASE_URL must be set by the build"
#endif

namespace zv::update {
namespace {

namespace fs = std::filesystem;

std::optional<std::string> environment(const char* name) {
  const char* value = std::getenv(name);
  // An empty variable counts as unset, so an empty ZV_UPDATE_CREDENTIAL leaves the file's
  // credential in place.
  if (value == nullptr || *value == '\0') return std::nullopt;
  return std::string(value);
}

std::string file_error(const fs::path& file, const std::string& what) {
  return "Update-Einstellungen " + file.string() + ": " + what;
}

Result<void> read_settings_file(const fs::path& file, UpdateSettings& settings) {
  std::error_code error;
  // A file that does not exist, or whose existence cannot be checked, leaves the settings
  // untouched.
  if (file.empty() || !fs::exists(file, error)) return ok();
  std::ifstream in(file, std::ios::binary);
  if (!in) return fail(file_error(file, "nicht lesbar"));
  std::stringstream content;
  content << in.rdbuf();

  nlohmann::json document;
  try {
    document = nlohmann::json::parse(content.str());
  } catch (const nlohmann::json::parse_error& parse_error) {
    // Only the position: the reader's own text may quote the credential.
    return fail(file_error(file, "kein gültiges JSON (Byte " +
                                     std::to_string(parse_error.byte) + ")"));
  }
  if (!document.is_object()) return fail(file_error(file, "kein JSON-Objekt"));

  // Both optional keys share one type check; a present value that is not a string rejects the file
  // instead of being ignored.
  const std::pair<const char*, std::optional<std::string>*> keys[] = {
      {"credential", &settings.credential}, {"ca_file", &settings.ca_file}};
  for (const auto& [key, target] : keys) {
    auto it = document.find(key);
    if (it == document.end()) continue;
    if (!it->is_string()) return fail(file_error(file, std::string("\"") + key + "\" ist kein Text"));
    *target = it->get<std::string>();
  }
  if (auto it = document.find("base_url"); it != document.end()) {
    if (!it->is_string()) return fail(file_error(file, "\"base_url\" ist kein Text"));
    settings.base_url = it->get<std::string>();
  }

  struct stat info {};
  // Warns only when a credential is now set and any group or other permission bit (mask 077) is
  // on, e.g. mode 0644 warns and 0600 does not.
  if (settings.credential && ::stat(file.c_str(), &info) == 0 && (info.st_mode & 077) != 0)
    update_log()->warn("{} ist für andere Benutzer lesbar; chmod 600 schützt die Zugangsdaten",
                      file.string());
  return ok();
}

void drop_if_empty(std::optional<std::string>& value) {
  if (value && value->empty()) value.reset();
}

}  // namespace

fs::path update_settings_file() {
  // A relative XDG_CONFIG_HOME is invalid and ignored, as the base-directory rules say.
  if (auto config = environment("XDG_CONFIG_HOME"); config && fs::path(*config).is_absolute())
    return fs::path(*config) / "zentavo" / "update.json";
  auto home = environment("HOME");
  if (!home) return {};  // no home, no per-user file
  return fs::path(*home) / ".config" / "zentavo" / "update.json";
}

Result<UpdateSettings> load_update_settings() {
  UpdateSettings settings;
  settings.base_url = ZV_UPDATE_DEFAULT_BASE_URL;

  if (auto read = read_settings_file(update_settings_file(), settings); !read) return fail(read.error());

  if (auto value = environment("ZV_UPDATE_BASE_URL")) settings.base_url = *value;
  if (auto value = environment("ZV_UPDATE_CREDENTIAL")) settings.credential = *value;
  if (auto value = environment("ZV_UPDATE_CA_FILE")) settings.ca_file = *value;

  while (!settings.base_url.empty() && settings.base_url.back() == '/') settings.base_url.pop_back();
  drop_if_empty(settings.credential);
  drop_if_empty(settings.ca_file);

  // Runs last, on the fully merged value, so a bad build default that a valid file or variable
  // overrides still loads.
  if (auto checked = check_base_url(settings.base_url); !checked) return fail(checked.error());
  return settings;
}

}  // namespace zv::update
