#pragma once
// Where the update service finds its registry and credential.
//
// The base URL is a build setting (ZV_UPDATE_BASE_URL in CMake). The installation
// overrides it, and supplies the credential, in $XDG_CONFIG_HOME/zentavo/update.json
// (else ~/.config/zentavo/update.json) with the keys "base_url", "credential" and
// "ca_file"; the environment variables ZV_UPDATE_BASE_URL, ZV_UPDATE_CREDENTIAL and
// ZV_UPDATE_CA_FILE win over the file. The credential is never built in or logged.
#include <filesystem>
#include <optional>
#include <string>

#include "result.hpp"

namespace zv::update {

struct UpdateSettings {
  std::string base_url;                   // without trailing slash
  std::optional<std::string> credential;  // base64 of "user:token" for HTTP Basic
  std::optional<std::string> ca_file;     // extra trust anchor, e.g. a private registry
};

// Empty when neither XDG_CONFIG_HOME (absolute) nor HOME is set.
std::filesystem::path update_settings_file();

// Reads build default, file and environment, in that order of precedence, and
// checks the resulting base URL.
Result<UpdateSettings> load_update_settings();

}  // namespace zv::update
