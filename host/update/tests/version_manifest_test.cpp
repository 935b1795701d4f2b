/*
 * Tests `is_newer_version` against the running build's `current_version`, and tests
 * `parse_update_manifest` on valid bodies, bodies with optional fields missing, and broken bodies,
 * matching each failure by a part of its message.
 */
#include <gtest/gtest.h>

#include "update/update_manifest.hpp"
#include "update/version.hpp"

namespace zv::update {
namespace {

TEST(VersionComparison, ComparesStampsByteByByte) {
  struct Case {
    const char* published;
    bool newer;
  };
  // The cases pin down a plain byte-wise comparison. A longer stamp with an equal prefix is newer,
  // a prefix of the current stamp is not, and an empty stamp never is.
  const Case cases[] = {
      {"20260509-1743", false},   // the running build
      {"20260509-1744", true},
      {"20260510-0000", true},
      {"20260509-1743a", true},   // equal prefix, longer
      {"2026", false},            // prefix of the current stamp
      {"20260509-1742", false},
      {"", false},
      {"\xc3\xa4", true},         // bytes above 0x7f sort high, not negative
  };
  for (const auto& c : cases)
    EXPECT_EQ(is_newer_version(c.published, current_version), c.newer) << c.published;
}

TEST(UpdateManifest, ReadsAllFieldsAndIgnoresUnknownKeys) {
  // Unknown keys, including one whose value is an object, are skipped, and `sha256` is kept
  // exactly as written, upper case included.
  auto manifest = parse_update_manifest(R"({"version":"20260601-0900","filename":"zentavo-desktop",
      "sha256":"ABC","notes":"Neu","released_at":"2026-06-01T09:00:00Z","channel":{"x":1}})");
  ASSERT_TRUE(manifest) << manifest.error();
  EXPECT_EQ(manifest.value().version, "20260601-0900");
  EXPECT_EQ(manifest.value().filename, "zentavo-desktop");
  EXPECT_EQ(manifest.value().sha256, "ABC");
  EXPECT_EQ(manifest.value().notes, "Neu");
  EXPECT_EQ(manifest.value().released_at, "2026-06-01T09:00:00Z");
}

TEST(UpdateManifest, OptionalFieldsDefaultToEmpty) {
  // Only version, filename and sha256 are required.
  auto manifest = parse_update_manifest(R"({"version":"1","filename":"f","sha256":"s"})");
  ASSERT_TRUE(manifest) << manifest.error();
  EXPECT_EQ(manifest.value().notes, "");
  EXPECT_EQ(manifest.value().released_at, "");
}

TEST(UpdateManifest, RejectsInvalidManifests) {
  struct Case {
    const char* body;
    const char* message_part;
  };
  // Duplicates are caught at the top level and inside nested objects. A present null counts as not
  // a string, unlike a missing key. A top-level array fails the object check, and truncated JSON
  // carries the parser's own "parse error" text.
  const Case cases[] = {
      {R"({"version":"1","sha256":"s"})", "\"filename\" fehlt"},
      {R"({"version":"1","filename":"f","sha256":"s","version":"2"})", "\"version\" kommt doppelt vor"},
      {R"({"version":"1","filename":"f","sha256":"s","x":{"a":1,"a":2}})", "\"a\" kommt doppelt vor"},
      {R"({"version":20260601,"filename":"f","sha256":"s"})", "\"version\" ist kein Text"},
      {R"({"version":"1","filename":"f","sha256":"s","notes":null})", "\"notes\" ist kein Text"},
      {R"(["version"])", "kein JSON-Objekt"},
      {R"({"version":"1",)", "parse error"},
  };
  for (const auto& c : cases) {
    auto manifest = parse_update_manifest(c.body);
    ASSERT_FALSE(manifest) << c.body;
    EXPECT_NE(manifest.error().find(c.message_part), std::string::npos) << manifest.error();
  }
}

}  // namespace
}  // namespace zv::update
