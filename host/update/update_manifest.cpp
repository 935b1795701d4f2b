/*
 * Parses the registry's update manifest into an `UpdateManifest`. The body must parse with no key
 * repeated inside any single object, and the top level must be an object. The five known fields
 * are then read in table order as strings. The first problem found becomes the error text, and
 * keys outside the table are never looked at.
 */
#include "update/update_manifest.hpp"

#include <nlohmann/json.hpp>
#include <set>
#include <vector>

namespace zv::update {
namespace {

using nlohmann::json;

// Thrown from the parse callback and passed through `json::parse`, so it reaches the catch in
// `parse_update_manifest` with the repeated key.
struct DuplicateKey {
  std::string key;
};

// nlohmann keeps the last of two equal keys without a word, so the parse callback
// tracks the keys of every open object and stops at the first repetition.
json parse_rejecting_duplicates(std::string_view body) {
  // There is one key set for each object not yet closed. A nested object pushes a fresh set, so
  // the same key in different objects is allowed.
  std::vector<std::set<std::string>> open_objects;
  auto callback = [&](int, json::parse_event_t event, json& parsed) {
    switch (event) {
      case json::parse_event_t::object_start:
        open_objects.emplace_back();
        break;
      case json::parse_event_t::object_end:
        open_objects.pop_back();
        break;
      case json::parse_event_t::key: {
        auto key = parsed.get<std::string>();
        // insert reports false when the key is already in the innermost open object.
        if (!open_objects.back().insert(key).second) throw DuplicateKey{key};
        break;
      }
      default:
        break;
    }
    // Returning true keeps every parsed value; the callback only watches and never filters.
    return true;
  };
  return json::parse(body, callback);
}

Result<std::string> string_field(const json& object, const char* key, bool required) {
  auto it = object.find(key);
  if (it == object.end()) {
    if (required) return fail(std::string("Pflichtfeld \"") + key + "\" fehlt");
    return std::string();
  }
  // A key that is present must hold a string, so null or a number fails even for optional fields.
  if (!it->is_string()) return fail(std::string("Feld \"") + key + "\" ist kein Text");
  return it->get<std::string>();
}

}  // namespace

Result<UpdateManifest> parse_update_manifest(std::string_view body) {
  json document;
  try {
    document = parse_rejecting_duplicates(body);
  } catch (const DuplicateKey& duplicate) {
    return fail("Feld \"" + duplicate.key + "\" kommt doppelt vor");
  } catch (const json::exception& error) {
    // nlohmann's message, such as one containing "parse error", is returned unchanged.
    return fail(error.what());
  }
  if (!document.is_object()) return fail("Manifest ist kein JSON-Objekt");

  UpdateManifest manifest;
  struct Field {
    const char* key;
    std::string* target;
    bool required;
  };
  // The table order sets which error comes first: a body missing both version and filename reports
  // version.
  const Field fields[] = {
      {"version", &manifest.version, true},
      {"filename", &manifest.filename, true},
      {"sha256", &manifest.sha256, true},
      {"notes", &manifest.notes, false},
      {"released_at", &manifest.released_at, false},
  };
  for (const auto& field : fields) {
    auto value = string_field(document, field.key, field.required);
    if (!value) return fail(value.error());
    *field.target = std::move(value).value();
  }
  return manifest;
}

}  // namespace zv::update
