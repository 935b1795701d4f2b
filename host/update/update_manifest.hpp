#pragma once
// The manifest the package registry publishes beside the newest build.
#include <string>
#include <string_view>

#include "result.hpp"

namespace zv::update {

struct UpdateManifest {
  std::string version;
  std::string filename;
  std::string sha256;
  std::string notes;        // optional, empty when absent
  std::string released_at;  // optional, not used further
};

// Unknown keys are ignored. A key that occurs twice, a missing required key or a
// value that is not a string is a failure whose message is the reader's text.
Result<UpdateManifest> parse_update_manifest(std::string_view body);

}  // namespace zv::update
